/*
 * Checks how CentralManager reports the Bluetooth state to its delegate. ScopedBluetoothWorld sets
 * the shared Radio's state and can hold callbacks back. A new manager reports unknown until its
 * first callback runs on its queue, which is the main queue unless one is given. The
 * DeterministicExecutor runs that queued work on the test thread, and each callback updates
 * state() and calls the delegate in the order the changes happened. The threaded test runs the
 * same path on real queue threads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/Radio.h"
#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/Queue.h"

namespace platform::bluetooth {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records each callback with the state the manager reported during it, and whether it ran on
// the expected queue.
struct RecordingDelegate : CentralManagerDelegate {
  explicit RecordingDelegate(dispatch::Queue expected) : expectedQueue(std::move(expected)) {}
  void centralManagerDidUpdateState(CentralManager& central) override {
    seen.push_back(central.state());
    // isCurrent() is checked inside the callback, so each callback delivered on another queue adds
    // one.
    if (!expectedQueue.isCurrent()) ++offQueue;
  }
  dispatch::Queue expectedQueue;
  std::vector<ManagerState> seen;
  int offQueue = 0;
};

class CentralManagerTest : public ::testing::Test {
 protected:
  dispatch::DeterministicExecutor executor_;  // first: outlives all queued work
};

TEST_F(CentralManagerTest, AnnouncesTheStateOnItsQueueAfterCreation) {
  ScopedBluetoothWorld bluetooth(ManagerState::poweredOn);
  dispatch::Queue queue("com.corvana.test.ble");
  for (const std::optional<dispatch::Queue>& given :
       {std::optional<dispatch::Queue>(), std::optional(queue)}) {
    SCOPED_TRACE(given ? "serial queue" : "main queue");
    auto delegate = std::make_shared<RecordingDelegate>(given.value_or(dispatch::Queue::main()));
    auto manager = CentralManager::create(delegate, given);
    EXPECT_EQ(manager->state(), ManagerState::unknown);
    // The state stays unknown and nothing is announced until the executor runs.
    EXPECT_THAT(delegate->seen, IsEmpty());  // never inside create()

    executor_.runUntilIdle();
    EXPECT_THAT(delegate->seen, ElementsAre(ManagerState::poweredOn));
    EXPECT_EQ(delegate->offQueue, 0);
    EXPECT_EQ(manager->state(), ManagerState::poweredOn);
  }
}

TEST_F(CentralManagerTest, AnnouncesEveryChangeInOrder) {
  ScopedBluetoothWorld bluetooth(ManagerState::unauthorized);
  auto delegate = std::make_shared<RecordingDelegate>(dispatch::Queue::main());
  auto manager = CentralManager::create(delegate);
  executor_.runUntilIdle();

  bluetooth.setState(ManagerState::poweredOff);
  // Setting the same state again does not call the delegate again.
  bluetooth.setState(ManagerState::poweredOff);  // no change, no callback
  bluetooth.setState(ManagerState::resetting);
  // A value with no name is passed through as it is.
  bluetooth.setState(ManagerState{7});
  bluetooth.setState(ManagerState::poweredOn);
  executor_.runUntilIdle();

  EXPECT_THAT(delegate->seen,
              ElementsAre(ManagerState::unauthorized, ManagerState::poweredOff,
                          ManagerState::resetting, ManagerState{7}, ManagerState::poweredOn));
  // state() holds the last state announced, poweredOn, whose raw value is 5 here.
  EXPECT_EQ(rawValue(manager->state()), 5);
}

TEST_F(CentralManagerTest, HeldCallbacksLeaveTheStateUnknownUntilReleased) {
  ScopedBluetoothWorld bluetooth(ManagerState::poweredOff);
  bluetooth.holdCallbacks();
  auto delegate = std::make_shared<RecordingDelegate>(dispatch::Queue::main());
  auto manager = CentralManager::create(delegate);
  bluetooth.setState(ManagerState::poweredOn);
  // Advancing the executor's clock does not release held callbacks.
  executor_.advance(3600);
  EXPECT_THAT(delegate->seen, IsEmpty());
  EXPECT_EQ(manager->state(), ManagerState::unknown);
  // The radio already has the new state; only the manager's view of it waits.
  EXPECT_EQ(Radio::shared().state(), ManagerState::poweredOn);

  bluetooth.releaseCallbacks();
  executor_.runUntilIdle();
  // Both held updates arrive in order once released.
  EXPECT_THAT(delegate->seen, ElementsAre(ManagerState::poweredOff, ManagerState::poweredOn));
}

TEST_F(CentralManagerTest, CallsNoDelegateOrManagerThatIsGone) {
  ScopedBluetoothWorld bluetooth(ManagerState::poweredOn);
  auto delegate = std::make_shared<RecordingDelegate>(dispatch::Queue::main());
  auto dropped = CentralManager::create(delegate);
  // The first callback is already queued when the manager is destroyed, and it must not reach the
  // delegate.
  dropped.reset();  // its first callback is already queued
  executor_.runUntilIdle();
  EXPECT_THAT(delegate->seen, IsEmpty());

  auto orphan = std::make_shared<RecordingDelegate>(dispatch::Queue::main());
  auto manager = CentralManager::create(orphan);
  // The manager must cope with its delegate being gone when the callback runs.
  orphan.reset();
  executor_.runUntilIdle();  // nobody to call, but the manager still learns the state
  EXPECT_EQ(manager->state(), ManagerState::poweredOn);
}

TEST_F(CentralManagerTest, WorldPutsTheRadioBackAsItFoundIt) {
  const ManagerState before = Radio::shared().state();
  {
    ScopedBluetoothWorld bluetooth(ManagerState::unsupported);
    EXPECT_EQ(Radio::shared().state(), ManagerState::unsupported);
    bluetooth.holdCallbacks();
  }
  // Destroying the world restores the radio's earlier state and drops the callback hold.
  EXPECT_EQ(Radio::shared().state(), before);
  ScopedBluetoothWorld next(before);
  auto delegate = std::make_shared<RecordingDelegate>(dispatch::Queue::main());
  auto manager = CentralManager::create(delegate);
  executor_.runUntilIdle();
  EXPECT_THAT(delegate->seen, ElementsAre(before));  // the earlier hold is gone
}

// With real threads: changes made on the test thread reach a manager on its own queue while
// another thread reads its state.
TEST(CentralManagerThreadedTest, DeliversChangesAcrossThreads) {
  ScopedBluetoothWorld bluetooth(ManagerState::poweredOff);
  struct Delegate : CentralManagerDelegate {
    void centralManagerDidUpdateState(CentralManager& central) override {
      // The test thread reads `seen` under the same mutex, so appends and reads do not overlap.
      std::lock_guard lock(mutex);
      seen.push_back(central.state());
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ManagerState> seen;
  };
  auto delegate = std::make_shared<Delegate>();
  auto manager = CentralManager::create(delegate, dispatch::Queue("com.corvana.test.ble.threaded"));
  bluetooth.setState(ManagerState::poweredOn);
  bluetooth.setState(ManagerState::poweredOff);
  // With the first announcement that makes four callbacks, all waited for below.
  bluetooth.setState(ManagerState::poweredOn);
  // Reads the state from another thread while changes arrive; copying the shared_ptr keeps the
  // manager alive while that job runs.
  dispatch::Queue::global().async([manager] { (void)manager->state(); });

  std::unique_lock lock(delegate->mutex);
  // The predicate is checked under the lock, so no notify sent before the wait starts is missed.
  ASSERT_TRUE(delegate->changed.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return delegate->seen.size() == 4; }));
  EXPECT_THAT(delegate->seen, ElementsAre(ManagerState::poweredOff, ManagerState::poweredOn,
                                          ManagerState::poweredOff, ManagerState::poweredOn));
}

}  // namespace
}  // namespace platform::bluetooth
