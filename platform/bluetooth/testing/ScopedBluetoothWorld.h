#pragma once

#include "platform/bluetooth/CentralManager.h"

namespace platform::bluetooth {

// Puts the simulated Bluetooth radio under a test's control for the object's lifetime, and
// puts it back as it found it afterwards. Declare it after the test's executor.
//
//   ScopedBluetoothWorld bluetooth(ManagerState::poweredOff);
//   bluetooth.holdCallbacks();  // managers made now stay `unknown`
//   ...
//   bluetooth.releaseCallbacks();
//
// One at a time. Use it from the test thread.
class ScopedBluetoothWorld {
 public:
  explicit ScopedBluetoothWorld(ManagerState initial = ManagerState::poweredOn);
  ~ScopedBluetoothWorld();
  ScopedBluetoothWorld(const ScopedBluetoothWorld&) = delete;
  ScopedBluetoothWorld& operator=(const ScopedBluetoothWorld&) = delete;

  // Changes the radio's state as a user switching Bluetooth would.
  void setState(ManagerState state);

  // Keeps state callbacks from being queued, so that managers go on reporting what they last
  // announced (a new one: unknown). Held callbacks are dropped if never released.
  void holdCallbacks();
  // Queues every held callback, in order.
  void releaseCallbacks();

 private:
  ManagerState previous_;
};

}  // namespace platform::bluetooth
