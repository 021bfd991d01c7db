// The Windows Chrome search order over a scripted environment; it runs on every platform (and
// against real folders under wine in tests/windows).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "browser/chrome_path.hpp"

namespace morvane {
namespace {

// The part after each folder root; each candidate is a root taken from an environment variable
// followed by this suffix.
const std::string SUFFIX = "\\Google\\Chrome\\Application\\chrome.exe";

struct PathCase {
  std::string name;
  std::map<std::string, std::string> env;  // absent key: variable unset (or not valid Unicode)
  std::set<std::string> existing;
  std::string expected;
};

TEST(FindChromePathWindows, SearchesTheThreeFoldersInOrderThenTheBareName) {
  const std::map<std::string, std::string> all = {
      {"PROGRAMFILES", "C:\\Program Files"},
      {"PROGRAMFILES(X86)", "C:\\Program Files (x86)"},
      {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
  };
  // With a variable unset, its candidate is the bare suffix, which is why the fifth case finds it.
  // When no candidate exists, the bare executable name is returned, even if the file sits under a
  // folder whose variable is unset.
  const std::vector<PathCase> cases = {
      {"first wins", all, {"C:\\Program Files" + SUFFIX, "C:\\Users\\u\\AppData\\Local" + SUFFIX}, "C:\\Program Files" + SUFFIX},
      {"second", all, {"C:\\Program Files (x86)" + SUFFIX}, "C:\\Program Files (x86)" + SUFFIX},
      {"local app data only", all, {"C:\\Users\\u\\AppData\\Local" + SUFFIX}, "C:\\Users\\u\\AppData\\Local" + SUFFIX},
      {"none exists", all, {}, "chrome.exe"},
      {"unset variable leaves the root-relative candidate", {{"LOCALAPPDATA", "D:\\L"}}, {SUFFIX}, SUFFIX},
      {"unset variables, nothing there", {}, {"D:\\L" + SUFFIX}, "chrome.exe"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // The environment stub records each variable asked for, so the test can check that
    // PROGRAMFILES is read first.
    auto env = [&](const std::string& name) -> std::optional<std::string> {
      asked.push_back(name);
      auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    // Existence is membership in the case's set, so no real file system is touched.
    auto exists = [&](const std::string& path) { return c.existing.count(path) > 0; };
    EXPECT_EQ(find_chrome_path_windows(env, exists), c.expected) << c.name;
    ASSERT_FALSE(asked.empty()) << c.name;
    EXPECT_EQ(asked.front(), "PROGRAMFILES") << c.name;
  }
}

}  // namespace
}  // namespace morvane
