/*
 * Browses DNS-SD for kServiceType in kDomain and resolves each found instance for kResolveTimeout
 * seconds. services_ holds the live service objects by name, and routers_ holds the results by
 * instance name. Each resolution, failed resolution or final removal of a batch republishes the
 * routers to the weakly held delegate, sorted by name. When start's timeout fires, browsing and
 * resolving stop and the table is published once more. stop() tears down the browser and every
 * service but keeps routers_.
 */
#include "network/ThreadBorderRouterDiscovery.h"

#include <algorithm>
#include <utility>

#include "platform/dispatch/Queue.h"
#include "platform/dnssd/DnssdErrors.h"

namespace corvana {
namespace {

// This is the resolve time given to each found service.
constexpr platform::dispatch::Seconds kResolveTimeout = 3.0;
// This code is used when the error dictionary carries no code entry.
constexpr std::int64_t kFallbackErrorCode = 1;
constexpr const char* kBrowseFailedPrefix = "mDNS browse failed: ";

// Drops at most one trailing dot; for example, "hub.local." becomes "hub.local".
std::string withoutOneFinalDot(std::string name) {
  if (name.ends_with('.')) name.pop_back();
  return name;
}

// Stopping the service and clearing its delegate together keeps a stopped service from reporting
// back.
void stopResolving(const ThreadBorderRouterDiscovery::Service& service) {
  service->stop();
  service->setDelegate({});
}

}  // namespace

std::shared_ptr<ThreadBorderRouterDiscovery> ThreadBorderRouterDiscovery::create(
    std::weak_ptr<ThreadBorderRouterDiscoveryDelegate> delegate) {
  // Objects are made only through create, so each is shared-owned and weak_from_this in start and
  // the callbacks has an owner.
  return std::shared_ptr<ThreadBorderRouterDiscovery>(
      new ThreadBorderRouterDiscovery(std::move(delegate)));
}

ThreadBorderRouterDiscovery::ThreadBorderRouterDiscovery(
    std::weak_ptr<ThreadBorderRouterDiscoveryDelegate> delegate)
    : delegate_(std::move(delegate)) {}

void ThreadBorderRouterDiscovery::start(platform::dispatch::Seconds timeout) {
  // A restart first drops any earlier browse and resolutions, while routers_ keeps its entries.
  stop();
  browser_ = platform::dnssd::NetServiceBrowser::create();
  browser_->setDelegate(weak_from_this());
  browser_->searchForServices(kServiceType, kDomain);
  // The queue clamps the delay: below zero runs on the next turn, a huge one saturates.
  platform::dispatch::Queue::main().asyncAfter(timeout, [weakSelf = weak_from_this()] {
    auto self = weakSelf.lock();
    if (!self) return;
    self->stop();
    self->publishRouters();
  });
}

void ThreadBorderRouterDiscovery::stop() {
  if (browser_) {
    browser_->stop();
    browser_->setDelegate({});
    browser_.reset();
  }
  for (const auto& [name, service] : services_) stopResolving(service);
  services_.clear();
}

void ThreadBorderRouterDiscovery::publishRouters() {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  std::vector<DiscoveredThreadBorderRouter> routers;
  // routers_ is keyed by instance name, so each name appears once in the list.
  for (const auto& [name, router] : routers_) routers.push_back(router);
  sortRouters(routers);
  delegate->didUpdateRouters(routers);
}

void ThreadBorderRouterDiscovery::sortRouters(std::vector<DiscoveredThreadBorderRouter>& routers) {
  // Byte order of UTF-8 text is the order of its Unicode scalar values.
  std::sort(routers.begin(), routers.end(),
            [](const DiscoveredThreadBorderRouter& a, const DiscoveredThreadBorderRouter& b) {
              return a.instanceName < b.instanceName;
            });
}

void ThreadBorderRouterDiscovery::netServiceBrowserDidFind(platform::dnssd::NetServiceBrowser&,
                                                           const Service& service, bool) {
  // A service found again under the same name replaces the stored one only when it is a different
  // object.
  auto [entry, inserted] = services_.try_emplace(service->name(), service);
  if (!inserted && entry->second != service) {
    // The earlier object of that name would otherwise go on reporting into the table.
    stopResolving(entry->second);
    entry->second = service;
  }
  service->setDelegate(weak_from_this());
  // Every find, including a repeat of the same object, starts its resolution again.
  service->resolve(kResolveTimeout);
}

void ThreadBorderRouterDiscovery::netServiceBrowserDidRemove(platform::dnssd::NetServiceBrowser&,
                                                             const Service& service,
                                                             bool moreComing) {
  // A removed instance's resolution is stopped too, so that no late report puts it back into
  // the table or arrives once the browse has stopped.
  stopResolving(service);
  auto stored = services_.find(service->name());
  if (stored != services_.end()) {
    // A different stored object under the same name is stopped as well before it is erased.
    if (stored->second != service) stopResolving(stored->second);
    services_.erase(stored);
  }
  routers_.erase(service->name());
  // Publishing waits for the last removal of a batch.
  if (!moreComing) publishRouters();
}

void ThreadBorderRouterDiscovery::netServiceBrowserDidNotSearch(
    platform::dnssd::NetServiceBrowser&, const platform::dnssd::ErrorDictionary& error) {
  // When the dictionary has a code entry, that value becomes the error code; otherwise
  // kFallbackErrorCode is used.
  auto code = error.find(platform::dnssd::kErrorCodeKey);
  const auto failure = platform::Error::withDescription(
      kErrorDomain, code != error.end() ? code->second : kFallbackErrorCode,
      kBrowseFailedPrefix + platform::dnssd::describe(error));
  if (auto delegate = delegate_.lock()) delegate->didFail(failure);
}

void ThreadBorderRouterDiscovery::netServiceDidResolveAddress(const Service& service) {
  DiscoveredThreadBorderRouter router;
  router.instanceName = service->name();
  // The hostname stays unset when the service gives no host name, and the port stays unset when it
  // is 0.
  if (service->hostName()) router.hostname = withoutOneFinalDot(*service->hostName());
  if (service->port() != 0) router.port = service->port();
  router.lastSeen = std::chrono::system_clock::now();
  routers_.insert_or_assign(router.instanceName, std::move(router));
  publishRouters();
}

void ThreadBorderRouterDiscovery::netServiceDidNotResolve(const Service& service,
                                                          const platform::dnssd::ErrorDictionary&) {
  // A failed resolution still records the instance, with only its name and time, and replaces any
  // earlier resolved entry of that name.
  DiscoveredThreadBorderRouter router;
  router.instanceName = service->name();
  router.lastSeen = std::chrono::system_clock::now();
  routers_.insert_or_assign(router.instanceName, std::move(router));
  publishRouters();
}

}  // namespace corvana
