#pragma once
// How the runtime's end reaches the work running on it. Everything that can wait (a
// DevTools connection, an HTTP transfer, a job's stop flag) registers a hook that ends its waits
// at once; every command task holds a ticket. The runtime's shutdown calls the hooks, waits for
// the tickets to be given back, and only then stops its workers, so no coroutine frame is
// destroyed while an operation it owns can still complete.
//
// One instance per execution context (an Asio service): found from any executor of the runtime.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

#include <boost/asio/execution_context.hpp>

#include "core/end_signal.hpp"
#include "core/runtime.hpp"

namespace morvane {

class ShutdownSignal final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  explicit ShutdownSignal(boost::asio::execution_context& context);

  using Registration = EndSignal::Registration;

  // Work that the shutdown waits for: held by a task until it has ended.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept : signal_(std::exchange(other.signal_, nullptr)) {}
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { release(); }

   private:
    friend class ShutdownSignal;
    explicit Ticket(ShutdownSignal* signal) : signal_(signal) {}
    void release();
    ShutdownSignal* signal_ = nullptr;
  };

  // Calls `hook` once when the shutdown begins; at once, on this thread, when it already has.
  // A hook must be quick and must not register or drop hooks itself.
  [[nodiscard]] Registration on_shutdown(std::function<void()> hook);

  // True from the moment the shutdown begins, before any hook runs.
  bool requested() const { return ending_.requested(); }

  // Begins the shutdown: calls every registered hook once. Idempotent. Called from a thread
  // outside the runtime's workers (a hook may complete operations of the tasks on them).
  void request() { ending_.request(APPLICATION_CLOSING); }

  // The shutdown as an end signal, with APPLICATION_CLOSING as its reason.
  EndSignal& ending() { return ending_; }

  [[nodiscard]] Ticket track();
  // Waits until no ticket is held or `limit` has passed; true when none is held.
  bool wait_idle(std::chrono::milliseconds limit);
  std::size_t tickets() const;

 private:
  void shutdown() override {}

  EndSignal ending_;
  mutable std::mutex lock_;
  std::condition_variable idle_;
  std::size_t tickets_ = 0;
};

// The shutdown signal of the runtime that `executor` belongs to.
ShutdownSignal& shutdown_signal(const Executor& executor);

}  // namespace morvane
