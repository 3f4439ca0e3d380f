#pragma once

#include <memory>
#include <string>

#include "platform/jsruntime/RuntimeFactory.h"
#include "platform/jsruntime/Window.h"

namespace platform::jsruntime {

// What an application delegate offers applicationMain() so that it can start the runtime after
// the launch: a window slot, the runtime factory made at launch, and the name of the JavaScript
// application to run. Called on the main queue.
class RuntimeFactoryProvider {
 public:
  virtual ~RuntimeFactoryProvider() = default;

  virtual std::shared_ptr<Window> window() const = 0;
  virtual void setWindow(std::shared_ptr<Window> window) = 0;
  virtual std::shared_ptr<RuntimeFactory> runtimeFactory() const = 0;
  virtual std::string moduleName() const = 0;
};

}  // namespace platform::jsruntime
