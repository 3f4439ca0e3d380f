// corvana-hub-app: the program proper, which CorvanaHub becomes once it has started the runtime.
// Started directly, it starts its runtime itself.
#include <memory>

#include "app/AppDelegate.h"
#include "app/Startup.h"
#include "commissioning/MatterCommissionerModule.h"
#include "network/ControllerDiscoveryModule.h"
#include "network/HubNetworkModule.h"
#include "network/SetupWifiModule.h"
#include "platform/jsruntime/ApplicationMain.h"
#include "platform/jsruntime/ModuleRegistry.h"
#include "platform/jsruntime/RuntimeProcess.h"

int main(int argc, char** argv) {
  if (!corvana::hasPlaceForItsFiles()) return 1;
  if (argc > 1) {
    if (auto runtime = corvana::takeHandedOver(argv[1])) {
      platform::jsruntime::offerPreparedRuntimeProcess("node", *runtime);
      argv[1] = argv[0];
      --argc;
      ++argv;
    }
  }
  // The native modules every runtime of the app gets, registered before the application starts.
  platform::jsruntime::ModuleRegistry::add(
      [] { return std::make_shared<corvana::MatterCommissionerModule>(); });
  platform::jsruntime::ModuleRegistry::add(
      [] { return std::make_shared<corvana::ControllerDiscoveryModule>(); });
  platform::jsruntime::ModuleRegistry::add(
      [] { return std::make_shared<corvana::HubNetworkModule>(); });
  platform::jsruntime::ModuleRegistry::add(
      [] { return std::make_shared<corvana::SetupWifiModule>(); });
  const int status = platform::jsruntime::applicationMain(
      argc, argv, [] { return std::make_unique<corvana::AppDelegate>(); });
  // A runtime that was never started must not outlive the app.
  platform::jsruntime::discardPreparedRuntimeProcess();
  return status;
}
