#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <utility>
#include <vector>

namespace platform::foundation {

struct NotificationCenter::Observer {
  std::string name;
  Callback callback;
  // Set by removeObserver; a post checks it right before each call, so removal also stops the
  // rest of a post in progress.
  std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may be removed, or notifications posted, during static destruction.
  static NotificationCenter* center = new NotificationCenter();
  return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name,
                                                                  Callback callback) {
  auto observer = std::make_shared<Observer>();
  observer->name = std::move(name);
  observer->callback = std::move(callback);
  std::lock_guard lock(mutex_);
  ObserverToken token = nextToken_++;
  observers_.emplace(token, std::move(observer));
  return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
  std::shared_ptr<Observer> observer;
  {
    std::lock_guard lock(mutex_);
    auto it = observers_.find(token);
    if (it == observers_.end()) return;
    observer = std::move(it->second);
    observers_.erase(it);
  }
  observer->removed.store(true);
}

void NotificationCenter::post(const std::string& name) {
  // Callbacks run outside the lock, on copies kept alive by shared_ptr, so that a callback can call
  // back into the centre and a concurrent removal cannot free a callback while it runs.
  std::vector<std::shared_ptr<Observer>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, observer] : observers_) {
      if (observer->name == name) matching.push_back(observer);
    }
  }
  for (const auto& observer : matching) {
    if (!observer->removed.load()) observer->callback();
  }
}

}  // namespace platform::foundation
