/*
 * The base provider hands the runtime every factory registered with ModuleRegistry.
 */
#include "platform/jsruntime/AppDependencyProvider.h"

#include "platform/jsruntime/ModuleRegistry.h"

namespace platform::jsruntime {

std::vector<ModuleFactory> AppDependencyProvider::moduleFactories() const {
  return ModuleRegistry::factories();
}

}  // namespace platform::jsruntime
