#include "platform/jsruntime/ApplicationMain.h"

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/Queue.h"
#include "platform/jsruntime/RuntimeFactoryProvider.h"
#include "platform/log/Logger.h"

namespace platform::jsruntime {
namespace {

void launch(ApplicationDelegate& delegate) {
  // The delegate's answer only matters to launches that open something, which this one never is.
  (void)delegate.didFinishLaunchingWithOptions({});
  auto* provider = dynamic_cast<RuntimeFactoryProvider*>(&delegate);
  if (provider == nullptr) return;
  auto window = std::make_shared<Window>();
  provider->setWindow(window);
  std::shared_ptr<RuntimeFactory> factory = provider->runtimeFactory();
  if (!factory) {
    static const platform::log::Logger logger("com.corvana.jsruntime", "Runtime");
    logger.log(platform::log::LogType::Error, "The application made no runtime factory");
    platform::dispatch::Executor::current().stopMainLoop(1);
    return;
  }
  // A failure has been logged and has ended the main loop.
  (void)factory->startRuntime(provider->moduleName(), *window, {});
}

}  // namespace

int applicationMain(int, char**, const ApplicationDelegateFactory& makeDelegate) {
  std::unique_ptr<ApplicationDelegate> delegate = makeDelegate();
  platform::dispatch::Queue::main().async([delegate = delegate.get()] { launch(*delegate); });
  const int status = platform::dispatch::Executor::current().runMainLoop();
  delegate.reset();
  return status;
}

}  // namespace platform::jsruntime
