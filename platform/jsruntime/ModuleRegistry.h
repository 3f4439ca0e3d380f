#pragma once

#include <vector>

#include "platform/jsruntime/Module.h"

namespace platform::jsruntime {

// The process-wide list of the app's native modules. The program registers each module type
// before it starts the application; every runtime then creates one of each (through the default
// AppDependencyProvider). Thread-safe.
//
//   ModuleRegistry::add([] { return std::make_shared<HubNetworkModule>(); });
class ModuleRegistry {
 public:
  ModuleRegistry() = delete;

  static void add(ModuleFactory factory);

  // Returns the registered factories, in the order they were added.
  static std::vector<ModuleFactory> factories();
};

}  // namespace platform::jsruntime
