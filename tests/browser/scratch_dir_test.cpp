// The sweep every launch runs over the temporary folder: only real folders of ours, named for a
// process that is gone and locked by no run, are removed, each with the temporary folder its
// Chrome left beside it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/devtools/browser.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

constexpr uid_t OTHER_USER = 65534;  // nobody

// The id of a process that has just ended (and been reaped).
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// What a killed Chrome leaves in the profile: the lock, and the link to its socket.
void write_profile(const fs::path& launch_folder, const fs::path& socket_target) {
  const fs::path profile = launch_folder / "profile";
  fs::create_directories(profile / "Default");
  std::ofstream(profile / "Default" / "Cookies") << "session";
  fs::create_symlink("host-1", profile / "SingletonLock");
  fs::create_symlink(socket_target, profile / "SingletonSocket");
}

// Chrome's temporary folder as it leaves it: a bound socket and a cookie link. Given `listening`,
// the socket listens, as a live Chrome's does, until the descriptor left there is closed.
void write_chrome_folder(const fs::path& folder, int* listening = nullptr) {
  fs::create_directory(folder);
  const std::string socket_path = (folder / "SingletonSocket").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path) << socket_path;
  socket_path.copy(address.sun_path, socket_path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socket_path;
  if (listening != nullptr) {
    ASSERT_EQ(::listen(fd, 1), 0) << socket_path;
    *listening = fd;
  } else {
    ::close(fd);
  }
  fs::create_symlink("1234567890", folder / "SingletonCookie");
}

// What a run makes for its lock: an empty file in its launch folder.
void write_lock_file(const fs::path& launch_folder) { std::ofstream(launch_folder / "lock").flush(); }

// A process that holds the lock on `file` until released: another run, seen from the sweep.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& file) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls: the test process may run threads.
      ::close(ready[0]);
      ::close(hold[1]);
      const int fd = ::open(file.c_str(), O_RDONLY);
      const char got = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? '1' : '0';
      (void)!::write(ready[1], &got, 1);
      char c;
      (void)!::read(hold[0], &c, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    release_ = hold[1];
    char got = '0';
    const bool answered = ::read(ready[0], &got, 1) == 1;
    ::close(ready[0]);
    if (!answered || got != '1') {
      release();
      throw std::runtime_error("the child did not take the lock on " + file.string());
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { release(); }
  // The child ends, and its lock with it.
  void release() {
    if (pid_ <= 0) return;
    ::close(release_);
    // A holder forked after this one holds a copy of `release_`: its close alone is no end.
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

TEST(StaleLaunchFolders, OnlyOurFoldersOfEndedProcessesAreRemoved) {
  testing::TempDir temp;
  const std::string dead = std::to_string(ended_process());
  const std::string live = std::to_string(::getpid());
  // Named as no browser names its temporary folder (it ends in no six letters): the profiles' socket
  // links name it, and it stays.
  const fs::path elsewhere = temp / "user-files";
  fs::create_directories(elsewhere / "keep");
  const bool root = ::geteuid() == 0;  // only root can give a folder to another user

  enum class Kind { Folder, File, Link, OtherUsersFolder };
  struct Case {
    std::string name;
    Kind kind;
    bool removed;
  };
  std::vector<Case> cases = {
      {"morvane-" + dead + "-a1B2c3", Kind::Folder, true},
      {"morvane-" + live + "-a1B2c3", Kind::Folder, false},   // a session still running
      {"morvane-" + dead + "-a1B2c", Kind::Folder, false},    // not the form we make
      {"morvane-0" + dead + "-a1B2c3", Kind::Folder, false},
      {"morvane-e2e-a1B2c3d4", Kind::Folder, false},          // someone else's folder
      {"morvane-chrome-a1B2c3", Kind::Folder, false},
      {"morvane-" + dead + "-d4E5f6", Kind::File, false},     // not a folder
      {"morvane-" + dead + "-g7H8i9", Kind::Link, false},     // a link is not followed nor removed
  };
  if (root) cases.push_back({"morvane-" + dead + "-j1K2l3", Kind::OtherUsersFolder, false});
  for (const auto& c : cases) {
    const fs::path path = temp / c.name;
    switch (c.kind) {
      case Kind::Folder:
      case Kind::OtherUsersFolder:
        write_profile(path, elsewhere / "SingletonSocket");
        if (c.kind == Kind::OtherUsersFolder) {
          ASSERT_EQ(::chown(path.c_str(), OTHER_USER, OTHER_USER), 0);
        }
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
  for (const auto& c : cases) EXPECT_EQ(present(temp / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(elsewhere / "keep"));
}

// A dead run's Chrome leaves its own temporary folder in the temporary folder, named by the
// profile's socket link. Only a folder of Chrome's form (a known brand's prefix, then exactly
// mkdtemp's six letters), directly in the swept folder, real, ours and with no browser answering
// on its socket, goes; a link that names anything else (the user's folder, a live run's launch
// folder, a live Chrome's folder) removes nothing.
TEST(StaleLaunchFolders, ChromesFolderNamedByADeadProfileGoesWithIt) {
  testing::TempDir temp;
  const std::string dead = std::to_string(ended_process());
  const std::string live = std::to_string(::getpid());
  const fs::path elsewhere = temp / "elsewhere";
  fs::create_directories(elsewhere);
  const bool root = ::geteuid() == 0;

  enum class Target {
    ChromeFolder,
    OtherUsersFolder,
    LinkToFolder,
    NotChromesName,
    NotDirectlyInside,
    LiveChrome,        // its socket listens
    LiveLaunchFolder,  // a run holds its lock
  };
  struct Case {
    std::string owner;   // the process id in the launch folder's name
    std::string folder;  // where the profile's socket link points (its folder)
    Target target;
    bool removed;
  };
  std::vector<Case> cases = {
      {dead, (temp / "org.chromium.Chromium.aB3dE5").string(), Target::ChromeFolder, true},
      {live, (temp / "org.chromium.Chromium.fG7hI9").string(), Target::ChromeFolder, false},  // its run goes on
      {dead, (temp / "org.chromium.Chromium.jK1lM3").string(), Target::LinkToFolder, false},
      {dead, (temp / "org.chromium.Chromium.Xy").string(), Target::NotChromesName, false},
      {dead, (temp / "my-notes").string(), Target::NotChromesName, false},
      {dead, (temp / "aB3dE5").string(), Target::NotChromesName, false},  // no prefix
      {dead, (temp / "com.google.Chrome.aB3-E5").string(), Target::NotChromesName, false},
      {dead, (temp / "com.google.Chrome.aB3dE5").string(), Target::ChromeFolder, true},  // each brand its own
      {dead, (temp / "com.example.Browser.zZ9yY8").string(), Target::NotChromesName, false},  // no brand we run
      {dead, (temp / "org.chromium.Chromium.aB3dE5x").string(), Target::NotChromesName, false},
      {dead, (temp / "Documents").string(), Target::NotChromesName, false},  // the user's, ends in six letters
      {dead, (temp / "MyFolder12").string(), Target::NotChromesName, false},
      {dead, (temp / "org.chromium.Chromium.lI1vE2").string(), Target::LiveChrome, false},
      {dead, (temp / "com.google.Chrome.lI3vE4").string(), Target::LiveChrome, false},
      {dead, (temp / ("morvane-" + dead + "-LiVe01")).string(), Target::LiveLaunchFolder, false},
      {dead, (elsewhere / "org.chromium.Chromium.nO5pQ7").string(), Target::NotDirectlyInside, false},
  };
  if (root) cases.push_back({dead, (temp / "org.chromium.Chromium.rS9tU1").string(), Target::OtherUsersFolder, false});
  // The user's own Chromium, named by no profile of ours.
  const fs::path unrelated = temp / "org.chromium.Chromium.vW3xY5";
  write_chrome_folder(unrelated);

  // "morvane-PID-caseNN": a launch folder's name for each case.
  auto case_folder = [&temp](const std::string& owner, int n) {
    return temp / ("morvane-" + owner + "-case" + (n < 10 ? "0" : "") + std::to_string(n));
  };
  std::vector<int> listening;
  std::vector<std::unique_ptr<LockHolder>> live_runs;
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = c.folder;
    if (c.target == Target::LinkToFolder) {
      fs::create_directories(elsewhere / "kept");
      std::ofstream(elsewhere / "kept" / "file") << "x";
      fs::create_directory_symlink(elsewhere / "kept", folder);
    } else if (c.target == Target::LiveLaunchFolder) {
      write_profile(folder, elsewhere / "SingletonSocket");
      write_lock_file(folder);
      live_runs.push_back(std::make_unique<LockHolder>(folder / "lock"));
    } else if (c.target == Target::LiveChrome) {
      int fd = -1;
      write_chrome_folder(folder, &fd);
      listening.push_back(fd);
    } else {
      write_chrome_folder(folder);
      if (c.target == Target::OtherUsersFolder) {
        ASSERT_EQ(::chown(folder.c_str(), OTHER_USER, OTHER_USER), 0);
      }
    }
    write_profile(temp / case_folder(c.owner, n++), folder / "SingletonSocket");
  }

  devtools::remove_stale_scratch_dirs(temp.path());
  for (const int fd : listening) ::close(fd);
  n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(present(c.folder), !c.removed) << c.folder;
    EXPECT_EQ(present(temp / case_folder(c.owner, n++)), c.owner == live) << c.folder;
  }
  EXPECT_TRUE(fs::exists(elsewhere / "kept" / "file"));
  EXPECT_TRUE(present(unrelated / "SingletonSocket"));
}

// A run in another PID namespace that shares the temporary folder: its process id names no
// process here, but it holds its folder's lock. Its folder, and Chrome's beside it, are kept
// until the lock is free.
TEST(StaleLaunchFolders, AFolderWhoseLockARunHoldsIsKeptUntilItsRunEnds) {
  testing::TempDir temp;
  const fs::path folder = temp / ("morvane-" + std::to_string(ended_process()) + "-a1B2c3");
  const fs::path chrome_folder = temp / "org.chromium.Chromium.aB3dE5";
  write_chrome_folder(chrome_folder);
  write_profile(folder, chrome_folder / "SingletonSocket");
  write_lock_file(folder);

  LockHolder other_run(folder / "lock");
  devtools::remove_stale_scratch_dirs(temp.path());
  EXPECT_TRUE(fs::exists(folder / "profile" / "Default" / "Cookies"));
  EXPECT_TRUE(present(chrome_folder / "SingletonSocket"));

  other_run.release();
  devtools::remove_stale_scratch_dirs(temp.path());
  EXPECT_FALSE(present(folder));
  EXPECT_FALSE(present(chrome_folder));
}

// What the sweep makes of a gone process's folder by what is in it and its age. A folder with its
// profile and a free lock goes; so does one with a profile and no lock file (made by a build that
// kept none: no run can hold its lock). Without a profile the run may be just starting (the
// profile is made once the lock is held): kept while the folder is under a minute old; older, its
// run was killed before it got there, and it goes unless its lock is held. A lock that is no plain
// file is never opened nor followed.
TEST(StaleLaunchFolders, AGoneProcesssFolderGoesOnlyWhenItsLockIsFree) {
  testing::TempDir temp;
  const std::string dead = std::to_string(ended_process());
  const fs::path elsewhere = temp / "user-files";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "lock") << "x";

  enum class Lock { FreeFile, None, LinkToFile, Fifo, Folder, Held };
  enum class Age { Fresh, Old };  // Old: unchanged for two minutes
  struct Case {
    std::string tail;
    bool profile;
    Lock lock;
    bool removed;
    Age age = Age::Fresh;
  };
  const std::vector<Case> cases = {
      {"aaaaa1", true, Lock::FreeFile, true},
      {"aaaaa2", true, Lock::None, true},
      {"aaaaa3", false, Lock::FreeFile, false},
      {"aaaaa4", false, Lock::None, false},
      {"aaaaa5", true, Lock::LinkToFile, false},
      {"aaaaa6", true, Lock::Fifo, false},
      {"aaaaa7", true, Lock::Folder, false},
      {"aaaab1", false, Lock::FreeFile, true, Age::Old},  // killed between making the lock and taking it
      {"aaaab2", false, Lock::None, true, Age::Old},      // killed before making the lock
      {"aaaab3", false, Lock::Held, false, Age::Old},
      {"aaaab4", true, Lock::Held, false, Age::Old},
      {"aaaab5", false, Lock::LinkToFile, false, Age::Old},
      {"aaaab6", false, Lock::Fifo, false, Age::Old},
  };
  std::vector<std::unique_ptr<LockHolder>> live_runs;
  for (const auto& c : cases) {
    const fs::path folder = temp / ("morvane-" + dead + "-" + c.tail);
    fs::create_directory(folder);
    if (c.profile) write_profile(folder, elsewhere / "SingletonSocket");
    switch (c.lock) {
      case Lock::FreeFile:
        write_lock_file(folder);
        break;
      case Lock::None:
        break;
      case Lock::LinkToFile:
        fs::create_symlink(elsewhere / "lock", folder / "lock");
        break;
      case Lock::Fifo:
        ASSERT_EQ(::mkfifo((folder / "lock").c_str(), 0600), 0);
        break;
      case Lock::Folder:
        fs::create_directory(folder / "lock");
        break;
      case Lock::Held:
        write_lock_file(folder);
        live_runs.push_back(std::make_unique<LockHolder>(folder / "lock"));
        break;
    }
    if (c.age == Age::Old) fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  }

  devtools::remove_stale_scratch_dirs(temp.path());
  for (const auto& c : cases) EXPECT_EQ(present(temp / ("morvane-" + dead + "-" + c.tail)), !c.removed) << c.tail;
  EXPECT_TRUE(fs::exists(elsewhere / "lock"));
}

}  // namespace
}  // namespace morvane
