#include <signal.h>
#include <algorithm>
#include <cstdlib>
#include <optional>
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
  // Short: Chrome's socket path below it must fit in a socket address.
  TemporaryFolder() {
    std::string pattern = "/tmp/mvt-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", path_.c_str(), 1);
  }
  ~TemporaryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  const std::filesystem::path& path() const { return path_; }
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
  std::filesystem::path path_;
  std::optional<std::string> saved_;
};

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
      // One folder of ours holds all: the profile and Chrome's own temporary folder.
      EXPECT_EQ(scratch.parent_path(), temp.path());
      EXPECT_EQ(scratch.filename().string().rfind("morvane-" + std::to_string(::getpid()) + "-", 0), 0u) << scratch;
      EXPECT_EQ(std::filesystem::path(profile).parent_path(), scratch);
      // Chrome keeps its own files (org.chromium.Chromium.*) in the folder it was given, and
      // nothing else is made beside that folder.
      auto chrome_files = [&] {
        std::vector<std::string> found;
        for (const auto& name : temp.contents())
          if (name.find("org.chromium.Chromium.") != std::string::npos) found.push_back(name);
        return found;
      };
      std::vector<std::string> top;
      for (const auto& entry : std::filesystem::directory_iterator(temp.path())) top.push_back(entry.path().string());
      EXPECT_EQ(top, std::vector<std::string>{scratch.string()});
      EXPECT_FALSE(chrome_files().empty()) << ::testing::PrintToString(temp.contents());
      if (close_first) {
        (void)run(session.browser.close());
        // Chrome's main process exited on its own (its helpers may still be on their way out:
        // the drop ends them) and removed its files.
        const auto left = testing::browser_processes(pid, "");
        EXPECT_EQ(std::find(left.begin(), left.end(), pid), left.end());
        EXPECT_TRUE(chrome_files().empty()) << ::testing::PrintToString(temp.contents());
      }
    }
    EXPECT_TRUE(testing::browser_gone(pid, profile, std::chrono::milliseconds(2000))) << close_first;
    EXPECT_TRUE(temp.contents().empty()) << close_first << ": " << ::testing::PrintToString(temp.contents());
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

// The killed program's folder stays behind (nothing of it runs to remove it); the next start's
// sweep removes it, and keeps the folder of a session that still runs.
TEST(Faults, ApplicationKilledLeavesNoChromeAndTheSweepRemovesItsFolder) {
  TemporaryFolder temp;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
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
  std::string word, profile;
  pid_t chrome = -1;
  fields >> word >> chrome >> profile;
  ASSERT_EQ(word, "ready") << line;
  ASSERT_FALSE(testing::browser_processes(chrome, profile).empty());
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(testing::browser_gone(chrome, profile, std::chrono::milliseconds(2000)))
      << testing::browser_processes(chrome, profile).size() << " processes left";
  const auto dead_scratch = std::filesystem::path(profile).parent_path();
  EXPECT_EQ(dead_scratch.filename().string().rfind("morvane-" + std::to_string(child) + "-", 0), 0u) << dead_scratch;
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(profile) / "Default")) << "no profile was left to sweep";

  auto live = testing::launch_headless();
  const auto live_scratch = live.browser.scratch_dir();
  devtools::remove_stale_scratch_dirs(temp.path());
  EXPECT_FALSE(std::filesystem::exists(dead_scratch));
  EXPECT_TRUE(std::filesystem::exists(live.browser.user_data_dir()));
  auto still = run(live.page.evaluate("1 + 1"));  // the live session is untouched
  ASSERT_TRUE(still.has_value()) << still.error();
  EXPECT_EQ(*still, 2);
  EXPECT_TRUE(std::filesystem::exists(live_scratch));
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
    EXPECT_TRUE(testing::browser_processes(pid, profile).empty()) << c.mode;  // at once, not eventually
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
  EXPECT_TRUE(testing::browser_processes(pid, profile).empty());  // at once, not eventually
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(profile).parent_path()));
}

}  // namespace
}  // namespace morvane
