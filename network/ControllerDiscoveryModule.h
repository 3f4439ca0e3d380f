#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "network/ControllerDiscovery.h"
#include "network/DiscoveredThreadBorderRouter.h"
#include "network/ThreadBorderRouterDiscovery.h"
#include "platform/jsruntime/Module.h"
#include "platform/jsruntime/ModuleDefinition.h"
#include "platform/jsruntime/Promise.h"

namespace corvana {

// The native module "ControllerDiscovery": JavaScript starts and stops the endless hub browse,
// reads the hub table, and browses Thread border routers for a given time. Hub reports leave as
// the events "controllerDiscovered", "controllerRemoved" and "discoveryError".
//
//   platform::jsruntime::ModuleRegistry::add(
//       [] { return std::make_shared<ControllerDiscoveryModule>(); });
//
// The create hook makes the hub discovery and its event emitter; the first border-router browse
// makes the border-router browse object, which later browses reuse (its table carries over). The
// destroy hook drops both, stopping them on the main queue. The only rejection is
// "DISCOVERY_ERROR" / "Discovery not initialized" of "startDiscovery" after the destroy hook;
// browse failures arrive as "discoveryError" events and every other call resolves.
//
// Must be owned by a shared_ptr (the module host does so). Function bodies run on the module
// host's method queue and hand their work to the main queue, where the discovery objects, the
// router snapshot and all events live.
class ControllerDiscoveryModule final : public platform::jsruntime::Module,
                                        public ThreadBorderRouterDiscoveryDelegate {
 public:
  static constexpr const char* kModuleName = "ControllerDiscovery";

  platform::jsruntime::ModuleDefinition definition() override;

  // The border-router listener: both called on the main queue.
  void didUpdateRouters(const std::vector<DiscoveredThreadBorderRouter>& routers) override;
  void didFail(const platform::Error& error) override;

 private:
  class EventEmitter;

  void onCreate();
  void onDestroy();
  void startDiscovery(const platform::jsruntime::Promise& promise);
  void stopDiscovery(const platform::jsruntime::Promise& promise);
  void getDiscoveredControllers(const platform::jsruntime::Promise& promise);
  void browseThreadBorderRouters(const platform::jsruntime::Arguments& arguments,
                                 const platform::jsruntime::Promise& promise);

  std::shared_ptr<ControllerDiscovery> discovery() const;

  mutable std::mutex mutex_;
  std::shared_ptr<ControllerDiscovery> discovery_;                            // guarded by mutex_
  std::shared_ptr<EventEmitter> eventEmitter_;                                // guarded by mutex_
  std::shared_ptr<ThreadBorderRouterDiscovery> threadBorderRouterDiscovery_;  // guarded by mutex_
  std::vector<DiscoveredThreadBorderRouter> threadBorderRouterSnapshot_;      // main queue only
};

}  // namespace corvana
