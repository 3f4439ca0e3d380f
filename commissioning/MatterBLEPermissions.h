#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/bluetooth/CentralManager.h"

namespace corvana {

// Tells whether Bluetooth LE is usable for a direct commissioning: powered on and permitted for
// the app. The commissioner makes one on first use and keeps it.
//
//   permissions->checkBLEPermissions([](bool usable) { ... });
//
// The first check makes the central manager (on the main queue) and keeps it. When the manager's
// state is already definite the answer comes during the call, on the caller's queue; otherwise
// the check waits for the manager's state callback and answers on the main queue. The wait has no
// time-out of its own. Only one check waits at a time: a new check drops the completion of the
// one still waiting, without calling it (the commissioner never runs two commissionings at once).
//
// Thread-safe: the manager and the waiting completion are guarded, and completions are called
// without the lock held. Owned through a shared_ptr; the manager holds it weakly as its delegate.
class MatterBLEPermissions : public platform::bluetooth::CentralManagerDelegate,
                             public std::enable_shared_from_this<MatterBLEPermissions> {
 public:
  using Completion = std::function<void(bool usable)>;

  static std::shared_ptr<MatterBLEPermissions> create();

  // Answers `completion` with true when Bluetooth is powered on, false when it is unsupported,
  // unauthorized or powered off.
  void checkBLEPermissions(Completion completion);

  void centralManagerDidUpdateState(platform::bluetooth::CentralManager& central) override;

 private:
  MatterBLEPermissions() = default;

  // Logs the state's lines and returns the answer it gives, or nothing while the state is not
  // definite. `duringCheck` picks the fuller lines logged when the state is known at once.
  static std::optional<bool> answerFor(platform::bluetooth::ManagerState state, bool duringCheck);
  // Takes the waiting completion, when there is one.
  Completion takeCompletion();

  std::mutex mutex_;
  std::shared_ptr<platform::bluetooth::CentralManager> centralManager_;  // guarded by mutex_
  Completion permissionCheckCompletion_;                                 // guarded by mutex_
};

}  // namespace corvana
