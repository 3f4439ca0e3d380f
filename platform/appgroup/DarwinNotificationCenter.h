#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"

namespace platform::appgroup {

// One registration for a Darwin notification, made by DarwinNotificationCenter::addObserver.
//
// While it lives (and until remove()), each post of its name, from this process or another,
// runs its callback once on the queue given at registration. After remove() returns, or the
// object is destroyed, the callback never starts again; a callback that is running on another
// thread at that moment is waited for, so the caller may free what the callback uses. A callback
// may remove its own observer. Requires: remove() and the destructor are not called from a task
// that a running callback of this observer waits on (that would never finish).
//
// Movable, not copyable. Not thread-safe itself: one owner calls remove() or destroys it.
class DarwinNotificationObserver {
 public:
  struct State;

  DarwinNotificationObserver() = default;  // observes nothing
  explicit DarwinNotificationObserver(std::shared_ptr<State> state);
  DarwinNotificationObserver(DarwinNotificationObserver&&) noexcept;
  DarwinNotificationObserver& operator=(DarwinNotificationObserver&&) noexcept;
  DarwinNotificationObserver(const DarwinNotificationObserver&) = delete;
  DarwinNotificationObserver& operator=(const DarwinNotificationObserver&) = delete;
  ~DarwinNotificationObserver();

  // Stops observing. Safe to call more than once.
  void remove();

  // Returns true until remove().
  bool isActive() const { return state_ != nullptr; }

 private:
  std::shared_ptr<State> state_;
};

// Darwin notifications: names posted to every process of this user that observes them, with no
// payload, as the system's notify center does.
//
//   auto observer = DarwinNotificationCenter::addObserver(
//       "com.corvana.hub.matter.commission.ready", Queue::main(), [] { ... });
//   DarwinNotificationCenter::post("com.corvana.hub.matter.commission.ready");
//
// Each observer has its own Unix datagram socket in a runtime folder shared by the processes:
// "$CORVANA_HOME/run/notifications" when CORVANA_HOME is set, else
// "$XDG_RUNTIME_DIR/corvana/notifications", else "run/notifications" in the default home. A post
// sends one datagram to each observer of the name that exists when the post starts, so an
// observer gets each post at most once and never one made before it was added. A post is
// delivered to observers of this process too. All functions are thread-safe.
class DarwinNotificationCenter {
 public:
  using Callback = std::function<void()>;

  // Starts observing `name`. Each delivery runs `callback` on `queue`, never inside this call.
  // Fails with kAppGroupIoError when the runtime folder or the socket cannot be made.
  [[nodiscard]] static std::expected<DarwinNotificationObserver, Error> addObserver(
      std::string name, dispatch::Queue queue, Callback callback);

  // Posts `name` to its current observers. Delivery is best effort and never blocks: an observer
  // whose process has gone is forgotten, and one whose socket is full misses this post.
  static void post(std::string_view name);
};

}  // namespace platform::appgroup
