// The start-up sweep of launch folders: only real folders of ours, named for a process that is
// gone, are removed.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/devtools/browser.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// The id of a process that has just ended (and been reaped).
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(StaleLaunchFolders, OnlyOurFoldersOfEndedProcessesAreRemoved) {
  testing::TempDir temp;
  const std::string dead = std::to_string(ended_process());
  const std::string live = std::to_string(::getpid());
  const fs::path elsewhere = temp / "elsewhere";
  fs::create_directories(elsewhere / "keep");

  enum class Kind { Folder, File, Link };
  struct Case {
    std::string name;
    Kind kind;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"morvane-" + dead + "-a1B2c3", Kind::Folder, true},
      {"morvane-" + live + "-a1B2c3", Kind::Folder, false},   // a session still running
      {"morvane-" + dead + "-a1B2c", Kind::Folder, false},    // not the form we make
      {"morvane-0" + dead + "-a1B2c3", Kind::Folder, false},
      {"morvane-e2e-a1B2c3d4", Kind::Folder, false},          // someone else's folder
      {"morvane-chrome-a1B2c3", Kind::Folder, false},
      {"morvane-" + dead + "-d4E5f6", Kind::File, false},     // not a folder
      {"morvane-" + dead + "-g7H8i9", Kind::Link, false},     // a link is not followed nor removed
  };
  for (const auto& c : cases) {
    const fs::path path = temp / c.name;
    switch (c.kind) {
      case Kind::Folder:
        fs::create_directories(path / "profile" / "Default");
        std::ofstream(path / "profile" / "Default" / "Cookies") << "session";
        break;
      case Kind::File:
        std::ofstream(path) << "x";
        break;
      case Kind::Link:
        fs::create_directory_symlink(elsewhere, path);
        break;
    }
  }

  devtools::remove_stale_scratch_dirs(temp.path());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(temp / c.name)), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(elsewhere / "keep"));
}

}  // namespace
}  // namespace morvane
