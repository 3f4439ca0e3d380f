/*
 * The base delegate passes the launch on to the subscriber manager, and answers termination by
 * queuing the completion on the main queue rather than calling it directly.
 */
#include "platform/jsruntime/ApplicationDelegate.h"

#include <utility>

#include "platform/dispatch/Queue.h"
#include "platform/jsruntime/AppDelegateSubscriber.h"

namespace platform::jsruntime {

bool ApplicationDelegate::didFinishLaunchingWithOptions(const LaunchOptions& launchOptions) {
  return AppDelegateSubscriberManager::didFinishLaunchingWithOptions(launchOptions);
}

void ApplicationDelegate::applicationWillTerminate(std::function<void()> completion) {
  dispatch::Queue::main().async(std::move(completion));
}

}  // namespace platform::jsruntime
