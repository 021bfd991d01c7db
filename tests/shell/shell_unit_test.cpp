// Pieces of the shell that need no window.
#include <gtest/gtest.h>

#include "shell/shell.hpp"

namespace morvane::shell {
namespace {

TEST(ShellPieces, DroppedUriListsBecomeLocalPathsInOrder) {
  struct Case {
    std::string uri_list;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"file:///tmp/a.png\r\nfile:///tmp/b%20c.xlsx\r\n", {"/tmp/a.png", "/tmp/b c.xlsx"}},
      {"# comment\r\nfile:///tmp/%E0%B8%A3%E0%B8%B9%E0%B8%9B.jpg\r\n", {"/tmp/รูป.jpg"}},
      {"https://example.com/x.png\r\nfile:///tmp/only.png", {"/tmp/only.png"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.uri_list), c.paths) << c.uri_list;
}

TEST(ShellPieces, DialogFilterPatternsIgnoreLetterCase) {
  EXPECT_EQ(extension_pattern("png"), "*.[pP][nN][gG]");
  EXPECT_EQ(extension_pattern("JPEG"), "*.[jJ][pP][eE][gG]");
  EXPECT_EQ(extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(extension_pattern("*"), "*");
  EXPECT_EQ(extension_pattern("a?"), "*.[aA][?]");
}

TEST(ShellPieces, SaveNamesWithoutExtensionGetTheFiltersOne) {
  struct Case {
    std::string path;
    std::string extension;
    std::optional<std::string> completed;
  };
  const std::vector<Case> cases = {
      {"/home/a/billing", "xlsx", "/home/a/billing.xlsx"},
      {"/home/a/บิล ธันวาคม", "xlsx", "/home/a/บิล ธันวาคม.xlsx"},
      {"/home/a.b/billing", "xlsx", "/home/a.b/billing.xlsx"},  // a dot in the folder is no extension
      {"/home/a/billing.xlsx", "xlsx", std::nullopt},
      {"/home/a/billing.XLSX", "xlsx", std::nullopt},
      {"/home/a/report.csv", "xlsx", std::nullopt},  // a name typed with another extension is kept
      {"/home/a/", "xlsx", std::nullopt},
      {"/home/a/billing", "*", std::nullopt},
      {"/home/a/billing", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(with_extension_if_none(c.path, c.extension), c.completed) << c.path;
}

}  // namespace
}  // namespace morvane::shell
