#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/bluetooth/CentralManager.h"

namespace platform::bluetooth {

class ScopedBluetoothWorld;

// The machine's simulated Bluetooth radio: the state that every central manager of this process
// reports, and that simulated Bluetooth LE transports obey. The simulated world sets it (powered
// on unless the world says otherwise); tests set it through ScopedBluetoothWorld.
//
// Thread-safe: read and set it from any queue. A change is announced to every live manager on
// the manager's own queue, in the order of the changes.
class Radio {
 public:
  static Radio& shared();

  ManagerState state() const;

  // Sets the state; when it differs from the current one, each live manager gets a callback.
  void setState(ManagerState state);

 private:
  friend class CentralManager;
  friend class ScopedBluetoothWorld;

  struct Announcement {
    std::weak_ptr<CentralManager> manager;
    ManagerState state;
  };

  Radio() = default;

  // Starts announcing the radio's state to `manager`, beginning with the current one.
  void attach(const std::shared_ptr<CentralManager>& manager);

  // While held, announcements wait instead of being queued; release queues them in order.
  void hold();
  void release();
  // Puts the radio back to `state` without telling anyone, and forgets held announcements.
  void reset(ManagerState state);

  // Requires: mutex_ held.
  void announceLocked(const std::shared_ptr<CentralManager>& manager, ManagerState state);

  mutable std::mutex mutex_;
  ManagerState state_ = ManagerState::poweredOn;
  std::vector<std::weak_ptr<CentralManager>> managers_;
  bool held_ = false;
  std::vector<Announcement> heldAnnouncements_;
};

}  // namespace platform::bluetooth
