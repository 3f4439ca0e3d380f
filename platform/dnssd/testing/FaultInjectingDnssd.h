#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/dnssd/Backend.h"

namespace platform::dnssd::testing {

// Wraps another backend for a test: forwards every call to it, counts the resolutions that pass
// through and what became of them, and refuses resolutions on request as a daemon out of room
// for this client does. Every NetServiceBrowser and NetService of the process goes through it
// while it lives (it installs itself, and puts the previous backend back when it goes).
//
//   InMemoryDnssd network;
//   FaultInjectingDnssd faults(network);
//   faults.refuseResolutions(true);  // every resolution from now on is refused
//
// Thread-safe: the wrapped backend may report on any thread. Keeps `target` by reference, so it
// must outlive the wrapper and every session made through it.
class FaultInjectingDnssd final : public Backend {
 public:
  explicit FaultInjectingDnssd(Backend& target);
  ~FaultInjectingDnssd() override;
  FaultInjectingDnssd(const FaultInjectingDnssd&) = delete;
  FaultInjectingDnssd& operator=(const FaultInjectingDnssd&) = delete;

  // While `refuse` holds, every resolution that starts is refused at once, inside resolve(),
  // without reaching the wrapped backend.
  void refuseResolutions(bool refuse);

  // Returns the number of resolutions started through the wrapper so far, refused ones included.
  std::size_t resolutionsStarted() const;
  // Returns the number of those refused, by the wrapper or by the wrapped backend.
  std::size_t resolutionsRefused() const;
  // Returns the number of resolutions running now that have heard nothing yet: no report, no
  // failure and no refusal. A resolution counts as heard once the callback of its first word has
  // returned, so whatever that callback queued is queued by the time it no longer counts here.
  std::size_t resolutionsUnheard() const;

  std::unique_ptr<Session> browse(const std::string& type, const std::string& domain,
                                  BrowseCallbacks callbacks) override;
  std::unique_ptr<Session> resolve(const ServiceInstance& instance,
                                   ResolveCallbacks callbacks) override;
  std::size_t resolveLimit() const override;

  // The counters; shared with the sessions, which may outlive the wrapper.
  struct State;

 private:
  Backend& target_;
  Backend* previous_ = nullptr;
  std::shared_ptr<State> state_;
};

}  // namespace platform::dnssd::testing
