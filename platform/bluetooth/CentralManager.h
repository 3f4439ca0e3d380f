#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/dispatch/Queue.h"

namespace platform::bluetooth {

// What a central manager knows of the machine's Bluetooth, with the platform's raw values. Other
// raw values can reach a delegate too (`ManagerState{7}`); callers must treat them as not final.
enum class ManagerState : std::int64_t {
  unknown = 0,
  resetting = 1,
  unsupported = 2,
  unauthorized = 3,
  poweredOff = 4,
  poweredOn = 5,
};

constexpr std::int64_t rawValue(ManagerState state) { return std::to_underlying(state); }

class CentralManager;

// Told of a central manager's state: once after the manager is made, then on every change.
class CentralManagerDelegate {
 public:
  virtual ~CentralManagerDelegate() = default;
  // Runs on the manager's queue; `central.state()` is the new state.
  virtual void centralManagerDidUpdateState(CentralManager& central) = 0;
};

// The app's view of the Bluetooth radio, standing in for the platform's central manager. Its
// state comes from the simulated world (Radio.h).
//
//   auto manager = CentralManager::create(delegate);  // the main queue
//   // manager->state() is unknown until the delegate's first callback has run.
//
// A new manager reads `unknown` until its first state callback, which is queued on its queue
// after create() returns (never inside it); each later change of the radio's state queues one
// more. The state a manager reports is the one its latest callback announced, so state() and
// the callbacks never disagree. state() may be read from any thread.
//
// The manager keeps its delegate weakly, as the platform does: a delegate that is gone is not
// called. Queued callbacks keep the manager weakly too: once its last owner has let go of it, no
// callback that has not started yet runs.
class CentralManager : public std::enable_shared_from_this<CentralManager> {
 public:
  // Makes a manager that reports to `delegate` on `queue`, the main queue when none is given.
  static std::shared_ptr<CentralManager> create(
      std::weak_ptr<CentralManagerDelegate> delegate,
      std::optional<dispatch::Queue> queue = std::nullopt);

  ~CentralManager();
  CentralManager(const CentralManager&) = delete;
  CentralManager& operator=(const CentralManager&) = delete;

  ManagerState state() const { return ManagerState{state_.load()}; }

 private:
  friend class Radio;

  CentralManager(std::weak_ptr<CentralManagerDelegate> delegate, dispatch::Queue queue);

  // Queues the callback announcing `state` on this manager's queue.
  void announce(ManagerState state);

  const std::weak_ptr<CentralManagerDelegate> delegate_;
  const dispatch::Queue queue_;
  std::atomic<std::int64_t> state_{rawValue(ManagerState::unknown)};
};

}  // namespace platform::bluetooth
