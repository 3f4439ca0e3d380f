/*
 * Tests MatterBLEPermissions, which answers through a completion whether Bluetooth is usable,
 * judged by the state its central manager reports. A ScopedBluetoothWorld sets the simulated radio
 * state. A DeterministicExecutor runs queued callbacks only when runUntilIdle is called, so each
 * test can tell what happened during checkBLEPermissions from what the later state callback did.
 * Log lines are compared in full after loggedLines strips the shared prefix, and linesSince keeps
 * only the lines added after a count taken earlier.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commissioning/MatterBLEPermissions.h"
#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/log/testing/CaptureSink.h"
#include "tests/commissioning/LogLines.h"

namespace corvana {
namespace {

using platform::bluetooth::ManagerState;
using platform::bluetooth::ScopedBluetoothWorld;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Records the answers a check gives, and whether each came on the main queue.
struct Answers {
  // Every value the completion received, in order; an empty vector means the check is still
  // waiting.
  std::vector<bool> values;
  // Becomes false for good once any answer arrives off the main thread.
  bool allOnMain = true;

  MatterBLEPermissions::Completion completion() {
    // Captures this, so the Answers object must outlive every check it is handed to.
    return [this](bool usable) {
      values.push_back(usable);
      allOnMain = allOnMain && platform::dispatch::isMainThread();
    };
  }
};

class MatterBLEPermissionsTest : public ::testing::Test {
 protected:
  // Makes the permissions object and lets its manager learn the radio's state, as a second
  // check finds it.
  std::shared_ptr<MatterBLEPermissions> settledPermissions() {
    // A first check with a throwaway completion creates the manager, and running the executor
    // delivers its state callback, so a later check finds the state already known.
    auto permissions = MatterBLEPermissions::create();
    permissions->checkBLEPermissions([](bool) {});
    executor_.runUntilIdle();
    return permissions;
  }

  std::vector<std::string> linesSince(std::size_t first) const {
    auto lines = testing::loggedLines(log_);
    // first must not exceed the current number of lines.
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(first),
                                    lines.end());
  }

  // Holds queued work until the test runs it, so state callbacks arrive only at runUntilIdle.
  platform::dispatch::DeterministicExecutor executor_;
  platform::log::testing::CaptureSink log_;
};

TEST_F(MatterBLEPermissionsTest, FirstCheckWaitsForTheStateCallback) {
  ScopedBluetoothWorld bluetooth(ManagerState::poweredOn);
  auto permissions = MatterBLEPermissions::create();
  Answers answers;

  permissions->checkBLEPermissions(answers.completion());
  EXPECT_THAT(answers.values, IsEmpty()) << "a new manager does not know the state yet";
  // State 0 is what a new manager reports before the radio's state reaches it, so the check logs
  // that it is waiting.
  EXPECT_THAT(
      testing::loggedLines(log_),
      ElementsAre("🔵 BLE Connection Debug - Checking BLE permissions and state",
                  "🔵 BLE Connection Debug - Creating CBCentralManager for permission check",
                  "🔵 BLE Connection Debug - CBCentralManager state: 0",
                  "🔵 BLE Connection Debug - Waiting for Bluetooth state to be determined..."));

  const std::size_t before = testing::loggedLines(log_).size();
  // Delivers the state callback, which answers the waiting check with true on the main thread.
  executor_.runUntilIdle();
  EXPECT_THAT(answers.values, ElementsAre(true));
  EXPECT_TRUE(answers.allOnMain);
  EXPECT_THAT(linesSince(before),
              ElementsAre("🔵 BLE Connection Debug - CBCentralManager state updated: 5",
                          "✅ BLE Connection Debug - Bluetooth is powered on and ready"));
}

TEST_F(MatterBLEPermissionsTest, AnswersByStateDuringTheCallAndFromTheCallback) {
  struct Case {
    ManagerState state;
    bool usable;
    std::vector<std::string> duringCall;    // lines after the "state: N" line
    std::vector<std::string> fromCallback;  // lines after the "state updated: N" line
  };
  const Case cases[] = {
      {ManagerState::unsupported,
       false,
       {"❌ BLE Connection Debug - Bluetooth is unsupported on this device",
        "   - This device does not support Bluetooth Low Energy"},
       {"❌ BLE Connection Debug - Bluetooth is unsupported"}},
      {ManagerState::unauthorized,
       false,
       {"❌ BLE Connection Debug - Bluetooth is unauthorized",
        "   - User must grant permission in Settings > Privacy & Security > Bluetooth",
        "   - App needs Bluetooth permission to discover and connect to Matter devices"},
       {"❌ BLE Connection Debug - Bluetooth permission denied"}},
      {ManagerState::poweredOff,
       false,
       {"❌ BLE Connection Debug - Bluetooth is powered off",
        "   - Please enable Bluetooth in Settings",
        "   - Matter devices require BLE to be enabled for commissioning"},
       {"❌ BLE Connection Debug - Bluetooth is powered off"}},
      {ManagerState::poweredOn,
       true,
       {"✅ BLE Connection Debug - Bluetooth is powered on and ready",
        "   - BLE permissions: ✅ Granted", "   - BLE state: ✅ Ready for connections"},
       {"✅ BLE Connection Debug - Bluetooth is powered on and ready"}},
  };
  for (const Case& c : cases) {
    // The state's integer value, as the log lines print it.
    const std::string raw = std::to_string(static_cast<int>(c.state));
    SCOPED_TRACE(raw);
    ScopedBluetoothWorld bluetooth(c.state);

    // Known at the time of the call: answered during it.
    auto permissions = settledPermissions();
    Answers known;
    std::size_t before = testing::loggedLines(log_).size();
    // The settled manager already knows the state, so the answer arrives before
    // checkBLEPermissions returns.
    permissions->checkBLEPermissions(known.completion());
    EXPECT_THAT(known.values, ElementsAre(c.usable));
    std::vector<std::string> expected = {
        "🔵 BLE Connection Debug - Checking BLE permissions and state",
        "🔵 BLE Connection Debug - CBCentralManager state: " + raw};
    expected.insert(expected.end(), c.duringCall.begin(), c.duringCall.end());
    EXPECT_THAT(linesSince(before), ElementsAreArray(expected));

    // Learnt from the callback: the shorter lines.
    auto fresh = MatterBLEPermissions::create();
    Answers waited;
    fresh->checkBLEPermissions(waited.completion());
    // Counted after the call, so only the callback's lines are compared.
    before = testing::loggedLines(log_).size();
    executor_.runUntilIdle();
    EXPECT_THAT(waited.values, ElementsAre(c.usable));
    expected = {"🔵 BLE Connection Debug - CBCentralManager state updated: " + raw};
    expected.insert(expected.end(), c.fromCallback.begin(), c.fromCallback.end());
    EXPECT_THAT(linesSince(before), ElementsAreArray(expected));
  }
}

TEST_F(MatterBLEPermissionsTest, StatesThatAreNotFinalKeepTheCheckWaiting) {
  // Resetting is not final, so even a settled manager leaves the check unanswered.
  ScopedBluetoothWorld bluetooth(ManagerState::resetting);
  auto permissions = settledPermissions();
  Answers answers;
  permissions->checkBLEPermissions(answers.completion());
  EXPECT_THAT(answers.values, IsEmpty());

  std::size_t before = testing::loggedLines(log_).size();
  // A value the check logs as an unknown state, at warning level, while it keeps waiting.
  bluetooth.setState(ManagerState{7});
  executor_.runUntilIdle();
  EXPECT_THAT(answers.values, IsEmpty());
  EXPECT_THAT(linesSince(before),
              ElementsAre("🔵 BLE Connection Debug - CBCentralManager state updated: 7",
                          "🔵 BLE Connection Debug - Unknown Bluetooth state: 7"));
  const auto entries = log_.entries();
  EXPECT_NE(entries.back().message.find("🟡"), std::string::npos) << "logged as a warning";

  // Unknown keeps the check waiting too.
  bluetooth.setState(ManagerState::unknown);
  executor_.runUntilIdle();
  EXPECT_THAT(answers.values, IsEmpty());

  // Powered off is final, so the completion kept since the check is answered with false.
  bluetooth.setState(ManagerState::poweredOff);
  executor_.runUntilIdle();
  EXPECT_THAT(answers.values, ElementsAre(false));
}

TEST_F(MatterBLEPermissionsTest, ANewCheckDropsTheOneStillWaiting) {
  ScopedBluetoothWorld bluetooth(ManagerState::poweredOn);
  auto permissions = MatterBLEPermissions::create();
  Answers first;
  Answers second;
  permissions->checkBLEPermissions(first.completion());
  // The second check replaces the first one's completion before any state arrives, so only the
  // second is answered.
  permissions->checkBLEPermissions(second.completion());
  executor_.runUntilIdle();
  EXPECT_THAT(first.values, IsEmpty());
  EXPECT_THAT(second.values, ElementsAre(true));
}

TEST_F(MatterBLEPermissionsTest, ACallbackWithNoCheckWaitingOnlyLogsTheState) {
  ScopedBluetoothWorld bluetooth(ManagerState::poweredOn);
  auto permissions = settledPermissions();
  const std::size_t before = testing::loggedLines(log_).size();
  // With no check waiting, the update from powered on to powered off (printed as 4) logs only the
  // state line and answers nothing.
  bluetooth.setState(ManagerState::poweredOff);
  executor_.runUntilIdle();
  EXPECT_THAT(linesSince(before),
              ElementsAre("🔵 BLE Connection Debug - CBCentralManager state updated: 4"));
}

}  // namespace
}  // namespace corvana
