#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/jsruntime/AppDependencyProvider.h"
#include "platform/jsruntime/RuntimeInstance.h"

namespace platform::jsruntime {

// Tells a RuntimeFactory what to run and with which modules. The app derives from it to say
// where its bundle is. Called on the main queue.
class RuntimeFactoryDelegate {
 public:
  virtual ~RuntimeFactoryDelegate() = default;

  // Returns the script to run in `instance` (a file path or an http address), or nothing. The
  // base has none.
  virtual std::optional<std::string> sourceURL(const RuntimeInstance& instance) const;

  // Returns where the app's own bundle is, or nothing. The base has none.
  virtual std::optional<std::string> bundleURL() const;

  // The provider of the runtime's native modules; without one, a runtime hosts none.
  const std::shared_ptr<AppDependencyProvider>& dependencyProvider() const {
    return dependencyProvider_;
  }
  void setDependencyProvider(std::shared_ptr<AppDependencyProvider> provider) {
    dependencyProvider_ = std::move(provider);
  }

 private:
  std::shared_ptr<AppDependencyProvider> dependencyProvider_;
};

}  // namespace platform::jsruntime
