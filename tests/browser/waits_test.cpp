/*
 * Runs wait_for_element and wait_for_navigation_away against one headless browser shared by the
 * whole suite. Each test loads its own markup through a data: address. SetUp takes a fresh stop
 * flag, so a stop stored by one test does not end the waits of the next. The tests pin the exact
 * time-out and stop texts, show that a time-out of 0 still looks at the page once, and show that
 * any failed evaluation, even one from a killed browser, counts as "not yet".
 */
#include <gtest/gtest.h>

#include "browser/waits.hpp"
#include "browser_fixture.hpp"

namespace morvane {
namespace {

using testing::run;

class Waits : public ::testing::Test {
 protected:
  // The browser is launched once per suite and every test uses its page, so each test first
  // replaces the page's content with its own.
  static void SetUpTestSuite() { session_ = new BrowserSession(testing::launch_headless()); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  // Without this, a flag set to true by an earlier stop test would end every wait here at once
  // with "Stopped by user".
  void SetUp() override { stop_ = testing::fresh_stop_flag(); }
  devtools::Page& page() { return session_->page; }
  // The markup is appended as it is after the data: prefix. ASSERT_TRUE in this void helper
  // returns only from load, not from the calling test.
  void load(const std::string& html) {
    auto loaded = run(page().navigate("data:text/html;charset=utf-8," + html));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
  }

  static BrowserSession* session_;
  StopFlag stop_;
};
BrowserSession* Waits::session_ = nullptr;

// With a time-out of 0, finding "#x" proves the page is still evaluated once. The malformed
// selector and the one that tries to close a string and throw both come back as ordinary
// time-outs, so the selector reaches the page as data and not as code.
TEST_F(Waits, ElementTimeOutZeroEvaluatesOnce) {
  load("<input placeholder='Username'><div id=x></div>");
  struct Case {
    std::string selector;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"#x", std::nullopt},
      {"input[placeholder='Username']", std::nullopt},  // quotes reach the page escaped
      {"#absent", "Timeout waiting for element: #absent"},
      {"input[placeholder='Password']", "Timeout waiting for element: input[placeholder='Password']"},
      {"input[", "Timeout waiting for element: input["},  // rejected by the page: never present
      {"a\\'); throw 1; ('", "Timeout waiting for element: a\\'); throw 1; ('"},
  };
  for (const auto& c : cases) {
    auto result = run(wait_for_element(page(), c.selector, 0));
    if (!c.error) {
      // gtest evaluates the streamed message only on failure, so result.error() is read only when
      // there is no value.
      EXPECT_TRUE(result.has_value()) << c.selector << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.selector;
      EXPECT_EQ(result.error(), *c.error);
    }
  }
}

// The element is added 700 ms after load, so the wait has to poll more than once within its 10 s
// time-out.
TEST_F(Waits, ElementAppearingLaterIsFound) {
  load("<script>setTimeout(() => { const d = document.createElement('div'); d.id = 'late';"
       " document.body.appendChild(d); }, 700);</script>");
  auto result = run(wait_for_element(page(), "#late", 10000));
  EXPECT_TRUE(result.has_value()) << result.error();
}

// A selector the page rejects is handled like an absent element: the wait ends with the same
// time-out text, not with a separate error.
TEST_F(Waits, InvalidSelectorRunsOutItsTimeOut) {
  load("<p>x</p>");
  auto result = run(wait_for_element(page(), "p[", 700));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Timeout waiting for element: p[");
}

TEST_F(Waits, StopDuringAWaitEndsIt) {
  load("<p>x</p>");
  // The thread captures its own copy of the flag handle, which refers to the flag the waits read.
  std::thread stopper([flag = stop_] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    flag->store(true);
  });
  // The 60 s time-out is far beyond the 500 ms delay, so only the stop can end this wait.
  auto element = run(wait_for_element(page(), "#never", 60000));
  stopper.join();
  ASSERT_FALSE(element.has_value());
  EXPECT_EQ(element.error(), "Stopped by user");

  // A stop already set ends both waits before they look at the page, even with time-out 0.
  auto away = run(wait_for_navigation_away(page(), "http://nowhere/", 0));
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error(), "Stopped by user");
  auto present = run(wait_for_element(page(), "p", 0));
  ASSERT_FALSE(present.has_value());
  EXPECT_EQ(present.error(), "Stopped by user");

  // A later job publishes a fresh flag: the old stop no longer applies.
  testing::fresh_stop_flag();
  // The same call now finds "p", so the wait reads the flag published at the time it runs, not the
  // one that was stopped.
  EXPECT_TRUE(run(wait_for_element(page(), "p", 0)).has_value());
}

TEST_F(Waits, NavigationAwayReturnsTheFirstOtherAddress) {
  load("<p>x</p>");
  // The test reads the real address back, so it does not depend on how the browser writes a data:
  // address.
  auto here = run(page().evaluate("window.location.href"));
  ASSERT_TRUE(here.has_value());
  const std::string from = here->get<std::string>();

  auto same = run(wait_for_navigation_away(page(), from, 0));
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error(), "Timeout waiting for navigation away from " + from);

  // Differing only by a trailing part counts as having left.
  auto differs = run(wait_for_navigation_away(page(), from + "/", 0));
  // On success the value is the current address, not the one passed in.
  ASSERT_TRUE(differs.has_value()) << differs.error();
  EXPECT_EQ(*differs, from);
}

// about:blank differs from the given address, yet the wait still times out.
TEST_F(Waits, BlankPageNeverCountsAsLeft) {
  auto loaded = run(page().navigate("about:blank"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  auto result = run(wait_for_navigation_away(page(), "http://127.0.0.1:9/esurvey/", 700));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Timeout waiting for navigation away from http://127.0.0.1:9/esurvey/");
}

// A browser that went away makes every poll's evaluation fail; the waits treat that as "not yet"
// like any other failed evaluation, so they end with their own time-out text, or with the stop.
TEST_F(Waits, ABrowserThatIsGoneIsWaitedOutLikeAnyFailedEvaluation) {
  // A second browser is launched, so killing it leaves the suite's shared session alive.
  auto gone = testing::launch_headless();
  ::kill(gone.browser.pid(), SIGKILL);
  // Polls at most 200 times, 50 ms apart (about 10 s), until the killed browser stops answering.
  for (int i = 0; i < 200 && run(gone.page.evaluate("1")).has_value(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(run(gone.page.evaluate("1")).has_value()) << "the killed browser still answers";

  auto element = run(wait_for_element(gone.page, "#x", 700));
  ASSERT_FALSE(element.has_value());
  EXPECT_EQ(element.error(), "Timeout waiting for element: #x");
  auto away = run(wait_for_navigation_away(gone.page, "http://127.0.0.1:9/esurvey/", 700));
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error(), "Timeout waiting for navigation away from http://127.0.0.1:9/esurvey/");

  // Same pattern as the earlier stop test: a failing browser does not keep the stop from ending a
  // 60 s wait.
  std::thread stopper([flag = stop_] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    flag->store(true);
  });
  auto stopped = run(wait_for_element(gone.page, "#x", 60000));
  stopper.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "Stopped by user");
}

}  // namespace
}  // namespace morvane
