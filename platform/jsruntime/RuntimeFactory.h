#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/jsruntime/LaunchOptions.h"
#include "platform/jsruntime/RuntimeFactoryDelegate.h"
#include "platform/jsruntime/Window.h"

namespace platform::jsruntime {

// Starts the application's JavaScript runtime, as its delegate directs. The application lives as
// long as that runtime: when the runtime's process ends, the main loop ends with its status.
// Lives on the main queue.
class RuntimeFactory {
 public:
  explicit RuntimeFactory(std::shared_ptr<RuntimeFactoryDelegate> delegate);

  const std::shared_ptr<RuntimeFactoryDelegate>& delegate() const { return delegate_; }

  // Makes a runtime instance with the delegate's modules and the script server's bundle address
  // (ScriptServerSettings) when one is set, asks the delegate for its script, starts it and puts
  // it in `window`. When there is no script (kNoScriptSource) or the runtime cannot start
  // (kRuntimeUnavailable), logs it, ends the main loop with status 1 and returns the error.
  [[nodiscard]] std::expected<void, platform::Error> startRuntime(const std::string& moduleName,
                                                                  Window& window,
                                                                  const LaunchOptions& options);

 private:
  std::shared_ptr<RuntimeFactoryDelegate> delegate_;
};

}  // namespace platform::jsruntime
