#include "platform/jsruntime/ApplicationDelegate.h"

#include "platform/jsruntime/AppDelegateSubscriber.h"

namespace platform::jsruntime {

bool ApplicationDelegate::didFinishLaunchingWithOptions(const LaunchOptions& launchOptions) {
  return AppDelegateSubscriberManager::didFinishLaunchingWithOptions(launchOptions);
}

}  // namespace platform::jsruntime
