/*
 * Speaks DevTools JSON over a pair of pipes, each message ended by a NUL. A command gets a number
 * and a Pending entry in pending_; dispatch writes the answer into it under lock_ and wakes the
 * waiter through its one-slot channel. Events go to queues kept weakly per (session, method).
 * Nothing is read unless a caller drives read_one (exchange_first drives it itself). interrupt,
 * fired by the executor's end signal, fails every waiter but keeps reading and lets Browser.close
 * out; shut_down ends the connection for good and drops unsent messages.
 */
#include "browser/devtools/connection.hpp"

#include <unistd.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/end_scope.hpp"

namespace morvane::devtools {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using nlohmann::json;

// ---- event queue -------------------------------------------------------------------------

void EventSubscription::Queue::push(json params) {
  {
    // A push after close is dropped, so a closed queue never grows again.
    std::lock_guard guard(lock_);
    if (closed_) return;
    items_.push_back(std::move(params));
  }
  // The wake-up is sent outside the lock; next re-checks the items under the lock after every
  // wake, so a wake-up that finds nothing is harmless.
  wakeup_.try_send(boost::system::error_code{});
}

void EventSubscription::Queue::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  wakeup_.try_send(boost::system::error_code{});
}

bool EventSubscription::Queue::closed() const {
  std::lock_guard guard(lock_);
  return closed_;
}

// closed is reported even when an item is returned, so events queued before close are still handed
// out; nullopt comes only once the queue is drained.
std::optional<json> EventSubscription::Queue::try_pop(bool& closed) {
  std::lock_guard guard(lock_);
  closed = closed_;
  if (items_.empty()) return std::nullopt;
  json item = std::move(items_.front());
  items_.pop_front();
  return item;
}

Task<std::optional<json>> EventSubscription::Queue::next() {
  for (;;) {
    bool closed = false;
    if (auto item = try_pop(closed)) co_return item;
    if (closed) co_return std::nullopt;
    // The error code carries nothing: any wake only means look again.
    auto [ec] = co_await wakeup_.async_receive(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
}

// The deadline is fixed once, so wake-ups do not extend it: with a 100 ms limit and an empty wake
// at 60 ms, the next wait lasts only the remaining 40 ms.
Task<std::optional<json>> EventSubscription::Queue::next_within(std::chrono::milliseconds limit,
                                                               bool& timed_out) {
  timed_out = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool closed = false;
    if (auto item = try_pop(closed)) co_return item;
    if (closed) co_return std::nullopt;
    // timed_out is what tells a timeout from a closed queue, since both return nullopt.
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      co_return std::nullopt;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await (wakeup_.async_receive(asio::as_tuple(asio::use_awaitable)) ||
              timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  }
}

EventSubscription::EventSubscription(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

Task<std::optional<json>> EventSubscription::next() { return queue_->next(); }

// ---- connection --------------------------------------------------------------------------

struct Connection::Pending {
  // Capacity 1 lets the single try_send from dispatch or end_users land even before the waiter
  // starts receiving.
  explicit Pending(Executor executor) : done(executor, 1) {}
  // Stays a failure until an answer or the connection's end overwrites it.
  Result<json> result = fail("no answer");
  asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
};

namespace {
// The one command that still goes out once the application is closing.
constexpr std::string_view CLOSE_METHOD = "Browser.close";
// How long that command may wait for its answer then: the shutdown waits for it.
constexpr std::chrono::milliseconds CLOSING_CALL_LIMIT{5000};
}  // namespace

std::string message_too_large(std::size_t limit) {
  // For example 16777216 (16 << 20) reads "16 MiB", while 1000000 reads "1000000 bytes".
  const std::string size = limit % (std::size_t{1} << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                                : std::to_string(limit) + " bytes";
  return "Chrome sent a DevTools message larger than " + size + "; the connection was closed";
}

Connection::Connection(Executor executor, int write_fd, int read_fd, std::chrono::milliseconds command_timeout,
                       std::size_t max_message_bytes)
    : executor_(executor),
      command_timeout_(command_timeout),
      max_message_bytes_(max_message_bytes),
      writer_(executor, write_fd),
      reader_(executor, read_fd) {
  // The token is dropped first in the destructor, so the end signal is unhooked before the
  // connection shuts itself down.
  on_end_ = end_signal_of(executor_).on_end([this](const std::string& reason) { interrupt(reason); });
}

Connection::~Connection() {
  on_end_ = {};
  shut_down(CONNECTION_CLOSED);
}

bool Connection::is_closed() const {
  std::lock_guard guard(lock_);
  return closed_ || interrupted_;
}

// Called with lock_ held; returns with it released. Results are written under the lock, while
// channel sends and queue closes run after unlocking, so woken waiters never contend for lock_
// held here.
void Connection::end_users(std::unique_lock<std::mutex>& guard, const std::string& reason) {
  close_reason_ = reason;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending;
  decltype(subscribers_) subscribers;
  pending.swap(pending_);
  for (auto& [id, entry] : pending) entry->result = fail(reason);
  subscribers.swap(subscribers_);
  guard.unlock();
  for (auto& [id, entry] : pending) entry->done.try_send(boost::system::error_code{});
  for (auto& [key, list] : subscribers)
    for (auto& weak : list)
      if (auto queue = weak.lock()) queue->close();
}

void Connection::shut_down(const std::string& reason) {
  std::unique_lock guard(lock_);
  // Idempotent: only the first call ends the users.
  if (closed_) return;
  closed_ = true;
  // A write already in flight still runs its callback, which finds the outbox emptied.
  outbox_.clear();
  // An interrupted connection keeps the first reason its users were given.
  end_users(guard, interrupted_ ? close_reason_ : reason);
}

void Connection::interrupt(const std::string& reason) {
  std::unique_lock guard(lock_);
  // Unlike shut_down, the outbox is kept and writing goes on, so Browser.close can still be sent
  // and answered.
  if (closed_ || interrupted_) return;
  interrupted_ = true;
  end_users(guard, reason);
}

void Connection::write_message(std::string text) {
  // The NUL is the frame delimiter the reader splits on.
  text.push_back('\0');
  std::lock_guard guard(lock_);
  if (closed_) return;
  outbox_.push_back(std::move(text));
  // At most one async_write is in flight; its callback chains the next queued message, keeping
  // their order.
  if (!writing_) start_write();
}

// Must be called with lock_ held and a non-empty outbox; the buffer points into the outbox's front
// until the write completes.
void Connection::start_write() {
  writing_ = true;
  auto self = shared_from_this();
  asio::async_write(writer_, asio::buffer(outbox_.front()), [self](boost::system::error_code ec, std::size_t) {
    bool failed = false;
    {
      std::lock_guard guard(self->lock_);
      // The front may already be gone if shut_down cleared the outbox during the write.
      if (!self->outbox_.empty()) self->outbox_.pop_front();
      if (ec) {
        failed = true;
        self->writing_ = false;
      } else if (!self->outbox_.empty() && !self->closed_) {
        self->start_write();
      } else {
        self->writing_ = false;
      }
    }
    // Called after the guard is released, since shut_down locks lock_ itself.
    if (failed) self->shut_down(CONNECTION_CLOSED);
  });
}

Task<Result<json>> Connection::call(std::string session_id, std::string method, json params,
                                    std::optional<std::chrono::milliseconds> timeout) {
  auto entry = std::make_shared<Pending>(executor_);
  std::int64_t id = 0;
  bool closing = false;
  {
    std::lock_guard guard(lock_);
    // Once interrupted, only Browser.close still goes out.
    if (closed_ || (interrupted_ && method != CLOSE_METHOD))
      co_return fail(close_reason_.empty() ? CONNECTION_CLOSED : close_reason_);
    closing = interrupted_;
    id = next_id_++;
    pending_[id] = entry;
  }
  json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  // Invalid UTF-8 in a string is replaced rather than making dump throw.
  write_message(message.dump(-1, ' ', false, json::error_handler_t::replace));

  auto limit = timeout.value_or(command_timeout_);
  // With the default 30000 ms command timeout, a call made while closing waits at most 5000 ms.
  if (closing) limit = std::min(limit, CLOSING_CALL_LIMIT);
  asio::steady_timer timer(executor_, limit);
  auto outcome = co_await (entry->done.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Index 1 means the timer finished first.
  if (outcome.index() == 1) {
    bool timed_out = false;
    {
      std::lock_guard guard(lock_);
      // A successful erase means no answer claimed the entry, so failing it here is final and a
      // late answer is ignored by dispatch.
      timed_out = pending_.erase(id) == 1;
    }
    if (timed_out) co_return fail(method + " timed out after " + std::to_string(limit.count()) + " ms");
    // The answer (or the connection's end) claimed the entry just as the timer fired; it wrote
    // the result under the lock taken above, so it can be read now.
  }
  // The result was written under lock_, so it is read under it too.
  std::lock_guard guard(lock_);
  co_return entry->result;
}

// Drives read_one itself until its own answer arrives, for a command sent while no Handler reads;
// on_time_out ends the peer so a blocked read returns.
Task<Result<json>> Connection::exchange_first(std::string method, std::chrono::milliseconds timeout,
                                              std::function<void()> on_time_out) {
  auto entry = std::make_shared<Pending>(executor_);
  std::int64_t id = 0;
  {
    std::lock_guard guard(lock_);
    if (closed_ || interrupted_) co_return fail(CONNECTION_CLOSED);
    id = next_id_++;
    pending_[id] = entry;
  }
  // The watchdog never cancels a read (a cancel that lands between two reads would be lost);
  // it ends the peer instead, which ends the read.
  struct Watch {
    std::mutex lock;
    bool done = false;
    bool fired = false;
  };
  auto watch = std::make_shared<Watch>();
  // Detached; it holds Watch by shared_ptr, so it may wake after this call has returned and then
  // does nothing.
  asio::co_spawn(
      executor_,
      [](std::shared_ptr<Watch> watch, std::chrono::milliseconds timeout, std::function<void()> on_time_out) -> Task<void> {
        co_await sleep_for(timeout);
        std::lock_guard guard(watch->lock);
        if (watch->done) co_return;
        watch->fired = true;
        // Runs under the watch lock, so it cannot run once done is set.
        on_time_out();
      }(watch, timeout, std::move(on_time_out)),
      asio::detached);

  json message = {{"id", id}, {"method", method}, {"params", json::object()}};
  write_message(message.dump());
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (!pending_.contains(id)) break;  // answered, or failed by the connection's end
    }
    // nullopt means the stream ended; an unreadable message returns an error and the loop reads
    // on.
    if (!co_await read_one()) break;
  }
  bool fired = false;
  {
    std::lock_guard guard(watch->lock);
    watch->done = true;  // from here on the watchdog touches nothing
    fired = watch->fired;
  }
  // A fired watchdog wins even if an answer arrived during the end it caused.
  if (fired) co_return fail(method + " timed out after " + std::to_string(timeout.count()) + " ms");
  std::lock_guard guard(lock_);
  // Still pending means the stream ended without an answer; the entry is erased so it is not left
  // behind.
  if (pending_.erase(id) == 1) co_return fail(CONNECTION_CLOSED);
  co_return entry->result;  // written under the lock by whoever claimed the entry
}

Result<std::shared_ptr<EventSubscription::Queue>> Connection::subscribe(const std::string& session_id,
                                                                        const std::string& method) {
  std::lock_guard guard(lock_);
  if (closed_ || interrupted_) return fail(close_reason_.empty() ? CONNECTION_CLOSED : close_reason_);
  auto queue = std::make_shared<EventSubscription::Queue>(executor_);
  // Each subscriber gets its own queue held weakly; a dropped queue is pruned by dispatch, and two
  // subscribers to the same event both receive it.
  subscribers_[{session_id, method}].push_back(queue);
  return queue;
}

Task<std::optional<Result<void>>> Connection::read_one() {
  bool closed = false;
  {
    // An interrupted connection is still read: the answer to "Browser.close" comes this way.
    std::lock_guard guard(lock_);
    closed = closed_;
  }
  // After shut_down, a whole message already buffered is still delivered; only then does reading
  // end.
  if (closed && read_buffer_.find('\0') == std::string::npos) co_return std::nullopt;
  // The buffer always begins with the message being read: it may hold that message and its NUL.
  auto [ec, size] =
      co_await asio::async_read_until(reader_, asio::dynamic_buffer(read_buffer_, max_message_bytes_ + 1), '\0',
                                      asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) co_return std::nullopt;  // this read was cancelled
  if (ec == asio::error::not_found) {
    // Full without a message's end. Nothing more is read: the buffer is let go and our end of
    // the pipe closed, so a browser still writing gets an error rather than our memory.
    shut_down(message_too_large(max_message_bytes_));
    std::string().swap(read_buffer_);
    boost::system::error_code ignored;
    reader_.close(ignored);
    co_return std::nullopt;
  }
  if (ec) {
    shut_down(CONNECTION_CLOSED);
    co_return std::nullopt;
  }
  // size counts the NUL, which substr leaves out; bytes after it stay buffered for the next read.
  std::string text = read_buffer_.substr(0, size - 1);
  read_buffer_.erase(0, size);
  json message = json::parse(text, nullptr, false);
  // A message that cannot be parsed fails only this step; the connection stays open.
  if (message.is_discarded() || !message.is_object()) co_return fail(std::string("Unreadable DevTools message"));
  dispatch(message);
  co_return Result<void>{};
}

void Connection::dispatch(const json& message) {
  // An integer id marks an answer to a command; anything else is treated as an event.
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    Result<json> result = json::object();
    if (auto error = message.find("error"); error != message.end()) {
      // An error with message "Not found" and string data "x" becomes "Not found: x".
      std::string text = error->value("message", std::string("protocol error"));
      if (auto data = error->find("data"); data != error->end() && data->is_string())
        text += ": " + data->get<std::string>();
      result = fail(text);
    } else {
      result = message.value("result", json::object());
    }
    std::shared_ptr<Pending> entry;
    {
      std::lock_guard guard(lock_);
      auto found = pending_.find(id->get<std::int64_t>());
      if (found == pending_.end()) return;  // timed out meanwhile
      entry = found->second;
      entry->result = std::move(result);  // under the lock: a waiter that timed out reads it there
      pending_.erase(found);
    }
    // Signalled after the lock is released.
    entry->done.try_send(boost::system::error_code{});
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  // Events with no sessionId are keyed by the empty session, which browser-level subscriptions
  // use.
  const std::string session_id = message.value("sessionId", std::string());
  const json params = message.value("params", json::object());
  std::vector<std::shared_ptr<EventSubscription::Queue>> targets;
  std::vector<std::shared_ptr<EventSubscription::Queue>> ended;
  {
    std::lock_guard guard(lock_);
    auto found = subscribers_.find({session_id, method->get<std::string>()});
    if (found != subscribers_.end()) {
      auto& list = found->second;
      std::erase_if(list, [](const auto& weak) { return weak.expired(); });
      for (auto& weak : list)
        if (auto queue = weak.lock()) targets.push_back(queue);
    }
    // A detached page session sends nothing more: end its subscriptions.
    if (*method == "Target.detachedFromTarget") {
      const std::string detached = params.value("sessionId", std::string());
      for (auto it = subscribers_.begin(); it != subscribers_.end();) {
        // A detach naming no session ends nothing.
        if (it->first.first == detached && !detached.empty()) {
          for (auto& weak : it->second)
            if (auto queue = weak.lock()) ended.push_back(queue);
          it = subscribers_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  // Deliveries come before closes, so a queue that is in both lists still gets this event before
  // it ends.
  for (auto& queue : targets) queue->push(params);
  for (auto& queue : ended) queue->close();
}

}  // namespace morvane::devtools
