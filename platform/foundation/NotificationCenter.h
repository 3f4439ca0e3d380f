#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::foundation {

// The app's lifecycle notifications, posted by the application main loop.
inline constexpr const char* kDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";

// Delivers named notifications to the observers registered for that name, in process.
//
//   auto& center = NotificationCenter::defaultCenter();
//   auto token = center.addObserver(kDidEnterBackgroundNotification, [] { ... });
//   center.post(kDidEnterBackgroundNotification);
//   center.removeObserver(token);
//
// Thread-safe: any thread may add, remove and post. Callbacks run synchronously on the posting
// thread, inside post(), in the order the observers were added, and no lock is held while they
// run, so a callback may itself add, remove or post. An observer added during a post is not called
// by that post.
//
// Removal: once removeObserver(token) has returned, no post that starts afterwards calls the
// callback, and neither does the rest of a post running on the same thread (an observer may remove
// itself or another from inside a callback). A post already under way on another thread may still
// call it, or be running it, after removeObserver returns; removeObserver does not wait for it, so
// that it can never deadlock against a callback. An observer whose callback touches state that
// dies with it must guard that state (for example with a std::weak_ptr) if other threads post.
class NotificationCenter {
 public:
  using Callback = std::function<void()>;
  // Identifies one registration; 0 is never issued.
  using ObserverToken = std::uint64_t;

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process's centre, on which the app's lifecycle notifications are posted. Lives until exit.
  static NotificationCenter& defaultCenter();

  // Registers `callback` for notifications named `name` and returns the token that removes it.
  ObserverToken addObserver(std::string name, Callback callback);

  // Unregisters the observer of `token`; an unknown or already removed token does nothing.
  void removeObserver(ObserverToken token);

  // Calls every observer of `name`, on this thread, before returning.
  void post(const std::string& name);

 private:
  struct Observer;

  std::mutex mutex_;
  ObserverToken nextToken_ = 1;                                   // guarded by mutex_
  std::map<ObserverToken, std::shared_ptr<Observer>> observers_;  // guarded by mutex_
};

}  // namespace platform::foundation
