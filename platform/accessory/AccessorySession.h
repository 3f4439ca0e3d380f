#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/accessory/Accessory.h"
#include "platform/accessory/AccessoryEvent.h"
#include "platform/accessory/PickerDisplayItem.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"

namespace platform::accessory {

// The app's link to the system's accessory setup: the accessories the user has let the app use,
// and the picker in which the user chooses a new one. Standing in for the platform's accessory
// session; what the picker finds and what the user does there come from the simulated world
// (AccessoryWorld.h).
//
//   auto session = AccessorySession::create();
//   session->activate(dispatch::Queue::main(), [](const AccessoryEvent& event) { ... });
//   // after the activated event:
//   session->showPicker({item}, [](std::optional<Error> error) { ... });
//
// Events and picker completions arrive on the queue given to activate(), in the order the
// session reports them, never inside the call that caused them. The first event is `activated`;
// after `invalidated` (the system ended the session) no event arrives and the session cannot be
// used again. Queued callbacks hold the session weakly: once its owner has let it go, none that
// has not started runs. The handler is kept while the session lives, so it must not own the
// session. Thread-safe.
class AccessorySession : public std::enable_shared_from_this<AccessorySession> {
 public:
  using EventHandler = std::function<void(const AccessoryEvent&)>;
  using PickerCompletion = std::function<void(std::optional<Error>)>;

  static std::shared_ptr<AccessorySession> create();

  ~AccessorySession();
  AccessorySession(const AccessorySession&) = delete;
  AccessorySession& operator=(const AccessorySession&) = delete;

  // Starts the session: `handler` receives every event on `queue`, beginning with `activated`.
  // A session is activated once: later calls change nothing and report nothing.
  void activate(dispatch::Queue queue, EventHandler handler);

  // Returns the accessories the user has let this app use, in the order they were added; empty
  // until the session is activated and after it has been invalidated.
  std::vector<Accessory> accessories() const;

  // Shows the picker with `items`. `completion` says whether it could be shown: an error of
  // kAccessoryErrorDomain when the session is not active (kAccessoryInvalidated) or a picker is
  // already on screen (kPickerAlreadyActive); then the events tell what the user did
  // (pickerDidPresent, accessoryAdded for a chosen accessory, pickerDidDismiss).
  void showPicker(std::vector<PickerDisplayItem> items, PickerCompletion completion);

  // Ends the session as the app would: `invalidated` is its last event.
  void invalidate();

 private:
  friend class AccessoryWorld;

  AccessorySession() = default;

  // Returns whether the session has been activated and not invalidated.
  bool isActive() const;
  // Queues `event` for the handler, unless the session has ended; `invalidated` ends it.
  void report(AccessoryEvent event);
  // Queues `completion` with `error` on the session's queue.
  void complete(PickerCompletion completion, std::optional<Error> error);

  mutable std::mutex mutex_;
  std::optional<dispatch::Queue> queue_;  // guarded by mutex_; set by activate()
  EventHandler handler_;                  // guarded by mutex_
  bool ended_ = false;                    // guarded by mutex_
};

}  // namespace platform::accessory
