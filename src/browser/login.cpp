/*
 * Signs into the portal by driving one page through fixed steps. Dialogs are accepted first, then
 * the login page is opened, the two credential fields are filled, the login button is pressed, and
 * the code waits until the page has left the login URL. login then goes on past the entry screen
 * to the page that shows "#imbBilling", while login_and_wait_redirect stops once the login page is
 * left. Each step's failure comes back as a prefixed error text, and no later step runs after it.
 */
#include "browser/login.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "browser/emit_log.hpp"
#include "browser/waits.hpp"

namespace morvane {

namespace {

constexpr const char* USERNAME_SELECTOR = "input[placeholder='Username']";
constexpr const char* PASSWORD_SELECTOR = "input[placeholder='Password']";
constexpr const char* LOGIN_BUTTON_SCRIPT = "document.querySelector('#imbLogin').click()";
constexpr const char* REMOVE_OVERLAYS_SCRIPT =
    "document.querySelectorAll('.modal.show, .acc-embed').forEach(e => e.remove())";
constexpr const char* CLICK_ENTER_SCRIPT =
    "(() => { const btn = document.querySelector('#btnEnter'); if (btn) { btn.click(); return true; } return false; })()";

// Finds, clicks and types into one input; the prefixes name the field in the error texts.
// The typed text never enters an error text: only the client's own error does.
Task<Result<void>> fill_field(devtools::Page& page, const char* selector, const std::string& text,
                              const std::string& not_found, const std::string& click_failed,
                              const std::string& type_failed) {
  // Clicking the field before typing gives it the focus, because type_text types into whichever
  // element is focused.
  auto element = co_await page.find_element(selector);
  if (!element) co_return fail(not_found + element.error());
  auto clicked = co_await page.click(*element);
  if (!clicked) co_return fail(click_failed + clicked.error());
  auto typed = co_await page.type_text(text);
  if (!typed) co_return fail(type_failed + typed.error());
  co_return Result<void>{};
}

// Steps shared by both logins: dialogs, the login page, credentials, the button, leaving.
Task<Result<void>> sign_in_and_leave(devtools::Page& page, AppHandle& app, const std::string& username,
                                     const std::string& password, const PortalSettings& portal) {
  // Dialog acceptance starts before the first navigation, so a dialog raised by the login page
  // does not block the steps that follow.
  auto dialogs = co_await auto_accept_dialogs(page);
  if (!dialogs) co_return fail("Failed to listen for dialogs: " + dialogs.error());
  emit_log(app, "Logging in...");
  const std::string login_url = portal.login_url();
  auto opened = co_await page.navigate(login_url);
  if (!opened) co_return fail("Navigation failed: " + opened.error());

  // The wait covers the login page rendering its form after the load; fill_field still looks up
  // each field again for itself.
  auto field = co_await wait_for_element(page, USERNAME_SELECTOR, 15000);
  if (!field) co_return fail(field.error());
  auto user = co_await fill_field(page, USERNAME_SELECTOR, username, "Username field not found: ",
                                  "Click username failed: ", "Type username failed: ");
  if (!user) co_return fail(user.error());
  auto pass = co_await fill_field(page, PASSWORD_SELECTOR, password, "Password field not found: ",
                                  "Click password failed: ", "Type password failed: ");
  if (!pass) co_return fail(pass.error());

  // The login button is clicked by script rather than by mouse input, so this click does not
  // depend on the button's box or on overlays.
  auto pressed = co_await page.evaluate(LOGIN_BUTTON_SCRIPT);
  if (!pressed) co_return fail("Click LOGIN failed: " + pressed.error());
  // Leaving `login_url` is taken as the sign that the credentials were accepted; the wait ends
  // with its own error otherwise.
  auto left = co_await wait_for_navigation_away(page, login_url, 30000);
  if (!left) co_return fail(left.error());
  co_return Result<void>{};
}

}  // namespace

Task<void> accept_dialogs_task(devtools::Page page, devtools::EventSubscription dialogs) {
  // The loop ends only when next() answers nullopt, which happens once the connection closes.
  while (auto event = co_await dialogs.next()) {
    nlohmann::json answer = {{"accept", true}};
    (void)co_await page.send("Page.handleJavaScriptDialog", std::move(answer));
  }
}

Task<Result<void>> auto_accept_dialogs(devtools::Page page) {
  auto dialogs = page.subscribe("Page.javascriptDialogOpening");
  if (!dialogs) co_return fail(dialogs.error());
  // The task is detached on the caller's executor. It holds its own copy of `page`, and copies
  // share the session, so it keeps running after the caller returns.
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, accept_dialogs_task(page, std::move(*dialogs)),
                        boost::asio::detached);
  co_return Result<void>{};
}

Task<Result<void>> login(devtools::Page page, AppHandlePtr app, std::string username, std::string password,
                         const PortalSettings& portal) {
  auto signed_in = co_await sign_in_and_leave(page, *app, username, password, portal);
  if (!signed_in) co_return fail(signed_in.error());

  auto enter = co_await wait_for_element(page, "#btnEnter", 10000);
  if (!enter) co_return fail(enter.error());
  // Open modals and embedded overlays are removed before "#btnEnter" is clicked.
  auto removed = co_await page.evaluate(REMOVE_OVERLAYS_SCRIPT);
  if (!removed) co_return fail("Remove modals failed: " + removed.error());
  auto clicked = co_await page.evaluate(CLICK_ENTER_SCRIPT);
  if (!clicked) co_return fail("btnEnter not found: " + clicked.error());

  auto billing = co_await wait_for_element(page, "#imbBilling", 15000);
  if (!billing) co_return fail(billing.error());
  auto href = co_await page.evaluate("window.location.href");
  if (!href) co_return fail("Get URL failed: " + href.error());
  emit_log(*app, "Logged in");
  co_return Result<void>{};
}

Task<Result<void>> login_and_wait_redirect(devtools::Page page, AppHandlePtr app, std::string username,
                                           std::string password, const PortalSettings& portal) {
  auto signed_in = co_await sign_in_and_leave(page, *app, username, password, portal);
  if (!signed_in) co_return fail(signed_in.error());
  emit_log(*app, "Logged in");
  co_return Result<void>{};
}

}  // namespace morvane
