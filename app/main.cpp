#include <memory>

#include "app/AppDelegate.h"
#include "commissioning/MatterCommissionerModule.h"
#include "network/ControllerDiscoveryModule.h"
#include "network/HubNetworkModule.h"
#include "network/SetupWifiModule.h"
#include "platform/jsruntime/ApplicationMain.h"
#include "platform/jsruntime/ModuleRegistry.h"

int main(int argc, char** argv) {
  // The native modules every runtime of the app gets, registered before the application starts.
  platform::jsruntime::ModuleRegistry::add(
      [] { return std::make_shared<corvana::MatterCommissionerModule>(); });
  platform::jsruntime::ModuleRegistry::add(
      [] { return std::make_shared<corvana::ControllerDiscoveryModule>(); });
  platform::jsruntime::ModuleRegistry::add(
      [] { return std::make_shared<corvana::HubNetworkModule>(); });
  platform::jsruntime::ModuleRegistry::add(
      [] { return std::make_shared<corvana::SetupWifiModule>(); });
  return platform::jsruntime::applicationMain(
      argc, argv, [] { return std::make_unique<corvana::AppDelegate>(); });
}
