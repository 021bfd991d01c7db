#pragma once
// The queue behind one EventSubscription: the connection's reader pushes, one consumer pops.
// Unbounded, so a slow consumer never stalls the reader; closed when the connection ends.
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <nlohmann/json.hpp>

#include "browser/devtools/page.hpp"
#include "core/runtime.hpp"

namespace morvane::devtools {

class EventSubscription::Queue {
 public:
  explicit Queue(Executor executor) : wakeup_(executor, 1) {}

  void push(nlohmann::json params);
  void close();
  bool closed() const;

  // The next event; nullopt once the queue is closed and empty.
  Task<std::optional<nlohmann::json>> next();
  // As next(), but also nullopt when nothing arrives within `limit`; `timed_out` tells which.
  Task<std::optional<nlohmann::json>> next_within(std::chrono::milliseconds limit, bool& timed_out);

 private:
  std::optional<nlohmann::json> try_pop(bool& closed);

  mutable std::mutex lock_;
  std::deque<nlohmann::json> items_;
  bool closed_ = false;
  // One pending token at most: a wake-up that is never lost between a check and a wait.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wakeup_;
};

}  // namespace morvane::devtools
