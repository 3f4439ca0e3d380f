/*
 * Decides whether Bluetooth LE can be used, from the central manager's state. checkBLEPermissions
 * creates the manager once under the lock, stores the completion, and answers at once when the
 * state is definite. Otherwise centralManagerDidUpdateState answers when a definite state arrives.
 * Both paths share answerFor for logging and for the answer. Both take the completion through
 * takeCompletion, which swaps it out under the lock so only one path can call it.
 */
#include "commissioning/MatterBLEPermissions.h"

#include <optional>
#include <string>
#include <utility>

#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::bluetooth::CentralManager;
using platform::bluetooth::ManagerState;

// Logs the state's raw integer value, not a name.
std::string stateText(ManagerState state) {
  return std::to_string(platform::bluetooth::rawValue(state));
}

}  // namespace

std::shared_ptr<MatterBLEPermissions> MatterBLEPermissions::create() {
  // Uses new because the constructor is private. Since create is the only way to get an instance,
  // every instance is owned by a shared_ptr, which weak_from_this needs.
  return std::shared_ptr<MatterBLEPermissions>(new MatterBLEPermissions());
}

void MatterBLEPermissions::checkBLEPermissions(Completion completion) {
  MatterLogger::info("🔵 BLE Connection Debug - Checking BLE permissions and state");
  std::shared_ptr<CentralManager> manager;
  {
    std::lock_guard lock(mutex_);
    if (!centralManager_) {
      MatterLogger::info("🔵 BLE Connection Debug - Creating CBCentralManager for permission check");
      centralManager_ = CentralManager::create(weak_from_this());
    }
    manager = centralManager_;
    // A check still waiting is dropped: its caller has been superseded.
    permissionCheckCompletion_ = std::move(completion);
  }
  // A failed creation answers false at once. centralManager_ stays empty, so the next check tries
  // again.
  if (!manager) {
    MatterLogger::error("❌ BLE Connection Debug - Failed to create CBCentralManager");
    if (auto waiting = takeCompletion()) waiting(false);
    return;
  }
  // The state is read after the lock is released. A state callback arriving in between may answer
  // first, and then takeCompletion here finds nothing.
  const ManagerState state = manager->state();
  MatterLogger::info("🔵 BLE Connection Debug - CBCentralManager state: " + stateText(state));
  if (auto answer = answerFor(state, /*duringCheck=*/true)) {
    if (auto waiting = takeCompletion()) waiting(*answer);
  }
}

void MatterBLEPermissions::centralManagerDidUpdateState(CentralManager& central) {
  const ManagerState state = central.state();
  MatterLogger::info("🔵 BLE Connection Debug - CBCentralManager state updated: " +
                     stateText(state));
  {
    std::lock_guard lock(mutex_);
    // With no check waiting, a state change is only logged.
    if (!permissionCheckCompletion_) return;
  }
  // An unknown or resetting state leaves the completion stored for a later callback.
  if (auto answer = answerFor(state, /*duringCheck=*/false)) {
    if (auto waiting = takeCompletion()) waiting(*answer);
  }
}

std::optional<bool> MatterBLEPermissions::answerFor(ManagerState state, bool duringCheck) {
  switch (state) {
    case ManagerState::unknown:
    case ManagerState::resetting:
      if (duringCheck) {
        MatterLogger::info(
            "🔵 BLE Connection Debug - Waiting for Bluetooth state to be determined...");
      }
      return std::nullopt;
    case ManagerState::unsupported:
      if (duringCheck) {
        MatterLogger::error("❌ BLE Connection Debug - Bluetooth is unsupported on this device");
        MatterLogger::error("   - This device does not support Bluetooth Low Energy");
      } else {
        MatterLogger::error("❌ BLE Connection Debug - Bluetooth is unsupported");
      }
      return false;
    case ManagerState::unauthorized:
      if (duringCheck) {
        MatterLogger::error("❌ BLE Connection Debug - Bluetooth is unauthorized");
        MatterLogger::error(
            "   - User must grant permission in Settings > Privacy & Security > Bluetooth");
        MatterLogger::error(
            "   - App needs Bluetooth permission to discover and connect to Matter devices");
      } else {
        MatterLogger::error("❌ BLE Connection Debug - Bluetooth permission denied");
      }
      return false;
    case ManagerState::poweredOff:
      MatterLogger::error("❌ BLE Connection Debug - Bluetooth is powered off");
      if (duringCheck) {
        MatterLogger::error("   - Please enable Bluetooth in Settings");
        MatterLogger::error("   - Matter devices require BLE to be enabled for commissioning");
      }
      return false;
    case ManagerState::poweredOn:
      MatterLogger::info("✅ BLE Connection Debug - Bluetooth is powered on and ready");
      if (duringCheck) {
        MatterLogger::info("   - BLE permissions: ✅ Granted");
        MatterLogger::info("   - BLE state: ✅ Ready for connections");
      }
      return true;
  }
  // Reached only for a value outside the listed enumerators. It is treated as undetermined, so the
  // check keeps waiting.
  MatterLogger::warning("🔵 BLE Connection Debug - Unknown Bluetooth state: " + stateText(state));
  return std::nullopt;
}

MatterBLEPermissions::Completion MatterBLEPermissions::takeCompletion() {
  std::lock_guard lock(mutex_);
  // Leaves nullptr behind, so a second take gets an empty completion and no check is answered
  // twice.
  return std::exchange(permissionCheckCompletion_, nullptr);
}

}  // namespace corvana
