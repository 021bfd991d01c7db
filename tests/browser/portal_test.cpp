/*
 * Drives login and the billing page in a headless browser against a fake portal that records what
 * it receives under a kind, such as "login", "enter" or "contract_chosen". One fake serves the
 * whole suite and is reset before each test, while each test gets its own browser session, app log
 * and stop flag. `run` takes each coroutine to its end, and the tests then check the returned
 * result, the lines the app logged and the fake's records.
 */
#include <gtest/gtest.h>

#include "browser/billing_page.hpp"
#include "browser/login.hpp"
#include "browser/waits.hpp"
#include "browser_fixture.hpp"
#include "support/portal_fake.hpp"
#include "support/recording_app.hpp"

namespace morvane {
namespace {

using nlohmann::json;
using testing::run;

// The password mixes a single quote, a backslash, a double quote, a space and Thai, so it only
// arrives intact if typing it escapes every one of these.
const std::string PASSWORD = "p'a\\ss\"w ไทยรหัส";
const std::string USERNAME = "พนักงาน01";

class Portal : public ::testing::Test {
 protected:
  // The fake accepts only this username and password pair.
  static void SetUpTestSuite() { fake_ = new testing::PortalFake(json{{"username", USERNAME}, {"password", PASSWORD}}); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  // The records() counts below assume the fake starts each test from its reset state, and a new
  // session keeps one test's page state out of the next.
  void SetUp() override {
    fake_->reset();
    stop_ = testing::fresh_stop_flag();
    portal_.origin = fake_->origin();
    session_.emplace(testing::launch_headless());
  }
  void TearDown() override { session_.reset(); }

  devtools::Page& page() { return session_->page; }
  Result<void> sign_in(const std::string& password = PASSWORD) {
    return run(login(page(), app_, USERNAME, password, portal_));
  }
  // Gives "" when the evaluation fails or yields no string, so a failed read fails the comparisons
  // instead of throwing.
  std::string href() {
    auto value = run(page().evaluate("window.location.href"));
    return value && value->is_string() ? value->get<std::string>() : "";
  }
  // The password may appear neither in the given error nor in any line the app logged; pass ""
  // when there is no error to check.
  void expect_no_secret(const std::string& error) {
    EXPECT_EQ(error.find(PASSWORD), std::string::npos);
    for (const auto& line : app_->lines()) EXPECT_EQ(line.find(PASSWORD), std::string::npos) << line;
  }

  static testing::PortalFake* fake_;
  StopFlag stop_;
  PortalSettings portal_;
  std::shared_ptr<testing::RecordingApp> app_ = std::make_shared<testing::RecordingApp>();
  std::optional<BrowserSession> session_;
};
testing::PortalFake* Portal::fake_ = nullptr;

TEST_F(Portal, LoginTypesQuoteBackslashAndThaiAndReachesTheMainPage) {
  auto result = sign_in();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(app_->lines(), (std::vector<std::string>{"Logging in...", "Logged in"}));
  auto logins = fake_->records("login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["username"], USERNAME);
  EXPECT_EQ(logins[0]["ok"], true);  // the password arrived byte for byte
  auto enters = fake_->records("enter");
  ASSERT_EQ(enters.size(), 1u);  // the overlays were gone when the enter button was pressed
  EXPECT_EQ(fake_->records("main").size(), 1u);
  EXPECT_NE(href().find("/esurvey/frmMain.aspx?"), std::string::npos);
  expect_no_secret("");

  // The session cookie is there beside cookies with similar names.
  auto cookies = run(page().get_cookies());
  ASSERT_TRUE(cookies.has_value()) << cookies.error();
  // The exact name must match exactly once while look-alike names are present, so a
  // case-insensitive or prefix match would show up as a count other than 1.
  int exact = 0;
  bool decoy = false;
  for (const auto& cookie : *cookies) {
    if (cookie.name == "ASP.NET_SessionId") ++exact;
    if (cookie.name == "asp.net_sessionid" || cookie.name == "ASP.NET_SessionIdX") decoy = true;
  }
  EXPECT_EQ(exact, 1);
  EXPECT_TRUE(decoy);
}

// The fake refuses the password with an alert, the page stays on the login address, and the wait
// for navigation away fails, so "Logged in" is never logged.
TEST_F(Portal, WrongCredentialsAlertIsAcceptedAndTheLoginTimesOut) {
  auto result = sign_in(PASSWORD + "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Timeout waiting for navigation away from " + portal_.login_url());
  EXPECT_EQ(app_->lines(), (std::vector<std::string>{"Logging in..."}));
  auto logins = fake_->records("login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["ok"], false);
  // The alert was answered: the page runs scripts again and still shows the login form.
  auto form = run(page().evaluate("!!document.querySelector('#imbLogin') && document.title"));
  ASSERT_TRUE(form.has_value()) << form.error();
  EXPECT_EQ(*form, "Login");
  expect_no_secret(result.error());
}

TEST_F(Portal, AlertRaisedByTheLoginButtonIsAcceptedAndLoginGoesOn) {
  // The login button itself raises an alert, and login must accept it and still reach the main
  // page.
  fake_->configure(json{{"login_button_alert", "กรุณารอสักครู่"}});
  auto result = sign_in();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(fake_->records("main").size(), 1u);
}

TEST_F(Portal, LoginPageWithoutAnElementFailsAtThatStep) {
  struct Case {
    std::string missing;
    std::string error_start;
  };
  // Each case removes one element from the login page, and the error's prefix names the step that
  // failed; only that prefix is compared.
  const std::vector<Case> cases = {
      {"password", "Password field not found: No element matches selector: input[placeholder='Password']"},
      {"button", "Click LOGIN failed: TypeError: Cannot read properties of null (reading 'click')"},
  };
  for (const auto& c : cases) {
    fake_->configure(json{{"login_missing", c.missing}});
    auto result = sign_in();
    ASSERT_FALSE(result.has_value()) << c.missing;
    EXPECT_EQ(result.error().substr(0, c.error_start.size()), c.error_start) << result.error();
    expect_no_secret(result.error());
    // The form is never submitted, so the fake records no login.
    EXPECT_TRUE(fake_->records("login").empty());
  }
}

TEST_F(Portal, StopWhileWaitingToLeaveTheLoginPage) {
  // The lambda holds its own copy of the stop flag and sets it 2.5 s in, while the wrong password
  // keeps login waiting on the login page.
  std::thread stopper([flag = stop_] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    flag->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  auto result = sign_in("wrong");
  stopper.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Stopped by user");
  // The stop, not the navigation wait, must end the call, well within 25 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
}

TEST_F(Portal, DialogsOfEveryKindAreAccepted) {
  // Dialog handling must be in place before the page raises dialogs.
  auto accepting = run(auto_accept_dialogs(page()));
  ASSERT_TRUE(accepting.has_value()) << accepting.error();
  ASSERT_TRUE(run(page().navigate(portal_.login_url())).has_value());
  auto answers = run(page().evaluate("[alert('a'), confirm('sure?'), prompt('name?', 'default')]"));
  ASSERT_TRUE(answers.has_value()) << answers.error();
  ASSERT_TRUE(answers->is_array());
  // An accepted alert returns undefined, which arrives as JSON null.
  EXPECT_EQ((*answers)[0], json());
  EXPECT_EQ((*answers)[1], true);
  EXPECT_TRUE((*answers)[2].is_string());  // accepted (a dismissed prompt gives null)
}

TEST_F(Portal, NavigationAwayReturnsTheAddressWithItsQuery) {
  ASSERT_TRUE(run(page().navigate(portal_.login_url())).has_value());
  const std::string from = href();
  ASSERT_EQ(from, portal_.login_url());
  // The hash changes 600 ms later, within the 10000 ms the wait allows, and the address it returns
  // keeps the "?q=1" after the hash.
  ASSERT_TRUE(run(page().evaluate("setTimeout(() => { location.hash = 'moved?q=1'; }, 600); true")).has_value());
  auto moved = run(wait_for_navigation_away(page(), from, 10000));
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(*moved, from + "#moved?q=1");
}

TEST_F(Portal, BillingPageWithTheContractChosen) {
  ASSERT_TRUE(sign_in().has_value());
  // The contract value holds a single quote, which must survive escaping into the page script.
  auto result = run(open_billing_page(page(), app_, "C'03", portal_));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(app_->lines().back(), "Navigated to billing");
  auto chosen = fake_->records("contract_chosen");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0]["value"], "C'03");
  // The billing address came through the bypass page picked from several window.open calls.
  EXPECT_EQ(fake_->records("bypass").size(), 1u);
  EXPECT_NE(href().find("/BillingSurvey/frmBillingSurvey.aspx?uid="), std::string::npos);
  auto grid = run(page().evaluate("!!document.querySelector('#dgvServeyList')"));
  ASSERT_TRUE(grid.has_value());
  EXPECT_EQ(*grid, true);
}

TEST_F(Portal, ContractValueMissingFromTheDropdown) {
  ASSERT_TRUE(sign_in().has_value());
  // Near misses of real values (case, a trailing space, another quoted value) must all fail, so
  // the match is exact.
  const std::vector<std::string> missing = {"c002", "C001 ", "C'04"};
  for (const auto& value : missing) {
    auto result = run(open_billing_page(page(), app_, value, portal_));
    ASSERT_FALSE(result.has_value()) << value;
    EXPECT_EQ(result.error(), "Contract value '" + value + "' not found in dropdown");
    // The next attempt starts from the main page again.
    ASSERT_TRUE(run(page().navigate(portal_.url("/esurvey/frmMain.aspx"))).has_value());
  }
  EXPECT_TRUE(fake_->records("contract_chosen").empty());
}

TEST_F(Portal, FirstOptionIsChosenThroughTheFirstWidgetItem) {
  ASSERT_TRUE(sign_in().has_value());
  // "All" is the dropdown's first option, chosen through the widget's first item.
  auto result = run(open_billing_page(page(), app_, "All", portal_));
  ASSERT_TRUE(result.has_value()) << result.error();
  auto chosen = fake_->records("contract_chosen");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0]["value"], "All");
}

}  // namespace
}  // namespace morvane
