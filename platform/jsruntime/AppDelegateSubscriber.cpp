#include "platform/jsruntime/AppDelegateSubscriber.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform::jsruntime {
namespace {

struct Subscribers {
  std::mutex mutex;
  std::vector<std::shared_ptr<AppDelegateSubscriber>> list;  // guarded by mutex
};

Subscribers& subscribers() {
  static auto* instance = new Subscribers();  // never destroyed: used until the process exits
  return *instance;
}

}  // namespace

bool AppDelegateSubscriber::didFinishLaunchingWithOptions(const LaunchOptions&) { return true; }

void AppDelegateSubscriberManager::add(std::shared_ptr<AppDelegateSubscriber> subscriber) {
  std::lock_guard lock(subscribers().mutex);
  subscribers().list.push_back(std::move(subscriber));
}

bool AppDelegateSubscriberManager::didFinishLaunchingWithOptions(
    const LaunchOptions& launchOptions) {
  std::vector<std::shared_ptr<AppDelegateSubscriber>> list;
  {
    std::lock_guard lock(subscribers().mutex);
    list = subscribers().list;
  }
  bool answer = true;
  for (const auto& subscriber : list) {
    // Every subscriber hears the launch, whatever the ones before it answered.
    answer = subscriber->didFinishLaunchingWithOptions(launchOptions) && answer;
  }
  return answer;
}

}  // namespace platform::jsruntime
