/*
 * Wraps another backend's resolutions to count them and to refuse them on demand; browses pass
 * straight through, uncounted. The counters live in one State shared, under its mutex, by the
 * wrapper, every Hearing and every ForwardedResolve. A forwarded resolution adds one to unheard
 * when it starts, and its Hearing takes that one off at its first callback's return or at its
 * session's end, whichever comes first.
 */
#include "platform/dnssd/testing/FaultInjectingDnssd.h"

#include <mutex>
#include <utility>

namespace platform::dnssd::testing {

struct FaultInjectingDnssd::State {
  mutable std::mutex mutex;
  bool refuse = false;
  std::size_t started = 0;
  std::size_t refused = 0;
  std::size_t unheard = 0;
};

namespace {

// What one forwarded resolution has heard; its first word, or its end, takes it off the unheard.
class Hearing {
 public:
  explicit Hearing(std::shared_ptr<FaultInjectingDnssd::State> state) : state_(std::move(state)) {}

  void hear(bool refusal) {
    std::lock_guard lock(state_->mutex);
    // Every refusal by the wrapped backend counts, even one that comes after the first word.
    if (refusal) ++state_->refused;
    settle();
  }
  void end() {
    std::lock_guard lock(state_->mutex);
    settle();
  }

 private:
  // Requires: state_->mutex held.
  void settle() {
    // Only the first word or the end decrements, so unheard never counts one resolution down
    // twice.
    if (heard_) return;
    heard_ = true;
    --state_->unheard;
  }

  const std::shared_ptr<FaultInjectingDnssd::State> state_;
  bool heard_ = false;  // guarded by state_->mutex
};

class ForwardedResolve final : public Backend::Session {
 public:
  ForwardedResolve(std::shared_ptr<Hearing> hearing, std::unique_ptr<Backend::Session> target)
      : hearing_(std::move(hearing)), target_(std::move(target)) {}
  ~ForwardedResolve() override {
    // Once the wrapped session is gone none of its callbacks runs, so none can hear after end().
    target_.reset();
    hearing_->end();
  }

 private:
  std::shared_ptr<Hearing> hearing_;
  std::unique_ptr<Backend::Session> target_;
};

}  // namespace

FaultInjectingDnssd::FaultInjectingDnssd(Backend& target)
    : target_(target), state_(std::make_shared<State>()) {
  // install() returns the backend it replaces; the destructor puts that one back.
  previous_ = install(this);
}

FaultInjectingDnssd::~FaultInjectingDnssd() { install(previous_); }

void FaultInjectingDnssd::refuseResolutions(bool refuse) {
  std::lock_guard lock(state_->mutex);
  state_->refuse = refuse;
}

std::size_t FaultInjectingDnssd::resolutionsStarted() const {
  std::lock_guard lock(state_->mutex);
  return state_->started;
}

std::size_t FaultInjectingDnssd::resolutionsRefused() const {
  std::lock_guard lock(state_->mutex);
  return state_->refused;
}

std::size_t FaultInjectingDnssd::resolutionsUnheard() const {
  std::lock_guard lock(state_->mutex);
  return state_->unheard;
}

std::unique_ptr<Backend::Session> FaultInjectingDnssd::browse(const std::string& type,
                                                              const std::string& domain,
                                                              BrowseCallbacks callbacks) {
  return target_.browse(type, domain, std::move(callbacks));
}

std::unique_ptr<Backend::Session> FaultInjectingDnssd::resolve(const ServiceInstance& instance,
                                                               ResolveCallbacks callbacks) {
  bool refuse = false;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->started;
    refuse = state_->refuse;
    // A refused resolution is counted refused but never unheard, since it hears its refusal before
    // resolve() returns.
    if (refuse) {
      ++state_->refused;
    } else {
      ++state_->unheard;
    }
  }
  // onRefused runs after the lock is released but still inside resolve(), and the caller gets a
  // session with nothing behind it.
  if (refuse) {
    callbacks.onRefused();
    return std::make_unique<Session>();
  }
  // Made before the wrapped backend is called, so answers that backend gives synchronously, inside
  // its resolve(), are already heard.
  auto hearing = std::make_shared<Hearing>(state_);
  // Heard only once the caller's callback has returned, so that what it queued in answer is
  // queued by the time the counters say so.
  ResolveCallbacks forwarded;
  forwarded.onResolved = [hearing,
                          onResolved = std::move(callbacks.onResolved)](ResolvedService resolved) {
    onResolved(std::move(resolved));
    hearing->hear(false);
  };
  forwarded.onFailure = [hearing,
                         onFailure = std::move(callbacks.onFailure)](ErrorDictionary error) {
    onFailure(std::move(error));
    hearing->hear(false);
  };
  forwarded.onRefused = [hearing, onRefused = std::move(callbacks.onRefused)] {
    onRefused();
    hearing->hear(true);
  };
  return std::make_unique<ForwardedResolve>(hearing,
                                            target_.resolve(instance, std::move(forwarded)));
}

// The wrapper adds no limit of its own; it reports the wrapped backend's.
std::size_t FaultInjectingDnssd::resolveLimit() const { return target_.resolveLimit(); }

}  // namespace platform::dnssd::testing
