#pragma once

#include <vector>

#include "platform/jsruntime/Module.h"

namespace platform::jsruntime {

// Gives a runtime the native modules it hosts. The base gives those registered with
// ModuleRegistry; a test may derive to give others. Called on the main queue.
class AppDependencyProvider {
 public:
  virtual ~AppDependencyProvider() = default;

  virtual std::vector<ModuleFactory> moduleFactories() const;
};

}  // namespace platform::jsruntime
