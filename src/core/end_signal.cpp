/*
 * Hooks are kept as weak pointers to entries that their Registrations own, so a dropped
 * registration simply expires from the list. request copies the live entries out under the
 * signal's lock and calls each one after releasing it, under the entry's own lock. release takes
 * that same lock, which is how dropping a registration waits for a running hook.
 */
#include "core/end_signal.hpp"

#include <vector>

namespace morvane {

struct EndSignal::Registration::Entry {
  std::mutex lock;  // held while the hook runs, so dropping the registration waits for it
  Hook hook;
  bool active = true;
};

EndSignal::Registration& EndSignal::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void EndSignal::Registration::release() {
  if (!entry_) return;
  {
    std::lock_guard guard(entry_->lock);
    entry_->active = false;
    entry_->hook = nullptr;
  }
  // Reset only after the guard is gone, since the mutex lives inside the entry.
  entry_.reset();
}

EndSignal::EndSignal(EndSignal& parent) : parent_(&parent) {
  // If the parent has already ended, on_end runs this hook at once and the child starts ended.
  follows_parent_ = parent.on_end([this](const std::string& reason) { request(reason); });
}

EndSignal::Registration EndSignal::on_end(Hook hook) {
  auto entry = std::make_shared<Registration::Entry>();
  entry->hook = std::move(hook);
  std::string reason;
  {
    std::lock_guard guard(lock_);
    if (!requested_) {
      std::erase_if(hooks_, [](const auto& weak) { return weak.expired(); });
      hooks_.push_back(entry);
      return Registration(std::move(entry));
    }
    reason = reason_;
  }
  entry->hook(reason);
  entry->active = false;
  return Registration(std::move(entry));
}

bool EndSignal::requested() const {
  {
    std::lock_guard guard(lock_);
    if (requested_) return true;
  }
  // Falling back to the parent is what makes a child count as ended as soon as the parent's
  // request sets its flag, before the forwarding hook runs.
  return parent_ && parent_->requested();
}

std::string EndSignal::reason() const {
  {
    std::lock_guard guard(lock_);
    if (requested_) return reason_;
  }
  return parent_ ? parent_->reason() : std::string();
}

void EndSignal::request(std::string reason) {
  std::vector<std::shared_ptr<Registration::Entry>> entries;
  {
    std::lock_guard guard(lock_);
    if (requested_) return;
    requested_ = true;
    reason_ = reason;
    for (auto& weak : hooks_)
      if (auto entry = weak.lock()) entries.push_back(std::move(entry));
    hooks_.clear();
  }
  for (auto& entry : entries) {
    std::lock_guard guard(entry->lock);
    if (!entry->active) continue;
    entry->active = false;
    entry->hook(reason);
  }
}

}  // namespace morvane
