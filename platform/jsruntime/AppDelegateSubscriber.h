#pragma once

#include <memory>

#include "platform/jsruntime/LaunchOptions.h"

namespace platform::jsruntime {

// Something that wants to hear the application's events through the app-delegate base
// (ApplicationDelegate) without being the delegate. Register it with
// AppDelegateSubscriberManager. Called on the main queue.
class AppDelegateSubscriber {
 public:
  virtual ~AppDelegateSubscriber() = default;

  // The launch has finished. Returns whether the subscriber could handle it; true by default.
  virtual bool didFinishLaunchingWithOptions(const LaunchOptions& launchOptions);
};

// The process-wide list of app-delegate subscribers, and the forwarding of events to them.
// Thread-safe.
class AppDelegateSubscriberManager {
 public:
  AppDelegateSubscriberManager() = delete;

  // Adds `subscriber`, which is kept for the life of the process.
  static void add(std::shared_ptr<AppDelegateSubscriber> subscriber);

  // Forwards the launch to every subscriber in the order they were added. Returns true when
  // every one answered true (so also when there is none).
  static bool didFinishLaunchingWithOptions(const LaunchOptions& launchOptions);
};

}  // namespace platform::jsruntime
