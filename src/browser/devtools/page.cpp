/*
 * Drives one page through its DevTools session: each operation is a chain of commands sent with
 * `call` on the session's connection, and the `result` objects that come back are read field by
 * field. Navigation subscribes to lifecycle events before it sends anything and then waits for the
 * matching load. Clicking and typing turn an element or a text into mouse and key input events.
 * Any step that fails ends the operation with that step's error text, and the steps after it are
 * not sent.
 */
#include "browser/devtools/page.hpp"

#include "browser/devtools/connection.hpp"
#include "browser/devtools/event_queue.hpp"

namespace morvane::devtools {

using nlohmann::json;

namespace {

// One character of UTF-8 text per step; a broken sequence yields its single byte.
std::vector<std::string> split_characters(const std::string& text) {
  // Example: "aé" gives "a" (0x61 < 0x80, length 1) and then "é" (lead 0xC3, 0xC3 >> 5 == 0x6,
  // length 2).
  std::vector<std::string> characters;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text, or one missing a 10xxxxxx continuation byte,
    // falls back to its single lead byte, so `i` always advances and the loop ends.
    if (i + length > text.size()) length = 1;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 1;
    characters.push_back(text.substr(i, length));
    i += length;
  }
  return characters;
}

// Picks the most readable text: the exception's `description` string first, then its `value` (a
// JSON dump when it is not a string), then the details' own `text`, and a fixed phrase when none
// of these is present.
std::string exception_text(const json& details) {
  if (auto exception = details.find("exception"); exception != details.end()) {
    if (auto description = exception->find("description"); description != exception->end() && description->is_string())
      return description->get<std::string>();
    if (auto value = exception->find("value"); value != exception->end())
      return value->is_string() ? value->get<std::string>() : value->dump();
  }
  return details.value("text", std::string("script threw an exception"));
}

}  // namespace

Page::Page(std::shared_ptr<Session> session) : session_(std::move(session)) {}

Task<Result<json>> Page::send(std::string method, json params) {
  co_return co_await session_->connection()->call(session_->session_id(), std::move(method), std::move(params));
}


Task<Result<json>> Page::evaluate(std::string expression, std::optional<std::chrono::milliseconds> timeout) {
  json params = {{"expression", std::move(expression)}, {"returnByValue", true}, {"awaitPromise", true}};
  auto answer = co_await session_->connection()->call(session_->session_id(), "Runtime.evaluate", std::move(params),
                                                     timeout);
  if (!answer) co_return fail(answer.error());
  // Even a successful command is a failure when the script threw; its text comes from
  // exception_text.
  if (auto details = answer->find("exceptionDetails"); details != answer->end()) co_return fail(exception_text(*details));
  const json& result = answer->value("result", json::object());
  // A missing `value` is not an error: it answers a null json.
  if (auto value = result.find("value"); value != result.end()) co_return *value;
  co_return json();  // undefined, or a value that cannot travel by value
}

Task<Result<void>> Page::navigate(std::string url) {
  auto connection = session_->connection();
  // Subscribed before the command, so the new document's load cannot slip past.
  auto lifecycle = connection->subscribe(session_->session_id(), "Page.lifecycleEvent");
  if (!lifecycle) co_return fail(lifecycle.error());
  json params = {{"url", url}};
  auto answer = co_await send("Page.navigate", std::move(params));
  if (!answer) co_return fail(answer.error());
  if (auto error = answer->find("errorText"); error != answer->end() && error->is_string() && !error->empty())
    co_return fail(error->get<std::string>());
  const std::string loader = answer->value("loaderId", std::string());
  const std::string frame = answer->value("frameId", std::string());
  // Without a loaderId no new document is loading, so there is no load event to wait for.
  if (loader.empty()) co_return Result<void>{};  // same-document navigation: nothing loads

  const auto limit = connection->command_timeout();
  // One deadline covers the whole wait, so lifecycle events that do not match cannot stretch it;
  // `left` is clamped at zero once the deadline has passed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    bool timed_out = false;
    auto event = co_await (*lifecycle)->next_within(std::max(left, std::chrono::milliseconds(0)), timed_out);
    // The time-out is checked before the empty event, because next_within also answers nullopt on
    // a time-out.
    if (timed_out) co_return fail("Navigation to " + url + " did not load within " + std::to_string(limit.count()) + " ms");
    if (!event) co_return fail(CONNECTION_CLOSED);
    // Only the "load" of this navigation's loader counts; when the answer named a frame, the event
    // must be for that frame too. Earlier loads and other lifecycle names are skipped.
    if (event->value("name", std::string()) == "load" && event->value("loaderId", std::string()) == loader &&
        (frame.empty() || event->value("frameId", std::string()) == frame))
      co_return Result<void>{};
  }
}

Task<Result<Element>> Page::find_element(std::string selector) {
  json document_params = {{"depth", 0}};
  auto document = co_await send("DOM.getDocument", std::move(document_params));
  if (!document) co_return fail(document.error());
  // depth 0 is enough, because only the root's nodeId is needed as the base of the query.
  const auto root = document->value("root", json::object()).value("nodeId", std::int64_t{0});
  json query = {{"nodeId", root}, {"selector", selector}};
  auto found = co_await send("DOM.querySelector", std::move(query));
  if (!found) co_return fail(found.error());
  const auto node = found->value("nodeId", std::int64_t{0});
  // querySelector answers nodeId 0 when nothing matches.
  if (node == 0) co_return fail("No element matches selector: " + selector);
  json describe = {{"nodeId", node}};
  auto described = co_await send("DOM.describeNode", std::move(describe));
  if (!described) co_return fail(described.error());
  // The Element carries the backend id, which is what click sends to the DOM and input commands.
  const auto backend = described->value("node", json::object()).value("backendNodeId", std::int64_t{0});
  if (backend == 0) co_return fail("Element has no backend node id: " + selector);
  co_return Element{backend};
}

Task<Result<void>> Page::click(const Element& element) {
  const auto backend = element.backend_node_id;  // copied: the caller's element may not outlive a suspension
  const json node = {{"backendNodeId", backend}};
  auto scrolled = co_await send("DOM.scrollIntoViewIfNeeded", node);
  if (!scrolled) co_return fail(scrolled.error());
  auto quads = co_await send("DOM.getContentQuads", node);
  if (!quads) co_return fail(quads.error());
  const json list = quads->value("quads", json::array());
  // A quad is eight numbers, four x,y corner pairs; when there is no first quad or it is too
  // short, the element has no box to click.
  if (list.empty() || !list[0].is_array() || list[0].size() < 8) co_return fail("Element is not visible: it has no box");
  double x = 0, y = 0;
  // The click point is the average of the four corners: the corners (0,0) (10,0) (10,20) (0,20)
  // give x = 5, y = 10.
  for (int i = 0; i < 4; ++i) {
    x += list[0][2 * i].get<double>() / 4;
    y += list[0][2 * i + 1].get<double>() / 4;
  }
  std::vector<json> steps;
  steps.push_back(json{{"type", "mouseMoved"}, {"x", x}, {"y", y}});
  steps.push_back(json{{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
  steps.push_back(json{{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}});
  // Move, press and release are sent in this order; a failure stops the sequence, which can leave
  // the button pressed.
  for (const json& step : steps) {
    auto sent = co_await send("Input.dispatchMouseEvent", step);
    if (!sent) co_return fail(sent.error());
  }
  co_return Result<void>{};
}

Task<Result<void>> Page::type_text(std::string text) {
  for (const auto& character : split_characters(text)) {
    json down, up;
    // A line break is sent as the Enter key with text "\r", so "\r\n" presses Enter twice.
    if (character == "\r" || character == "\n") {
      down = {{"type", "keyDown"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}, {"text", "\r"}};
      up = {{"type", "keyUp"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}};
    } else {
      // A keyDown carrying `text` inserts the character whatever the keyboard layout, Thai included.
      down = {{"type", "keyDown"}, {"key", character}, {"text", character}, {"unmodifiedText", character}};
      up = {{"type", "keyUp"}, {"key", character}};
    }
    // Each character is pressed and then released before the next one is sent.
    auto pressed = co_await send("Input.dispatchKeyEvent", std::move(down));
    if (!pressed) co_return fail(pressed.error());
    auto released = co_await send("Input.dispatchKeyEvent", std::move(up));
    if (!released) co_return fail(released.error());
  }
  co_return Result<void>{};
}

Task<Result<std::vector<Cookie>>> Page::get_cookies() {
  auto answer = co_await send("Network.getCookies", json::object());
  if (!answer) co_return fail(answer.error());
  std::vector<Cookie> cookies;
  // A missing "cookies" list gives an empty vector, and a cookie field that is missing becomes an
  // empty string.
  for (const auto& item : answer->value("cookies", json::array()))
    cookies.push_back(Cookie{item.value("name", std::string()), item.value("value", std::string()),
                             item.value("domain", std::string()), item.value("path", std::string())});
  co_return cookies;
}

Result<EventSubscription> Page::subscribe(std::string event) {
  auto queue = session_->connection()->subscribe(session_->session_id(), event);
  if (!queue) return fail(queue.error());
  return EventSubscription(std::move(*queue));
}

}  // namespace morvane::devtools
