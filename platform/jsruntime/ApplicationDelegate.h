#pragma once

#include <functional>

#include "platform/jsruntime/LaunchOptions.h"

namespace platform::jsruntime {

// The base of the application's delegate, which applicationMain() makes and tells about the
// application's life. The base forwards each event to the registered app-delegate subscribers
// (AppDelegateSubscriberManager); a delegate that overrides an event calls the base to keep
// them informed. Called on the main queue.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;

  // The launch has finished. Returns the subscribers' answer.
  virtual bool didFinishLaunchingWithOptions(const LaunchOptions& launchOptions);

  // The application's runtime has ended, and the application ends once `completion` has been
  // called: until then its modules are still there and the main loop runs, so that work the
  // application must not cut short can finish. Call `completion` exactly once, from any queue.
  // The base calls it at once (queued on the main queue).
  virtual void applicationWillTerminate(std::function<void()> completion);
};

}  // namespace platform::jsruntime
