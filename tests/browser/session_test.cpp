#include <fcntl.h>
#include <signal.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "browser/chrome.hpp"
#include "browser/devtools/browser.hpp"
#include "browser_fixture.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

using testing::run;
using nlohmann::json;

// Points TMPDIR (of this process and of what it starts) at a fresh folder for one scope.
class TemporaryFolder {
 public:
  // TMPDIR is a fresh folder in /tmp; given a `length`, a folder inside it whose path is that
  // many bytes long, the last of them a slash when `trailing_slash`.
  explicit TemporaryFolder(std::size_t length = 0, bool trailing_slash = false) {
    std::string pattern = "/tmp/mvt-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    std::string tmpdir = pattern;
    if (length > 0) {
      if (length <= tmpdir.size() + 2) throw std::runtime_error("TMPDIR length too short for the base folder");
      const std::size_t room = length - tmpdir.size() - 1 - (trailing_slash ? 1 : 0);
      tmpdir += "/" + std::string(room, 'd');
      std::filesystem::create_directory(tmpdir);
      if (trailing_slash) tmpdir += "/";
    }
    tmpdir_ = tmpdir;
    path_ = tmpdir.substr(0, tmpdir.find_last_not_of('/') + 1);
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", tmpdir_.c_str(), 1);
  }
  ~TemporaryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  const std::string& tmpdir() const { return tmpdir_; }         // as TMPDIR holds it
  const std::filesystem::path& path() const { return path_; }  // the folder, no trailing slash
  // Every name in the folder, and one level down in folders.
  std::vector<std::string> contents() const {
    std::vector<std::string> names;
    for (auto it = std::filesystem::recursive_directory_iterator(path_);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      if (it.depth() >= 1) it.disable_recursion_pending();
      names.push_back(std::filesystem::relative(it->path(), path_).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path base_;
  std::string tmpdir_;
  std::filesystem::path path_;
  std::optional<std::string> saved_;
};

// Chrome's own temporary folder, as the profile's socket link names it.
std::filesystem::path chrome_temp_folder(const std::filesystem::path& profile) {
  std::error_code ec;
  return std::filesystem::read_symlink(profile / "SingletonSocket", ec).parent_path();
}

// A session ended either way leaves nothing in the temporary folder: not its profile, not
// Chrome's own files (its singleton socket and cookie, "org.chromium.Chromium.*").
TEST(LaunchBrowser, NothingIsLeftInTheTemporaryFolder) {
  for (const bool close_first : {true, false}) {
    TemporaryFolder temp;
    pid_t pid = -1;
    std::string profile;
    {
      auto session = testing::launch_headless();
      pid = session.browser.pid();
      profile = session.browser.user_data_dir().string();
      const auto scratch = session.browser.scratch_dir();
      // Our folder, private, holds the profile.
      EXPECT_EQ(scratch.parent_path(), temp.path());
      EXPECT_EQ(scratch.filename().string().rfind("morvane-" + std::to_string(::getpid()) + "-", 0), 0u) << scratch;
      EXPECT_EQ(std::filesystem::path(profile).parent_path(), scratch);
      struct stat info {};
      ASSERT_EQ(::lstat(scratch.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0700u);
      EXPECT_EQ(info.st_uid, ::geteuid());
      // Chrome keeps its own files in a folder of its own directly in TMPDIR; nothing else is
      // made there.
      const auto chrome_folder = chrome_temp_folder(profile);
      EXPECT_EQ(chrome_folder.parent_path(), temp.path()) << chrome_folder;
      EXPECT_EQ(chrome_folder.filename().string().rfind("org.chromium.Chromium.", 0), 0u) << chrome_folder;
      std::vector<std::string> top;
      for (const auto& entry : std::filesystem::directory_iterator(temp.path())) top.push_back(entry.path().string());
      std::sort(top.begin(), top.end());
      std::vector<std::string> expected = {scratch.string(), chrome_folder.string()};
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(top, expected);
      if (close_first) {
        (void)run(session.browser.close());
        // Chrome's main process exited on its own (its helpers may still be on their way out:
        // the drop ends them) and removed its files.
        const auto left = testing::browser_processes(pid, "");
        EXPECT_EQ(std::find(left.begin(), left.end(), pid), left.end());
        EXPECT_FALSE(std::filesystem::exists(chrome_folder)) << ::testing::PrintToString(temp.contents());
      }
    }
    EXPECT_TRUE(testing::browser_gone(pid, profile, std::chrono::milliseconds(2000))) << close_first;
    EXPECT_TRUE(temp.contents().empty()) << close_first << ": " << ::testing::PrintToString(temp.contents());
  }
}

// A run holds its launch folder's lock while it lasts, so that no sweep takes the folder for a
// dead run's; Chrome, started with the folder, does not hold it (close-on-exec): the lock ends
// with the run that took it.
TEST(LaunchBrowser, ARunHoldsItsFolderLockAndChromeDoesNot) {
  TemporaryFolder temp;
  auto session = testing::launch_headless();
  const auto lock = session.browser.scratch_dir() / "lock";
  const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ASSERT_GE(fd, 0) << lock;
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(fd);
  const auto processes = testing::browser_processes(session.browser.pid(), session.browser.user_data_dir().string());
  ASSERT_FALSE(processes.empty());
  for (const pid_t pid : processes) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code ignored;
      EXPECT_NE(std::filesystem::read_symlink(entry.path(), ignored), lock) << "process " << pid;
    }
  }
}

// Chrome's singleton socket lies at TMPDIR/org.chromium.Chromium.XXXXXX/SingletonSocket, and a
// socket path holds at most 107 bytes: a TMPDIR up to 62 bytes (a trailing slash aside) works;
// a longer one fails at once with a text that names it. Either way nothing is left.
TEST(LaunchBrowser, TmpdirLengthsUpToWhatChromesSocketAllows) {
  struct Case {
    std::size_t length;  // 0: the short base folder itself
    bool trailing_slash;
    bool works;
  };
  const std::vector<Case> cases = {
      {0, false, true},
      {60, false, true},
      {62, false, true},   // the longest that works
      {63, true, true},    // a trailing slash does not count
      {63, false, false},  // one past it
      {90, false, false},
  };
  for (const auto& c : cases) {
    TemporaryFolder temp(c.length, c.trailing_slash);
    if (c.length > 0) {
      ASSERT_EQ(temp.tmpdir().size(), c.length);
    }
    const std::string label = std::to_string(temp.tmpdir().size()) + " " + temp.tmpdir();
    pid_t pid = -1;
    std::string profile;
    {
      auto session = run(launch_browser(true));
      if (c.works) {
        ASSERT_TRUE(session.has_value()) << label << ": " << session.error();
        pid = session->browser.pid();
        profile = session->browser.user_data_dir().string();
        auto value = run(session->page.evaluate("6 * 7"));
        ASSERT_TRUE(value.has_value()) << label << ": " << value.error();
        EXPECT_EQ(*value, 42) << label;
        EXPECT_EQ(chrome_temp_folder(profile).parent_path(), temp.path()) << label;
      } else {
        ASSERT_FALSE(session.has_value()) << label;
        const std::string expected = "Failed to launch browser: TMPDIR \"" + temp.path().string() + "\" is " +
                                     std::to_string(c.length) + " bytes long";
        EXPECT_EQ(session.error().rfind(expected, 0), 0u) << label << ": " << session.error();
      }
    }
    if (c.works) {
      EXPECT_TRUE(testing::browser_gone(pid, profile, std::chrono::milliseconds(2000))) << label;
    }
    EXPECT_TRUE(temp.contents().empty()) << label << ": " << ::testing::PrintToString(temp.contents());
  }
}

// The variables the temporary folder is read from, set for one scope and put back after it.
class TemporaryFolderSetting {
 public:
  TemporaryFolderSetting() {
    for (const char* name : NAMES) {
      const char* value = std::getenv(name);
      saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~TemporaryFolderSetting() {
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
      if (saved_[i]) {
        ::setenv(NAMES[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(NAMES[i]);
      }
    }
  }
  // TMPDIR as given; nullopt leaves it unset. The other variables stay unset.
  void set_tmpdir(const std::optional<std::string>& value) {
    if (value) ::setenv("TMPDIR", value->c_str(), 1);
  }

 private:
  static constexpr std::array<const char*, 4> NAMES = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};
  std::vector<std::optional<std::string>> saved_;
};

// The working folder, changed for one scope.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }

 private:
  std::filesystem::path saved_;
};

// TMPDIR as users set it. Empty counts as unset (the system's /tmp); "." and ".." parts,
// repeated and trailing slashes are resolved by their text before anything is made, and a
// relative one is taken from the working folder. The folder used, ours in it, and Chrome's in it
// (by the TMPDIR Chrome gets) all agree; after the drop nothing is left (Chrome opens no path with
// a ".." part: given one, it left the temporary files it made in it behind).
TEST(LaunchBrowser, TmpdirAsUsersSetIt) {
  TemporaryFolder base;  // a private folder below /tmp holding "a", "a/b" and "b"
  std::filesystem::create_directories(base.path() / "a" / "b");
  std::filesystem::create_directories(base.path() / "b");
  const std::string b = base.path().string();
  struct Case {
    std::optional<std::string> tmpdir;  // nullopt: unset
    std::string root;                   // the folder used
    bool relative_to_base = false;      // run in `base` as the working folder
  };
  const std::vector<Case> cases = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {b + "/a/./b", b + "/a/b"},
      {b + "/a/../b", b + "/b"},
      {b + "/./a/b/..", b + "/a"},
      {b + "/b//", b + "/b"},
      {"/" + b + "//b", b + "/b"},
      {"a/../b", b + "/b", true},
      {"./a", b + "/a", true},
  };
  for (const auto& c : cases) {
    const std::string label = c.tmpdir ? "\"" + *c.tmpdir + "\"" : "unset";
    TemporaryFolderSetting setting;
    setting.set_tmpdir(c.tmpdir);
    std::optional<WorkingFolder> working;
    if (c.relative_to_base) working.emplace(base.path());
    pid_t pid = -1;
    std::filesystem::path scratch, chrome_folder;
    std::string profile;
    {
      auto launched = run(launch_browser(true));
      if (!launched) {
        ADD_FAILURE() << label << ": " << launched.error();
        continue;
      }
      auto& session = *launched;
      pid = session.browser.pid();
      profile = session.browser.user_data_dir().string();
      scratch = session.browser.scratch_dir();
      chrome_folder = chrome_temp_folder(profile);
      EXPECT_EQ(scratch.parent_path().string(), c.root) << label;
      EXPECT_EQ(scratch.filename().string().rfind("morvane-" + std::to_string(::getpid()) + "-", 0), 0u) << label;
      // Chrome's link names its folder by the TMPDIR it got, as given.
      EXPECT_EQ(chrome_folder.parent_path().string(), c.root) << label;
      auto value = run(session.page.evaluate("6 * 7"));
      ASSERT_TRUE(value.has_value()) << label << ": " << value.error();
      EXPECT_EQ(*value, 42) << label;
    }
    EXPECT_TRUE(testing::browser_gone(pid, profile, std::chrono::milliseconds(2000))) << label;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(scratch))) << label;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(chrome_folder))) << label;
    // In the private folder, only what the test made: no file Chrome made is left.
    const std::vector<std::string> made = {"a", "a/b", "b"};
    EXPECT_EQ(base.contents(), made) << label;
  }
}

TEST(LaunchBrowser, OpensOneBlankPageAndLeavesNoProcessWhenDropped) {
  pid_t pid = -1;
  std::string profile;
  {
    auto session = testing::launch_headless();
    pid = session.browser.pid();
    profile = session.browser.user_data_dir().string();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(std::filesystem::is_directory(profile));
    EXPECT_FALSE(testing::browser_processes(pid, profile).empty());

    auto href = run(session.page.evaluate("window.location.href"));
    ASSERT_TRUE(href.has_value()) << href.error();
    EXPECT_EQ(*href, "about:blank");
    // The intercept applies from the first navigation on, not to the blank page.
    auto defined = run(session.page.evaluate("typeof window.__openedUrls"));
    ASSERT_TRUE(defined.has_value());
    EXPECT_EQ(*defined, "undefined");
  }
  EXPECT_TRUE(testing::browser_gone(pid, profile, std::chrono::milliseconds(2000)));
  EXPECT_FALSE(std::filesystem::exists(profile));
}

// The windowed launch (the clerk's default): Chrome starts without a tab of its own, and the
// client's page opens in a window of its own.
TEST(LaunchBrowser, WindowedLaunchShowsTheOnePageInAWindow) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run through scripts/with-test-env.sh)";
  pid_t pid = -1;
  std::string profile;
  {
    auto session = run(launch_browser(false));
    ASSERT_TRUE(session.has_value()) << session.error();
    pid = session->browser.pid();
    profile = session->browser.user_data_dir().string();
    auto targets = run(session->browser.send("Target.getTargets"));
    ASSERT_TRUE(targets.has_value()) << targets.error();
    std::vector<std::string> pages;
    for (const auto& info : (*targets)["targetInfos"])
      if (info["type"] == "page") pages.push_back(info["targetId"]);
    ASSERT_EQ(pages.size(), 1u) << targets->dump();
    auto window = run(session->browser.send("Browser.getWindowForTarget", {{"targetId", pages[0]}}));
    ASSERT_TRUE(window.has_value()) << window.error();
    EXPECT_GT((*window)["bounds"].value("width", 0), 0) << window->dump();
    auto href = run(session->page.evaluate("window.location.href"));
    ASSERT_TRUE(href.has_value()) << href.error();
    EXPECT_EQ(*href, "about:blank");
    (void)run(session->browser.close());
  }
  EXPECT_TRUE(testing::browser_gone(pid, profile, std::chrono::milliseconds(2000)));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(profile).parent_path()));
}

TEST(LaunchBrowser, ExplicitCloseEndsChromeAndLaterCommandsFailPromptly) {
  auto session = testing::launch_headless();
  const pid_t pid = session.browser.pid();
  const std::string profile = session.browser.user_data_dir().string();
  (void)run(session.browser.close());  // its outcome is ignored by every caller
  auto after = run(session.page.evaluate("1 + 1"));
  EXPECT_FALSE(after.has_value());
  // The main process exits on its own after Browser.close; dropping reaps and cleans the group.
  session = BrowserSession{std::move(session.browser), std::move(session.page)};
  { auto gone = std::move(session.browser); }
  EXPECT_TRUE(testing::browser_gone(pid, profile, std::chrono::milliseconds(2000)));
}

TEST(WindowOpenIntercept, RecordsUrlsAndOpensNothing) {
  auto session = testing::launch_headless();
  auto loaded = run(session.page.navigate("data:text/html,<title>x</title><p id=p>hi</p>"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  auto result = run(session.page.evaluate(
      "(() => { const a = window.open(''); const b = window.open('/BillingSurvey/x.aspx?q=1', '_blank');"
      " const c = window.open(); return [a, b, c, window.__openedUrls]; })()"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, json::parse(R"([null, null, null, ["/BillingSurvey/x.aspx?q=1"]])"));
  // No second tab appeared.
  auto targets = run(session.browser.send("Target.getTargets"));
  ASSERT_TRUE(targets.has_value()) << targets.error();
  int pages = 0;
  for (const auto& info : (*targets)["targetInfos"])
    if (info["type"] == "page") ++pages;
  EXPECT_EQ(pages, 1);  // ours: Chrome opens no start-up tab
  // Every new document starts with an empty list.
  ASSERT_TRUE(run(session.page.navigate("data:text/html,<p>again</p>")).has_value());
  auto fresh = run(session.page.evaluate("window.__openedUrls"));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(*fresh, json::array());
}

TEST(PageOperations, EvaluateNavigateAndErrors) {
  auto session = testing::launch_headless();
  struct Case {
    std::string script;
    std::optional<json> value;  // nullopt: must fail
  };
  const std::vector<Case> cases = {
      {"1 + 2", json(3)},
      {"'ไทย' + \"\\\\\"", json("ไทย\\")},
      {"Promise.resolve({a: [true, null]})", json::parse(R"({"a":[true,null]})")},
      {"undefined", json()},
      {"throw new Error('boom')", std::nullopt},
      {"document.querySelector('#missing').click()", std::nullopt},
      {"this is not a script", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = run(session.page.evaluate(c.script));
    if (c.value) {
      ASSERT_TRUE(value.has_value()) << c.script << ": " << value.error();
      EXPECT_EQ(*value, *c.value) << c.script;
    } else {
      EXPECT_FALSE(value.has_value()) << c.script;
    }
  }
  auto thrown = run(session.page.evaluate("throw new Error('boom')"));
  ASSERT_FALSE(thrown.has_value());
  EXPECT_NE(thrown.error().find("boom"), std::string::npos) << thrown.error();

  auto bad = run(session.page.navigate("http://127.0.0.1:1/nothing-listens-here"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("ERR_"), std::string::npos) << bad.error();
}

TEST(PageOperations, TypingReachesTheFocusedInputIncludingThai) {
  auto session = testing::launch_headless();
  ASSERT_TRUE(run(session.page.navigate(
                      "data:text/html;charset=utf-8,<input id=a placeholder='Username' style='margin-top:1500px'>"))
                  .has_value());
  auto element = run(session.page.find_element("input[placeholder='Username']"));
  ASSERT_TRUE(element.has_value()) << element.error();
  ASSERT_TRUE(run(session.page.click(*element)).has_value());  // scrolled into view first
  auto focused = run(session.page.evaluate("document.activeElement.id"));
  ASSERT_TRUE(focused.has_value());
  EXPECT_EQ(*focused, "a");
  const std::string text = "a'b\\c \"ผู้ใช้ไทย\" 😀";
  ASSERT_TRUE(run(session.page.type_text(text)).has_value());
  auto typed = run(session.page.evaluate("document.querySelector('#a').value"));
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(*typed, text);

  auto missing = run(session.page.find_element("#nope"));
  EXPECT_FALSE(missing.has_value());
}

TEST(Faults, ChromeKilledMidOperationFailsPendingCommandAtOnce) {
  auto session = testing::launch_headless();
  const pid_t pid = session.browser.pid();
  // A script that never settles keeps the command pending until Chrome goes away.
  std::thread killer([pid] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(pid, SIGKILL);
  });
  const auto started = std::chrono::steady_clock::now();
  auto value = run(session.page.evaluate("new Promise(() => {})"));
  const auto took = std::chrono::steady_clock::now() - started;
  killer.join();
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), devtools::CONNECTION_CLOSED);
  EXPECT_LT(took, std::chrono::seconds(10));  // far below the 30 s client time-out
  // Every later operation fails at once as well.
  EXPECT_FALSE(run(session.page.evaluate("1")).has_value());
  EXPECT_FALSE(run(session.page.get_cookies()).has_value());
}

TEST(Faults, StuckChromeGivesTheClientTimeOutText) {
  auto config = browser_config_for(true, find_chrome_path());
  ASSERT_TRUE(config.has_value());
  config->request_timeout = std::chrono::milliseconds(8000);
  auto session = run(launch_browser_with(std::move(config)));
  ASSERT_TRUE(session.has_value()) << session.error();
  const pid_t pid = session->browser.pid();
  ::kill(pid, SIGSTOP);
  auto value = run(session->page.evaluate("1 + 1"));
  ::kill(pid, SIGCONT);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), "Runtime.evaluate timed out after 8000 ms");
}

// A program that launched Chrome, printed "ready <pid> <profile>", and now waits.
struct LaunchProbe {
  pid_t pid = -1;
  pid_t chrome = -1;
  std::filesystem::path profile;

  LaunchProbe() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(BROWSER_LAUNCH_PROBE, BROWSER_LAUNCH_PROBE, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    std::istringstream fields(line);
    std::string word, folder;
    fields >> word >> chrome >> folder;
    profile = folder;
    if (word != "ready") {
      kill();
      throw std::runtime_error("the probe did not launch: " + line);
    }
  }
  LaunchProbe(const LaunchProbe&) = delete;
  LaunchProbe& operator=(const LaunchProbe&) = delete;
  ~LaunchProbe() { kill(); }
  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
};

// A killed program leaves its folder and Chrome's behind (nothing of it runs to remove them).
// Neither goes until a launch: the next launch removes them, and keeps what a program that still
// runs has in use.
TEST(Faults, ApplicationKilledLeavesNoChromeAndTheNextLaunchRemovesItsFolder) {
  TemporaryFolder temp;
  LaunchProbe killed;
  LaunchProbe alive;
  const pid_t killed_pid = killed.pid;
  ASSERT_FALSE(testing::browser_processes(killed.chrome, killed.profile).empty());
  killed.kill();
  EXPECT_TRUE(testing::browser_gone(killed.chrome, killed.profile, std::chrono::milliseconds(2000)))
      << testing::browser_processes(killed.chrome, killed.profile).size() << " processes left";
  const auto dead_scratch = killed.profile.parent_path();
  EXPECT_EQ(dead_scratch.filename().string().rfind("morvane-" + std::to_string(killed_pid) + "-", 0), 0u)
      << dead_scratch;
  ASSERT_TRUE(std::filesystem::exists(killed.profile / "Default")) << "no profile was left to sweep";
  const auto dead_chrome_folder = chrome_temp_folder(killed.profile);
  ASSERT_TRUE(std::filesystem::is_directory(dead_chrome_folder)) << "Chrome, killed, left no folder";
  const auto live_chrome_folder = chrome_temp_folder(alive.profile);
  ASSERT_TRUE(std::filesystem::is_directory(live_chrome_folder));

  auto next = testing::launch_headless();
  EXPECT_FALSE(std::filesystem::exists(dead_scratch));
  EXPECT_FALSE(std::filesystem::exists(dead_chrome_folder));
  // The live program's browser is untouched, its folders with it.
  EXPECT_TRUE(std::filesystem::exists(alive.profile / "Default"));
  EXPECT_TRUE(std::filesystem::exists(live_chrome_folder));
  EXPECT_FALSE(testing::browser_processes(alive.chrome, alive.profile.string()).empty());
  auto still = run(next.page.evaluate("1 + 1"));
  ASSERT_TRUE(still.has_value()) << still.error();
  EXPECT_EQ(*still, 2);
}

TEST(LaunchBrowser, MissingExecutableFailsAndLeavesNothing) {
  auto session = run(launch_browser_with(browser_config_for(true, "/nonexistent/chrome.exe")));
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().rfind("Failed to launch browser: ", 0), 0u) << session.error();
  auto bad_config = run(launch_browser_with(browser_config_for(true, "")));
  ASSERT_FALSE(bad_config.has_value());
  EXPECT_EQ(bad_config.error().rfind("Browser config error: ", 0), 0u) << bad_config.error();
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// Each failing launch step, with a stand-in browser that fails that step on purpose.
TEST(LaunchBrowser, EveryFailedStepLeavesNoProcessAndNoProfile) {
  struct Case {
    std::string mode;
    std::string error;
    int launch_timeout_ms = 30000;
  };
  const std::vector<Case> cases = {
      {"exit", "Failed to launch browser: Chrome exited before its DevTools connection answered"},
      {"silent", "Failed to launch browser: DevTools connection did not answer: Browser.getVersion timed out after 15000 ms",
       15000},
      {"fail-create", "Failed to create page: Target.createTarget refused"},
      {"fail-inject", "Failed to inject window.open intercept: Page.addScriptToEvaluateOnNewDocument refused"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const auto record = (dir / "launched").string();
    auto config = devtools::BrowserConfig::builder()
                      .chrome_executable(STAND_IN_CHROME)
                      .args(chrome_switches(true))
                      .arg("--stand-in-mode=" + c.mode)
                      .arg("--stand-in-record=" + record)
                      .launch_timeout(std::chrono::milliseconds(c.launch_timeout_ms))
                      .build();
    ASSERT_TRUE(config.has_value());
    auto session = run(launch_browser_with(std::move(config)));
    ASSERT_FALSE(session.has_value()) << c.mode;
    EXPECT_EQ(session.error(), c.error);
    std::ifstream in(record);
    pid_t pid = -1;
    std::string profile;
    in >> pid >> profile;
    ASSERT_GT(pid, 0) << c.mode;
    ASSERT_FALSE(profile.empty()) << c.mode;
    // The group was killed and its leader reaped; a helper may still be on its way out.
    EXPECT_TRUE(testing::browser_gone(pid, profile, std::chrono::milliseconds(2000))) << c.mode;
    EXPECT_FALSE(std::filesystem::exists(profile)) << c.mode;
  }
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// A browser that writes one message without end: the command waiting for it fails with the
// bound's error, and dropping the session ends the browser and removes its folder as always.
TEST(LaunchBrowser, AMessageWithoutEndFailsTheCommandAndTheSessionStillEndsClean) {
  testing::TempDir dir;
  const auto record = (dir / "launched").string();
  auto config = devtools::BrowserConfig::builder()
                    .chrome_executable(STAND_IN_CHROME)
                    .args(chrome_switches(true))
                    .arg("--stand-in-mode=flood")
                    .arg("--stand-in-record=" + record)
                    .build();
  ASSERT_TRUE(config.has_value());
  auto session = run(launch_browser_with(std::move(config)));
  ASSERT_TRUE(session.has_value()) << session.error();
  std::ifstream in(record);
  pid_t pid = -1;
  std::string profile;
  in >> pid >> profile;
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(std::filesystem::exists(profile));

  auto flooded = run(session->page.evaluate("1 + 1"));
  ASSERT_FALSE(flooded.has_value());
  EXPECT_NE(flooded.error().find("Chrome sent a DevTools message larger than 64 MiB; the connection was closed"),
            std::string::npos)
      << flooded.error();
  auto later = run(session->page.evaluate("2 + 2"));
  EXPECT_FALSE(later.has_value());

  (void)run(session->browser.close());
  { BrowserSession ended = std::move(*session); }
  EXPECT_TRUE(testing::browser_gone(pid, profile, std::chrono::milliseconds(2000)));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(profile).parent_path()));
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// Each brand names its temporary folder with a prefix of its own (Google Chrome's is
// "com.google.Chrome."). The folder the profile's socket link names goes when the handle drops,
// if it lies directly in TMPDIR, is a real folder of ours and is a brand's prefix we launch
// followed by mkdtemp's six letters; anything else the link may name is kept.
TEST(LaunchBrowser, ChromesOwnFolderOfEachBrandGoesWhenTheHandleDrops) {
  enum class Made { ByBrowser, Link, OtherUsers };
  struct Case {
    std::string socket_folder;  // relative to TMPDIR; "XXXXXX" as mkdtemp fills it
    Made made;
    bool removed;
  };
  std::vector<Case> cases = {
      {"com.google.Chrome.XXXXXX", Made::ByBrowser, true},
      {"org.chromium.Chromium.XXXXXX", Made::ByBrowser, true},
      {"com.example.Browser.XXXXXX", Made::ByBrowser, false},    // a brand we do not launch
      {"sub/com.google.Chrome.XXXXXX", Made::ByBrowser, false},  // not directly in TMPDIR
      {"com.google.Chrome.aB3-E5", Made::ByBrowser, false},      // no mkdtemp tail
      {"aB3dE5", Made::ByBrowser, false},                        // no prefix
      {"com.google.Chrome.lInK01", Made::Link, false},
  };
  if (::geteuid() == 0) cases.push_back({"com.google.Chrome.nObOdY", Made::OtherUsers, false});
  for (const auto& c : cases) {
    TemporaryFolder temp;
    std::filesystem::create_directory(temp.path() / "sub");
    const auto elsewhere = temp.path() / "sub" / "kept";
    std::filesystem::create_directory(elsewhere);
    std::ofstream(elsewhere / "file") << "x";
    if (c.made == Made::Link) std::filesystem::create_directory_symlink(elsewhere, temp.path() / c.socket_folder);
    if (c.made == Made::OtherUsers) {
      std::filesystem::create_directory(temp.path() / c.socket_folder);
      ASSERT_EQ(::chown((temp.path() / c.socket_folder).c_str(), 65534, 65534), 0);
    }
    const auto record = temp.path() / "sub" / "launched";
    auto config = devtools::BrowserConfig::builder()
                      .chrome_executable(STAND_IN_CHROME)
                      .args(chrome_switches(true))
                      .arg("--stand-in-mode=serve")
                      .arg("--stand-in-record=" + record.string())
                      .arg("--stand-in-socket=" + c.socket_folder)
                      .build();
    ASSERT_TRUE(config.has_value());
    std::filesystem::path folder, scratch;
    {
      auto session = run(launch_browser_with(std::move(config)));
      ASSERT_TRUE(session.has_value()) << c.socket_folder << ": " << session.error();
      scratch = session->browser.scratch_dir();
      folder = chrome_temp_folder(session->browser.user_data_dir());
      ASSERT_TRUE(std::filesystem::is_directory(folder)) << c.socket_folder << ": " << folder;
      if (c.made == Made::ByBrowser) {
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder / "SingletonSocket"))) << folder;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(scratch)) << c.socket_folder;
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder)), !c.removed)
        << c.socket_folder << ": " << folder;
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "file")) << c.socket_folder;
  }
}

}  // namespace
}  // namespace morvane
