#pragma once
// One DevTools connection over a pair of pipes: NUL-delimited JSON messages, commands with ids
// and awaited answers, events routed to subscribers by session and method.
//
// Reading is driven from outside, one message per `read_one` (the browser's drain task), so no
// answer or event arrives unless that task runs. Every command has a time-out; when the
// connection ends every pending command fails at once and every subscription ends.
//
// When the work it was made for ends (the runtime shuts down, or the job's page is gone:
// core/end_scope.hpp), the connection is interrupted with the end's reason: its users see it end
// as above, but the pipe stays open for "Browser.close", so that Chrome can still be asked to exit.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <nlohmann/json.hpp>

#include "browser/devtools/event_queue.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/end_signal.hpp"

namespace morvane::devtools {

inline constexpr const char* CONNECTION_CLOSED = "DevTools connection closed";
using morvane::APPLICATION_CLOSING;

// The largest message read from Chrome. The program's own commands bring back small answers (a
// script's value, the cookies, a node) and the events it follows are smaller still; the largest
// conceivable one carries a page's text, and a page the portal sends is held to 64 MiB elsewhere
// too. A browser that writes past it ends the connection instead of filling the memory.
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{64} << 20;

// The error the connection ends with when a message goes past `limit`.
std::string message_too_large(std::size_t limit);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Takes ownership of both descriptors. A message longer than `max_message_bytes` (its NUL
  // aside) ends the connection: every pending command fails with message_too_large().
  Connection(Executor executor, int write_fd, int read_fd, std::chrono::milliseconds command_timeout,
             std::size_t max_message_bytes = MAX_MESSAGE_BYTES);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Executor executor() const { return executor_; }
  std::chrono::milliseconds command_timeout() const { return command_timeout_; }

  // Sends a command (to the browser target when `session_id` is empty) and awaits its `result`.
  // Fails with the protocol's error message, with a time-out text, or when the connection ends.
  Task<Result<nlohmann::json>> call(std::string session_id, std::string method, nlohmann::json params,
                                    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Sends a command and reads messages itself until its answer arrives: the first exchange of
  // a launch, before any drain task runs. `on_time_out` is called once `timeout` has passed
  // without an answer; it must end the peer (so the read ends), and the text then names the
  // time-out. Fails with CONNECTION_CLOSED when the peer ends first.
  Task<Result<nlohmann::json>> exchange_first(std::string method, std::chrono::milliseconds timeout,
                                              std::function<void()> on_time_out);

  // Reads and dispatches one message. nullopt once the connection has ended; otherwise an item
  // that is an error for a message that could not be read as JSON.
  Task<std::optional<Result<void>>> read_one();

  // Events `method` of session `session_id` from now on.
  Result<std::shared_ptr<EventSubscription::Queue>> subscribe(const std::string& session_id,
                                                              const std::string& method);

  // Ends the connection for its users: fails pending commands, ends subscriptions. Idempotent.
  void shut_down(const std::string& reason);
  // As shut_down for every command but "Browser.close", which still goes out and is answered.
  void interrupt(const std::string& reason);
  // True once shut down or interrupted.
  bool is_closed() const;

 private:
  struct Pending;
  void write_message(std::string text);
  void start_write();  // lock_ held
  void dispatch(const nlohmann::json& message);
  // Fails pending commands and ends subscriptions with `reason`; lock_ held on entry, released.
  void end_users(std::unique_lock<std::mutex>& guard, const std::string& reason);

  Executor executor_;
  std::chrono::milliseconds command_timeout_;
  std::size_t max_message_bytes_;
  boost::asio::posix::stream_descriptor writer_;
  boost::asio::posix::stream_descriptor reader_;
  std::string read_buffer_;

  mutable std::mutex lock_;
  bool closed_ = false;
  bool interrupted_ = false;
  std::string close_reason_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending_;
  // (session id, method) -> subscribers; expired ones are dropped when next seen.
  std::map<std::pair<std::string, std::string>, std::vector<std::weak_ptr<EventSubscription::Queue>>>
      subscribers_;
  std::deque<std::string> outbox_;
  bool writing_ = false;
  // Last: dropped first, so the hook never sees a half-destroyed connection.
  EndSignal::Registration on_end_;
};

// The per-page state behind a Page handle.
class Session {
 public:
  Session(std::shared_ptr<Connection> connection, std::string target_id, std::string session_id)
      : connection_(std::move(connection)), target_id_(std::move(target_id)), session_id_(std::move(session_id)) {}
  const std::shared_ptr<Connection>& connection() const { return connection_; }
  const std::string& target_id() const { return target_id_; }
  const std::string& session_id() const { return session_id_; }

 private:
  std::shared_ptr<Connection> connection_;
  std::string target_id_;
  std::string session_id_;
};

}  // namespace morvane::devtools
