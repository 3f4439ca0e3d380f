#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"

#include <atomic>
#include <cassert>

#include "platform/bluetooth/Radio.h"

namespace platform::bluetooth {
namespace {
std::atomic<bool> installed{false};
}  // namespace

ScopedBluetoothWorld::ScopedBluetoothWorld(ManagerState initial)
    : previous_(Radio::shared().state()) {
  [[maybe_unused]] const bool wasInstalled = installed.exchange(true);
  assert(!wasInstalled && "only one ScopedBluetoothWorld at a time");
  // Set silently: a manager still alive from earlier must not get a callback for a test's setup.
  Radio::shared().reset(initial);
}

ScopedBluetoothWorld::~ScopedBluetoothWorld() {
  Radio::shared().reset(previous_);
  installed.store(false);
}

void ScopedBluetoothWorld::setState(ManagerState state) { Radio::shared().setState(state); }

void ScopedBluetoothWorld::holdCallbacks() { Radio::shared().hold(); }

void ScopedBluetoothWorld::releaseCallbacks() { Radio::shared().release(); }

}  // namespace platform::bluetooth
