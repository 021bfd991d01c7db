// The Chrome search on Windows against real folders: the three environment variables in order,
// set by the test (wine does not pass the Linux ones through), with Thai folder names among them.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <map>

#include "browser/chrome_path.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

const wchar_t* const VARIABLES[] = {L"PROGRAMFILES", L"PROGRAMFILES(X86)", L"LOCALAPPDATA"};

void set_variable(const wchar_t* name, const std::wstring& value) {
  // An empty value removes the variable.
  ASSERT_EQ(_wputenv_s(name, value.c_str()), 0);
}

TEST(WindowsChromeSearch, TheThreeFoldersInOrderThaiNamesIncluded) {
  testing::TempDir temp;
  const std::map<std::wstring, fs::path> folders = {
      {L"pf", temp.path() / L"Program Files"},
      {L"x86", temp.path() / L"Program Files (x86)"},
      {L"thai", temp.path() / L"สมชาย" / L"AppData" / L"Local"},
  };
  const fs::path suffix = fs::path(L"Google") / L"Chrome" / L"Application" / L"chrome.exe";
  struct Case {
    const char* name;
    std::map<std::wstring, std::wstring> env;  // variable -> folder key; absent: unset
    std::vector<std::wstring> installed;       // folder keys holding chrome.exe
    std::wstring expected;                     // folder key, or empty for the bare name
  };
  const std::vector<Case> cases = {
      {"first wins", {{L"PROGRAMFILES", L"pf"}, {L"PROGRAMFILES(X86)", L"x86"}, {L"LOCALAPPDATA", L"thai"}},
       {L"pf", L"x86", L"thai"}, L"pf"},
      {"second", {{L"PROGRAMFILES", L"pf"}, {L"PROGRAMFILES(X86)", L"x86"}, {L"LOCALAPPDATA", L"thai"}},
       {L"x86", L"thai"}, L"x86"},
      {"Thai local folder", {{L"PROGRAMFILES", L"pf"}, {L"PROGRAMFILES(X86)", L"x86"}, {L"LOCALAPPDATA", L"thai"}},
       {L"thai"}, L"thai"},
      {"Thai folder in PROGRAMFILES", {{L"PROGRAMFILES", L"thai"}}, {L"thai"}, L"thai"},
      {"unset variables are passed over", {{L"LOCALAPPDATA", L"x86"}}, {L"x86"}, L"x86"},
      {"nothing installed", {{L"PROGRAMFILES", L"pf"}, {L"PROGRAMFILES(X86)", L"x86"}, {L"LOCALAPPDATA", L"thai"}},
       {}, L""},
  };
  for (const auto& c : cases) {
    for (const auto& [key, folder] : folders) {
      std::error_code ignored;
      fs::remove_all(folder / L"Google", ignored);
    }
    for (const auto& key : c.installed) {
      fs::create_directories((folders.at(key) / suffix).parent_path());
      std::ofstream(folders.at(key) / suffix) << "MZ";
    }
    for (const wchar_t* variable : VARIABLES) {
      auto chosen = c.env.find(variable);
      set_variable(variable, chosen == c.env.end() ? std::wstring() : folders.at(chosen->second).native());
    }

    const std::string found = find_chrome_path();
    if (c.expected.empty()) {
      EXPECT_EQ(found, "chrome.exe") << c.name;
      continue;
    }
    // The answer is UTF-8; the C++ library's explicit UTF-8 reading gives back the folder's name.
    EXPECT_EQ(fs::path(std::u8string(found.begin(), found.end())).native(),
              (folders.at(c.expected) / suffix).native())
        << c.name;
  }
}

}  // namespace
}  // namespace morvane
