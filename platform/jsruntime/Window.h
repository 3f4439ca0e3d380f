#pragma once

#include <memory>
#include <utility>

#include "platform/jsruntime/RuntimeInstance.h"

namespace platform::jsruntime {

// The application's window: what the runtime's screens are shown in. Here it holds the runtime
// started in it, which lives as long as the window. Lives on the main queue.
class Window {
 public:
  RuntimeInstance* rootRuntime() const { return rootRuntime_.get(); }
  void setRootRuntime(std::unique_ptr<RuntimeInstance> runtime) {
    rootRuntime_ = std::move(runtime);
  }

 private:
  std::unique_ptr<RuntimeInstance> rootRuntime_;
};

}  // namespace platform::jsruntime
