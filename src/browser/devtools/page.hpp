#pragma once
// The handle of one page (tab) of a launched browser: a flattened DevTools session.
// Copies share the same session; every operation is a coroutine on the runtime and answers a
// value or an error text. A closed or dead browser fails every operation promptly.
//
// This header is the contract the portal steps and jobs are written against; the DevTools
// client behind it is in this folder.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace morvane::devtools {

class Session;  // the client's per-page session state (implementation detail)

struct Element {
  std::int64_t backend_node_id = 0;
};

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
};

// A stream of one protocol event of one page; ends (nullopt) when the connection closes.
class EventSubscription {
 public:
  class Queue;  // implementation detail
  explicit EventSubscription(std::shared_ptr<Queue> queue);
  Task<std::optional<nlohmann::json>> next();  // the event's params

 private:
  std::shared_ptr<Queue> queue_;
};

class Page {
 public:
  explicit Page(std::shared_ptr<Session> session);

  // Any protocol command on this page's session; its `result` object.
  Task<Result<nlohmann::json>> send(std::string method, nlohmann::json params = nlohmann::json::object());

  // Runtime.evaluate with returnByValue (awaiting promises); fails when the script throws.
  // `timeout` bounds this one evaluation instead of the client's command time-out.
  Task<Result<nlohmann::json>> evaluate(std::string expression,
                                        std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Page.navigate, then waits for the load; an answer with errorText is a failure with that text.
  Task<Result<void>> navigate(std::string url);

  // The first element the selector matches in the document; fails when none does.
  Task<Result<Element>> find_element(std::string selector);

  // Scrolls into view, then presses and releases the left button at the centre of its content quad.
  Task<Result<void>> click(const Element& element);

  // Types the text into the focused element as key events, character by character (any Unicode).
  Task<Result<void>> type_text(std::string text);

  // Network.getCookies without a URL list.
  Task<Result<std::vector<Cookie>>> get_cookies();

  // Subscribes to one event of this page (e.g. "Page.javascriptDialogOpening").
  Result<EventSubscription> subscribe(std::string event);

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace morvane::devtools
