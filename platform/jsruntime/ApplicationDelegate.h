#pragma once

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
};

}  // namespace platform::jsruntime
