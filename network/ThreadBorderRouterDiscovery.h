#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "network/DiscoveredThreadBorderRouter.h"
#include "platform/dispatch/Time.h"
#include "platform/dnssd/NetService.h"
#include "platform/dnssd/NetServiceBrowser.h"
#include "platform/foundation/Error.h"

namespace corvana {

// Told the border routers a browse has seen. Called on the main queue.
class ThreadBorderRouterDiscoveryDelegate {
 public:
  virtual ~ThreadBorderRouterDiscoveryDelegate() = default;
  // Every router of the table, sorted by instance name: after each resolution report, after
  // each batch of removals, and at the end of the browse time.
  virtual void didUpdateRouters(const std::vector<DiscoveredThreadBorderRouter>& routers) = 0;
  // The browse cannot start: domain "ThreadBorderRouterDiscovery", the platform's DNS-SD error
  // code (1 when it gave none), description "mDNS browse failed: " and the error dictionary.
  // The time end still comes and publishes the table.
  virtual void didFail(const platform::Error& error) = 0;
};

// A time-boxed browse for Thread border agents ("_meshcop._udp" in "local."): resolves every
// instance for its host name and port, and hands the whole table, sorted by instance name, to
// its listener after every change and once more when the time is up.
//
//   auto discovery = ThreadBorderRouterDiscovery::create(listener);  // held weakly
//   discovery->start(2.0);  // didUpdateRouters(...) at the latest two seconds later
//
// Lives on the main queue: create it, call it and let it go there; reports come there. Must be
// owned by a shared_ptr (create()); the time end holds it weakly. The router table outlives
// stop() and later starts on the same object; a new object starts empty. After stop(), the end
// of the object or the removal of an instance, no late report of that browse or resolution
// arrives. Writes no log lines.
class ThreadBorderRouterDiscovery final
    : public platform::dnssd::NetServiceBrowserDelegate,
      public platform::dnssd::NetServiceDelegate,
      public std::enable_shared_from_this<ThreadBorderRouterDiscovery> {
 public:
  static constexpr const char* kServiceType = "_meshcop._udp";
  static constexpr const char* kDomain = "local.";
  static constexpr const char* kErrorDomain = "ThreadBorderRouterDiscovery";

  using Service = std::shared_ptr<platform::dnssd::NetService>;

  static std::shared_ptr<ThreadBorderRouterDiscovery> create(
      std::weak_ptr<ThreadBorderRouterDiscoveryDelegate> delegate);

  ThreadBorderRouterDiscovery(const ThreadBorderRouterDiscovery&) = delete;
  ThreadBorderRouterDiscovery& operator=(const ThreadBorderRouterDiscovery&) = delete;

  // Restarts the browse and schedules its end `timeout` seconds from now (0 or below: on the
  // next turn of the main queue; huge: saturated), when it stops and publishes. A later start
  // does not cancel an earlier end.
  void start(platform::dispatch::Seconds timeout);
  // Stops the browse and every resolution; the table stays and nothing is published.
  void stop();
  // Passes the sorted table to the listener.
  void publishRouters();
  // Sorts ascending by instance name, comparing Unicode scalar values (case-sensitive).
  static void sortRouters(std::vector<DiscoveredThreadBorderRouter>& routers);

  void netServiceBrowserDidFind(platform::dnssd::NetServiceBrowser& browser, const Service& service,
                                bool moreComing) override;
  void netServiceBrowserDidRemove(platform::dnssd::NetServiceBrowser& browser,
                                  const Service& service, bool moreComing) override;
  void netServiceBrowserDidNotSearch(platform::dnssd::NetServiceBrowser& browser,
                                     const platform::dnssd::ErrorDictionary& error) override;
  void netServiceDidResolveAddress(const Service& service) override;
  void netServiceDidNotResolve(const Service& service,
                               const platform::dnssd::ErrorDictionary& error) override;

 private:
  explicit ThreadBorderRouterDiscovery(std::weak_ptr<ThreadBorderRouterDiscoveryDelegate> delegate);

  std::weak_ptr<ThreadBorderRouterDiscoveryDelegate> delegate_;
  std::shared_ptr<platform::dnssd::NetServiceBrowser> browser_;
  std::map<std::string, Service> services_;
  std::map<std::string, DiscoveredThreadBorderRouter> routers_;
};

}  // namespace corvana
