#pragma once
// How the end of some work reaches the operations it owns. Everything that can wait (a DevTools
// connection, an HTTP transfer) registers a hook that ends its waits at once; the reason says why
// in the words those operations then fail with.
//
// A signal may follow a parent: it ends when the parent ends, with the parent's reason, and counts
// as ended from the moment the parent's end begins.
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace morvane {

// The reason the runtime's shutdown gives.
inline constexpr const char* APPLICATION_CLOSING = "the application is closing";

class EndSignal {
 public:
  using Hook = std::function<void(const std::string& reason)>;

  // Unregisters its hook when dropped; once it is gone the hook is never called again (a call
  // already running on another thread is waited for).
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { release(); }

   private:
    friend class EndSignal;
    struct Entry;
    explicit Registration(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    void release();
    std::shared_ptr<Entry> entry_;
  };

  EndSignal() = default;
  // Follows `parent`, which must outlive this signal.
  explicit EndSignal(EndSignal& parent);
  EndSignal(const EndSignal&) = delete;
  EndSignal& operator=(const EndSignal&) = delete;

  // Calls `hook` once when the end begins; at once, on this thread, when it already has.
  // A hook must be quick and must not register or drop hooks itself.
  [[nodiscard]] Registration on_end(Hook hook);

  // True from the moment the end begins (this signal's or its parent's), before any hook runs.
  bool requested() const;
  // Why it ended; empty while it has not.
  std::string reason() const;

  // Begins the end: calls every registered hook once with `reason`. Only the first call counts.
  void request(std::string reason);

 private:
  EndSignal* parent_ = nullptr;
  mutable std::mutex lock_;
  bool requested_ = false;
  std::string reason_;
  std::list<std::weak_ptr<Registration::Entry>> hooks_;
  Registration follows_parent_;  // last: dropped first
};

}  // namespace morvane
