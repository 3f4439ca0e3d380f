/*
 * Routes a module's events to the outlet its host installed: sendEvent delivers at once on the
 * main thread or posts the event to the main queue, and deliver sends only while the outlet still
 * exists.
 */
#include "platform/jsruntime/Module.h"

#include <utility>

#include "platform/dispatch/Queue.h"

namespace platform::jsruntime {

void Module::sendEvent(const std::string& name, nlohmann::json body) {
  if (platform::dispatch::isMainThread()) {
    deliver(name, std::move(body));
    return;
  }
  // The weak reference drops events sent by work that outlives the module.
  platform::dispatch::Queue::main().async(
      [weak = weak_from_this(), name, body = std::move(body)]() mutable {
        if (auto self = weak.lock()) self->deliver(name, std::move(body));
      });
}

void Module::setEventOutlet(std::weak_ptr<EventOutlet> outlet) {
  std::lock_guard lock(mutex_);
  outlet_ = std::move(outlet);
}

void Module::deliver(const std::string& name, nlohmann::json body) {
  std::shared_ptr<EventOutlet> outlet;
  {
    std::lock_guard lock(mutex_);
    // The lock covers only taking the strong reference; send() runs unlocked, so the host's
    // setEventOutlet never waits on a send in progress.
    outlet = outlet_.lock();
  }
  if (outlet) outlet->send(name, std::move(body));
}

}  // namespace platform::jsruntime
