#include "platform/bluetooth/Radio.h"

#include <algorithm>
#include <utility>

namespace platform::bluetooth {

Radio& Radio::shared() {
  // Never destroyed: managers may still be let go of while the process exits.
  static Radio* radio = new Radio();
  return *radio;
}

ManagerState Radio::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Radio::setState(ManagerState state) {
  std::lock_guard lock(mutex_);
  if (state == state_) return;
  state_ = state;
  std::erase_if(managers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : managers_) {
    if (auto manager = weak.lock()) announceLocked(manager, state);
  }
}

void Radio::attach(const std::shared_ptr<CentralManager>& manager) {
  std::lock_guard lock(mutex_);
  managers_.push_back(manager);
  announceLocked(manager, state_);
}

void Radio::announceLocked(const std::shared_ptr<CentralManager>& manager, ManagerState state) {
  // Queued under the lock so that two changes made on different threads reach every manager in
  // the order they were made.
  if (held_) {
    heldAnnouncements_.push_back({manager, state});
  } else {
    manager->announce(state);
  }
}

void Radio::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void Radio::release() {
  std::lock_guard lock(mutex_);
  held_ = false;
  for (auto& announcement : std::exchange(heldAnnouncements_, {})) {
    if (auto manager = announcement.manager.lock()) manager->announce(announcement.state);
  }
}

void Radio::reset(ManagerState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
  held_ = false;
  heldAnnouncements_.clear();
}

}  // namespace platform::bluetooth
