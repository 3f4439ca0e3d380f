/*
 * Keeps one flag, under a lock, that records that the app went to the background. Once start has
 * run, the background notification sets the flag and the foreground notification reports it to the
 * owner's handler. Only consumeBackgrounded clears it, so the foreground report leaves the flag
 * for the next controller preparation. The observers hold only a weak pointer, so a destroyed
 * tracker gets no calls, and its destructor removes their tokens.
 */
#include "controller/MatterControllerBackgroundTracker.h"

#include <string>
#include <utility>

#include "shared/MatterLogger.h"

namespace corvana {

using platform::foundation::NotificationCenter;

std::shared_ptr<MatterControllerBackgroundTracker> MatterControllerBackgroundTracker::shared() {
  // Never released: the observers and the controller's preparation use it until the process ends.
  static auto* instance = new std::shared_ptr<MatterControllerBackgroundTracker>(
      std::make_shared<MatterControllerBackgroundTracker>(NotificationCenter::defaultCenter()));
  return *instance;
}

MatterControllerBackgroundTracker::MatterControllerBackgroundTracker(NotificationCenter& center)
    : center_(center) {}

MatterControllerBackgroundTracker::~MatterControllerBackgroundTracker() {
  // The token list is empty until start has run, so a tracker that never started removes nothing.
  for (auto token : observers_) center_.removeObserver(token);
}

void MatterControllerBackgroundTracker::start() {
  {
    std::lock_guard lock(lock_);
    // started_ is set under the lock before any observer is added, so two start calls that race
    // still register only one pair.
    const bool wasStarted = started_;
    started_ = true;
    if (wasStarted) return;
  }
  // weak_from_this is empty unless a shared_ptr owns the tracker; without one, both observers
  // would lock to null and do nothing.
  std::weak_ptr<MatterControllerBackgroundTracker> weak = weak_from_this();
  auto background =
      center_.addObserver(platform::foundation::kDidEnterBackgroundNotification, [weak] {
        if (auto self = weak.lock()) self->markBackgrounded();
      });
  auto foreground =
      center_.addObserver(platform::foundation::kWillEnterForegroundNotification, [weak] {
        if (auto self = weak.lock()) self->returnedToForeground();
      });
  {
    std::lock_guard lock(lock_);
    observers_ = {background, foreground};
  }
  MatterLogger::info("[ControllerRefresh] background tracker active");
}

void MatterControllerBackgroundTracker::setForegroundHandler(ForegroundHandler handler) {
  std::lock_guard lock(lock_);
  foregroundHandler_ = std::move(handler);
}

bool MatterControllerBackgroundTracker::isBackgrounded() const {
  std::lock_guard lock(lock_);
  return backgrounded_;
}

bool MatterControllerBackgroundTracker::consumeBackgrounded() {
  std::lock_guard lock(lock_);
  const bool was = backgrounded_;
  backgrounded_ = false;
  return was;
}

void MatterControllerBackgroundTracker::markBackgrounded() {
  {
    std::lock_guard lock(lock_);
    backgrounded_ = true;
  }
  MatterLogger::info(
      "[ControllerRefresh] App entered background; the Matter controller is rebuilt when the app "
      "returns to the foreground");
}

void MatterControllerBackgroundTracker::returnedToForeground() {
  bool stale;
  {
    std::lock_guard lock(lock_);
    stale = backgrounded_;  // left set: the next preparation consumes it
  }
  // The handler is copied under the lock and run outside it, so it may call setForegroundHandler
  // or consumeBackgrounded without deadlocking.
  ForegroundHandler handler;
  {
    std::lock_guard lock(lock_);
    handler = foregroundHandler_;
  }
  if (handler) {
    handler(stale);
    return;
  }
  // With no handler set, the foreground report only logs, and the controller is kept.
  MatterLogger::info(std::string("[ControllerRefresh] foreground: controller=none stale=") +
                     (stale ? "true" : "false") + " decision=keep");
}

}  // namespace corvana
