#include <cstdio>
#include <memory>

#include "app/AppDelegate.h"
#include "commissioning/MatterCommissionerModule.h"
#include "network/ControllerDiscoveryModule.h"
#include "network/HubNetworkModule.h"
#include "network/SetupWifiModule.h"
#include "platform/foundation/Locations.h"
#include "platform/jsruntime/ApplicationMain.h"
#include "platform/jsruntime/ModuleRegistry.h"

int main(int argc, char** argv) {
  // Keys and credentials would otherwise land relative to the working directory.
  if (!platform::foundation::hasHomeLocation()) {
    std::fputs(
        "CorvanaHub cannot start: there is no place for its keys and credentials. Set HOME to an "
        "absolute path, or set XDG_DATA_HOME or CORVANA_HOME.\n",
        stderr);
    return 1;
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
  return platform::jsruntime::applicationMain(
      argc, argv, [] { return std::make_unique<corvana::AppDelegate>(); });
}
