/*
 * Checks the browser launch arguments: the fixed switch list, the headless switch added only on
 * request, and where those switches sit in the full command line. It also covers the rejection of
 * unusable launch settings and the length and edges of the stored window-open script.
 */
#include <gtest/gtest.h>

#include "browser/chrome.hpp"

namespace morvane {
namespace {

TEST(ChromeSwitches, EightInOrderThenHeadlessOnlyWhenAsked) {
  const std::vector<std::string> eight = {
      "--disable-popup-blocking", "--block-new-web-contents", "--disable-password-manager", "--enable-automation",
      "--deny-permission-prompts", "--noerrdialogs", "--disable-client-side-phishing-detection",
      "--disable-features=PasswordLeakDetection,InProductHelp"};
  EXPECT_EQ(chrome_switches(false), eight);
  auto headless = eight;
  headless.push_back("--headless=new");
  EXPECT_EQ(chrome_switches(true), headless);

  // The launch configuration keeps the program's switches in order after the client's own.
  auto config = browser_config_for(true, "/usr/bin/chromium");
  ASSERT_TRUE(config.has_value()) << config.error();
  auto line = config->command_line("/tmp/profile");
  auto first = std::find(line.begin(), line.end(), eight.front());
  ASSERT_NE(first, line.end());
  // The nine entries from the first program switch must be the eight plus the headless one, so
  // nothing is interleaved among them.
  std::vector<std::string> tail(first, first + 9);
  EXPECT_EQ(tail, headless);
  // The browser is driven over a pipe, so no remote-debugging port switch may appear.
  EXPECT_NE(std::find(line.begin(), line.end(), "--remote-debugging-pipe"), line.end());
  EXPECT_NE(std::find(line.begin(), line.end(), "--user-data-dir=/tmp/profile"), line.end());
  EXPECT_EQ(std::find_if(line.begin(), line.end(), [](const std::string& s) { return s.rfind("--remote-debugging-port", 0) == 0; }),
            line.end());
}

TEST(BrowserConfig, RejectsWhatCannotBeLaunched) {
  EXPECT_FALSE(browser_config_for(true, "").has_value());
  EXPECT_FALSE(devtools::BrowserConfig::builder().chrome_executable("/bin/x").arg("").build().has_value());
  // A 7-character path with an embedded NUL, which no executable path can contain.
  EXPECT_FALSE(devtools::BrowserConfig::builder().chrome_executable(std::string("/bin/\0x", 7)).build().has_value());
}

TEST(WindowOpenIntercept, IsTheStoredScript) {
  const std::string script = WINDOW_OPEN_INTERCEPT;
  EXPECT_EQ(script.size(), 189u);
  EXPECT_EQ(script.front(), '\n');
  EXPECT_EQ(script.substr(script.size() - 9), "\n        ");
}

}  // namespace
}  // namespace morvane
