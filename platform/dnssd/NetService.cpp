#include "platform/dnssd/NetService.h"

#include <deque>
#include <mutex>
#include <utility>

namespace platform::dnssd {
namespace {

// After a refusal by the daemon, how long a resolution waits before it asks again when no other
// resolution of the process is running to make room sooner.
constexpr dispatch::Seconds kRefusedRetryDelaySeconds = 1.0;

}  // namespace

// The room the backend has for resolutions, shared by every NetService of the process whatever
// its queue: a resolution runs only while it holds a slot, and those that find none wait, first
// come first served. Thread-safe.
class NetService::Slots {
 public:
  static Slots& shared() {
    static Slots* slots = new Slots;  // never destroyed: services may outlive main
    return *slots;
  }

  // Takes a slot when fewer than `limit` are taken and none is waited for; otherwise queues
  // `service` for the `generation` it resolves, and returns false. A queued service is admitted
  // through onAdmitted(generation) on its queue.
  bool takeOrWait(std::size_t limit, const std::shared_ptr<NetService>& service,
                  std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (taken_ < limit && waiting_.empty()) {
      ++taken_;
      return true;
    }
    waiting_.push_back({service.get(), service, generation, service->queue_});
    return false;
  }

  // Gives a slot back: to the first waiter, or free.
  void release() {
    std::unique_lock lock(mutex_);
    if (waiting_.empty()) {
      if (taken_ > 0) --taken_;
      return;
    }
    handToFirst(lock);
  }

  // Drops the slot of a resolution the daemon refused, without handing it on (the daemon has just
  // said there is none), and queues `service` for `generation` at the end of the line. Returns
  // whether other resolutions still hold slots: when none does, no end of one will admit it, and
  // the caller must kick() later.
  bool requeueRefused(const std::shared_ptr<NetService>& service, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (taken_ > 0) --taken_;
    waiting_.push_back({service.get(), service, generation, service->queue_});
    return taken_ > 0;
  }

  // Admits the first waiter when no resolution runs.
  void kick() {
    std::unique_lock lock(mutex_);
    if (taken_ > 0 || waiting_.empty()) return;
    ++taken_;
    handToFirst(lock);
  }

  // Takes `service` off the waiting line.
  void forget(const NetService* service) {
    std::lock_guard lock(mutex_);
    std::erase_if(waiting_, [&](const Waiter& waiter) { return waiter.key == service; });
  }

 private:
  struct Waiter {
    const NetService* key;
    std::weak_ptr<NetService> service;
    std::uint64_t generation;
    dispatch::Queue queue;
  };
  struct Ticket {
    bool taken = false;
    ~Ticket() {
      if (!taken) shared().release();
    }
  };

  // Hands a taken slot to the first waiter, on the waiter's queue. Requires: `lock` holds
  // mutex_, and a waiter.
  void handToFirst(std::unique_lock<std::mutex>& lock) {
    Waiter next = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    // The slot travels with the task: whoever does not take it (a service gone or stopped by
    // then, or a queue that drops the task) gives it back.
    auto ticket = std::make_shared<Ticket>();
    next.queue.async([weak = next.service, generation = next.generation, ticket] {
      if (auto alive = weak.lock(); alive && alive->onAdmitted(generation)) ticket->taken = true;
    });
  }

  std::mutex mutex_;
  std::size_t taken_ = 0;
  std::deque<Waiter> waiting_;
};

std::shared_ptr<NetService> NetService::create(ServiceInstance instance, dispatch::Queue queue) {
  return std::shared_ptr<NetService>(new NetService(std::move(instance), std::move(queue)));
}

NetService::NetService(ServiceInstance instance, dispatch::Queue queue)
    : instance_(std::move(instance)), queue_(std::move(queue)) {}

NetService::~NetService() {
  session_.reset();
  Slots::shared().forget(this);
  if (holdsSlot_) Slots::shared().release();
}

void NetService::resolve(dispatch::Seconds timeout) {
  stop();
  timeout_ = timeout;
  admit(generation_);
}

void NetService::admit(std::uint64_t generation) {
  if (Slots::shared().takeOrWait(Backend::current().resolveLimit(), shared_from_this(),
                                 generation)) {
    holdsSlot_ = true;
    begin(generation);
  }
}

bool NetService::onAdmitted(std::uint64_t generation) {
  if (generation != generation_ || holdsSlot_) return false;
  holdsSlot_ = true;
  begin(generation);
  return true;
}

void NetService::begin(std::uint64_t generation) {
  std::weak_ptr<NetService> self = weak_from_this();
  const dispatch::Queue queue = queue_;
  Backend::ResolveCallbacks callbacks;
  const std::uint64_t attempt = ++attempt_;
  callbacks.onResolved = [self, queue, attempt](ResolvedService resolved) {
    queue.async([self, attempt, resolved = std::move(resolved)]() mutable {
      if (auto alive = self.lock()) alive->onResolved(attempt, std::move(resolved));
    });
  };
  callbacks.onFailure = [self, queue, attempt](ErrorDictionary error) {
    queue.async([self, attempt, error = std::move(error)]() mutable {
      if (auto alive = self.lock()) alive->onFailed(attempt, std::move(error));
    });
  };
  callbacks.onRefused = [self, queue, attempt] {
    queue.async([self, attempt] {
      if (auto alive = self.lock()) alive->onRefused(attempt);
    });
  };
  session_ = Backend::current().resolve(instance_, std::move(callbacks));
  // The window counts from the first attempt, not from resolve(): time spent waiting for room
  // before it is not the peer's. Attempts after a refusal keep it, or a daemon that refuses
  // every time would keep the resolution from ever ending.
  if (windowStarted_) return;
  windowStarted_ = true;
  queue_.asyncAfter(timeout_, [self, generation] {
    if (auto alive = self.lock()) alive->onTimeout(generation);
  });
}

void NetService::stop() {
  ++generation_;
  ++attempt_;
  windowStarted_ = false;
  answered_ = false;
  session_.reset();
  Slots::shared().forget(this);
  if (holdsSlot_) {
    holdsSlot_ = false;
    Slots::shared().release();
  }
}

void NetService::onResolved(std::uint64_t attempt, ResolvedService resolved) {
  if (attempt != attempt_) return;
  answered_ = true;
  resolved_ = std::move(resolved);
  if (auto delegate = delegate_.lock()) delegate->netServiceDidResolveAddress(shared_from_this());
}

void NetService::onFailed(std::uint64_t attempt, ErrorDictionary error) {
  if (attempt != attempt_) return;
  stop();
  if (auto delegate = delegate_.lock())
    delegate->netServiceDidNotResolve(shared_from_this(), error);
}

void NetService::onRefused(std::uint64_t attempt) {
  if (attempt != attempt_) return;
  // Not a verdict on the instance: it is asked for again once a resolution has ended and so made
  // room, or after a while when none runs, within the window its first attempt opened. Ending
  // this attempt makes any late report of it stale; the window's timer stays, so a resolution
  // still waiting when it fires ends there (its place in line goes with it) and is not asked for
  // again.
  ++attempt_;
  session_.reset();
  holdsSlot_ = false;
  if (Slots::shared().requeueRefused(shared_from_this(), generation_)) return;
  queue_.asyncAfter(kRefusedRetryDelaySeconds, [] { Slots::shared().kick(); });
}

void NetService::onTimeout(std::uint64_t generation) {
  if (generation != generation_) return;
  const bool answered = answered_;
  stop();
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (answered) {
    delegate->netServiceDidStop(shared_from_this());
  } else {
    delegate->netServiceDidNotResolve(shared_from_this(), errorDictionary(ErrorCode::timeoutError));
  }
}

}  // namespace platform::dnssd
