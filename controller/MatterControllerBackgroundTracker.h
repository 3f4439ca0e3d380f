#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace corvana {

// Records, for the whole process, that the app has been in the background since the Matter
// controller was last prepared, and tells the controller's owner when the app comes back.
//
//   auto tracker = MatterControllerBackgroundTracker::shared();
//   tracker->start();                       // at launch; later calls do nothing
//   tracker->setForegroundHandler([](bool stale) { ... });
//   bool stale = tracker->consumeBackgrounded();  // at the next preparation
//
// Thread-safe: every field is read and written under one lock, and the foreground handler is
// called outside it. The observers run on the thread that posts the notifications (the main
// thread) and hold the tracker weakly; destroying a tracker removes them.
class MatterControllerBackgroundTracker
    : public std::enable_shared_from_this<MatterControllerBackgroundTracker> {
 public:
  using ForegroundHandler = std::function<void(bool backgrounded)>;

  // The process's tracker, observing the default notification centre: made on first use,
  // never released.
  static std::shared_ptr<MatterControllerBackgroundTracker> shared();

  // Makes a tracker that will observe `center`, which must outlive it.
  explicit MatterControllerBackgroundTracker(platform::foundation::NotificationCenter& center);
  ~MatterControllerBackgroundTracker();
  MatterControllerBackgroundTracker(const MatterControllerBackgroundTracker&) = delete;
  MatterControllerBackgroundTracker& operator=(const MatterControllerBackgroundTracker&) = delete;

  // Starts observing the app's background and foreground notifications, once per tracker.
  // Requires: the tracker is owned by a std::shared_ptr.
  void start();

  // Replaces the callback that the return to the foreground calls with the background flag.
  void setForegroundHandler(ForegroundHandler handler);

  // Returns whether the app has been in the background since the flag was last consumed.
  bool isBackgrounded() const;

  // Returns the background flag and clears it.
  bool consumeBackgrounded();

  // The observers' actions: the app entered the background, the app returned to the foreground.
  void markBackgrounded();
  void returnedToForeground();

 private:
  platform::foundation::NotificationCenter& center_;
  mutable std::mutex lock_;
  bool started_ = false;                 // guarded by lock_
  bool backgrounded_ = false;            // guarded by lock_
  ForegroundHandler foregroundHandler_;  // guarded by lock_
  std::vector<platform::foundation::NotificationCenter::ObserverToken> observers_;  // lock_
};

}  // namespace corvana
