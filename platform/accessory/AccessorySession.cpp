#include "platform/accessory/AccessorySession.h"

#include <utility>

#include "platform/accessory/AccessoryErrors.h"
#include "platform/accessory/AccessoryWorld.h"

namespace platform::accessory {

std::shared_ptr<AccessorySession> AccessorySession::create() {
  return std::shared_ptr<AccessorySession>(new AccessorySession());
}

AccessorySession::~AccessorySession() = default;

void AccessorySession::activate(dispatch::Queue queue, EventHandler handler) {
  {
    std::lock_guard lock(mutex_);
    if (queue_) return;
    queue_ = std::move(queue);
    handler_ = std::move(handler);
  }
  AccessoryWorld::shared().attach(shared_from_this());
  report({AccessoryEventType::activated, std::nullopt});
}

std::vector<Accessory> AccessorySession::accessories() const {
  if (!isActive()) return {};
  return AccessoryWorld::shared().accessories();
}

void AccessorySession::showPicker(std::vector<PickerDisplayItem> items,
                                  PickerCompletion completion) {
  if (!isActive()) {
    complete(std::move(completion),
             Error::withDescription(kAccessoryErrorDomain, kAccessoryInvalidated,
                                    "The accessory session is not active."));
    return;
  }
  AccessoryWorld::shared().showPicker(shared_from_this(), std::move(items), std::move(completion));
}

void AccessorySession::invalidate() { report({AccessoryEventType::invalidated, std::nullopt}); }

bool AccessorySession::isActive() const {
  std::lock_guard lock(mutex_);
  return queue_ && !ended_;
}

void AccessorySession::report(AccessoryEvent event) {
  std::lock_guard lock(mutex_);
  // Nothing follows `invalidated`, and a session that was never activated has nobody to tell.
  if (!queue_ || ended_) return;
  if (event.eventType == AccessoryEventType::invalidated) ended_ = true;
  // Queued under the lock, so that events reported from different threads keep their order.
  queue_->async([weak = weak_from_this(), event = std::move(event)] {
    auto self = weak.lock();
    if (!self) return;
    EventHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      handler = self->handler_;
    }
    if (handler) handler(event);
  });
}

void AccessorySession::complete(PickerCompletion completion, std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  // A session that was never activated has no queue of its own: the main queue is where the
  // platform answers then.
  const dispatch::Queue queue = queue_ ? *queue_ : dispatch::Queue::main();
  queue.async(
      [weak = weak_from_this(), completion = std::move(completion), error = std::move(error)] {
        if (weak.lock() && completion) completion(error);
      });
}

}  // namespace platform::accessory
