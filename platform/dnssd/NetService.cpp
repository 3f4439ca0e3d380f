#include "platform/dnssd/NetService.h"

#include <utility>

namespace platform::dnssd {

std::shared_ptr<NetService> NetService::create(ServiceInstance instance, dispatch::Queue queue) {
  return std::shared_ptr<NetService>(new NetService(std::move(instance), std::move(queue)));
}

NetService::NetService(ServiceInstance instance, dispatch::Queue queue)
    : instance_(std::move(instance)), queue_(std::move(queue)) {}

NetService::~NetService() { session_.reset(); }

void NetService::resolve(dispatch::Seconds timeout) {
  stop();
  const std::uint64_t generation = generation_;
  std::weak_ptr<NetService> self = weak_from_this();
  const dispatch::Queue queue = queue_;
  Backend::ResolveCallbacks callbacks;
  callbacks.onResolved = [self, queue, generation](ResolvedService resolved) {
    queue.async([self, generation, resolved = std::move(resolved)]() mutable {
      if (auto alive = self.lock()) alive->onResolved(generation, std::move(resolved));
    });
  };
  callbacks.onFailure = [self, queue, generation](ErrorDictionary error) {
    queue.async([self, generation, error = std::move(error)]() mutable {
      if (auto alive = self.lock()) alive->onFailed(generation, std::move(error));
    });
  };
  session_ = Backend::current().resolve(instance_, std::move(callbacks));
  queue_.asyncAfter(timeout, [self, generation] {
    if (auto alive = self.lock()) alive->onTimeout(generation);
  });
}

void NetService::stop() {
  ++generation_;
  answered_ = false;
  session_.reset();
}

void NetService::onResolved(std::uint64_t generation, ResolvedService resolved) {
  if (generation != generation_) return;
  answered_ = true;
  resolved_ = std::move(resolved);
  if (auto delegate = delegate_.lock()) delegate->netServiceDidResolveAddress(shared_from_this());
}

void NetService::onFailed(std::uint64_t generation, ErrorDictionary error) {
  if (generation != generation_) return;
  stop();
  if (auto delegate = delegate_.lock())
    delegate->netServiceDidNotResolve(shared_from_this(), error);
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
