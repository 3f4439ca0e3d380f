/*
 * Builds and launches the application's JavaScript runtime. The instance's options collect the
 * module factories from the delegate's dependency provider, the script server's bundle address and
 * the will-end handler; then the delegate is asked for a script, the instance starts it, and the
 * window takes ownership. Each failure is logged, ends the main loop with status 1 and is returned
 * to the caller.
 */
#include "platform/jsruntime/RuntimeFactory.h"

#include <utility>

#include "platform/dispatch/Executor.h"
#include "platform/jsruntime/Errors.h"
#include "platform/jsruntime/ScriptServerSettings.h"
#include "platform/log/Logger.h"

namespace platform::jsruntime {
namespace {

const platform::log::Logger& logger() {
  static const platform::log::Logger instance("com.corvana.jsruntime", "Runtime");
  return instance;
}

}  // namespace

RuntimeFactory::RuntimeFactory(std::shared_ptr<RuntimeFactoryDelegate> delegate)
    : delegate_(std::move(delegate)) {}

std::expected<void, platform::Error> RuntimeFactory::startRuntime(const std::string& moduleName,
                                                                  Window& window,
                                                                  const LaunchOptions&) {
  RuntimeInstance::Options options;
  if (delegate_ && delegate_->dependencyProvider()) {
    options.modules = delegate_->dependencyProvider()->moduleFactories();
  }
  options.bundleURL = ScriptServerSettings::bundleURL();
  options.willEnd = willEnd_;
  // Executor::current() is looked up when the runtime ends, not now, so the main loop ends with
  // the runtime's own exit status.
  options.onExit = [](int status) { platform::dispatch::Executor::current().stopMainLoop(status); };
  auto instance = std::make_unique<RuntimeInstance>(std::move(options));

  // Shared by both failure paths, so each one logs, stops the main loop and returns the same
  // error.
  auto fail = [](platform::Error error) -> std::expected<void, platform::Error> {
    logger().log(platform::log::LogType::Error, error.localizedDescription());
    platform::dispatch::Executor::current().stopMainLoop(1);
    return std::unexpected(std::move(error));
  };
  // The instance must exist first because the delegate may choose the script from it; without a
  // delegate there is no script.
  std::optional<std::string> source = delegate_ ? delegate_->sourceURL(*instance) : std::nullopt;
  if (!source) {
    return fail(platform::Error::withDescription(
        kErrorDomain, kNoScriptSource, "No script bundle to run for \"" + moduleName + "\""));
  }
  // On failure the unstarted instance is dropped here, so there is no process to kill.
  if (auto started = instance->start(*source); !started) return fail(std::move(started).error());
  logger().log(platform::log::LogType::Default, "Started \"" + moduleName + "\" from " + *source);
  // The window takes ownership only after a successful start.
  window.setRootRuntime(std::move(instance));
  return {};
}

}  // namespace platform::jsruntime
