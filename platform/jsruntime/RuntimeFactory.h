#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/foundation/Error.h"
#include "platform/jsruntime/LaunchOptions.h"
#include "platform/jsruntime/RuntimeFactoryDelegate.h"
#include "platform/jsruntime/Window.h"

namespace platform::jsruntime {

// Starts the application's JavaScript runtime, as its delegate directs. The application lives as
// long as that runtime: when the runtime's process ends, the main loop ends with its status, once
// the will-end handler, when one is set, has let the runtime's modules go.
// Lives on the main queue.
class RuntimeFactory {
 public:
  // Told on the main queue that the runtime's process has ended; the modules are destroyed and
  // the main loop ends once it calls `endModules`, exactly once, from any queue.
  using WillEnd = std::function<void(std::function<void()> endModules)>;

  explicit RuntimeFactory(std::shared_ptr<RuntimeFactoryDelegate> delegate);

  const std::shared_ptr<RuntimeFactoryDelegate>& delegate() const { return delegate_; }

  // Sets the will-end handler of the runtimes started from now on. The application host sets it
  // to its delegate's applicationWillTerminate.
  void setWillEnd(WillEnd willEnd) { willEnd_ = std::move(willEnd); }

  // Makes a runtime instance with the delegate's modules and the script server's bundle address
  // (ScriptServerSettings) when one is set, asks the delegate for its script, starts it and puts
  // it in `window`. When there is no script (kNoScriptSource) or the runtime cannot start
  // (kRuntimeUnavailable), logs it, ends the main loop with status 1 and returns the error.
  [[nodiscard]] std::expected<void, platform::Error> startRuntime(const std::string& moduleName,
                                                                  Window& window,
                                                                  const LaunchOptions& options);

 private:
  std::shared_ptr<RuntimeFactoryDelegate> delegate_;
  WillEnd willEnd_;
};

}  // namespace platform::jsruntime
