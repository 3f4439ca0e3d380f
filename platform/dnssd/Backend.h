#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dnssd/Address.h"
#include "platform/dnssd/DnssdErrors.h"

namespace platform::dnssd {

// One service instance on the network: "Hub One" of "_corvana-hub._tcp." in "local.".
struct ServiceInstance {
  std::string name;
  std::string type;
  std::string domain;

  friend auto operator<=>(const ServiceInstance&, const ServiceInstance&) = default;
};

// What one resolution report says of an instance.
struct ResolvedService {
  // The host's fully qualified name, ending in "." ("hub-1.local.").
  std::optional<std::string> hostName;
  std::int64_t port = -1;
  // The TXT record in wire form: entries of one length byte and that many bytes, in the order
  // the publisher gave them.
  std::optional<std::vector<std::uint8_t>> txtRecord;
  // Every address the host has, each once, in the order they became known.
  std::vector<Address> addresses;
};

// Where the browses and resolutions of NetServiceBrowser and NetService are done: the Avahi
// daemon in the program, an in-memory network in unit tests (testing/InMemoryDnssd.h). System
// code never uses it directly.
//
// A backend reports one found event per instance (however many interfaces and protocols it is
// seen on) and one removed event when the instance is gone from all of them. Callbacks may run
// on any thread, including inside the call that starts the session; callers hop to their own
// queue. A session ends when it is destroyed: once its destructor has returned, none of its
// callbacks runs or is running.
class Backend {
 public:
  class Session {
   public:
    virtual ~Session() = default;
  };

  struct BrowseEvent {
    bool removed = false;
    ServiceInstance instance;
  };
  struct BrowseCallbacks {
    std::function<void(BrowseEvent)> onEvent;
    std::function<void(ErrorDictionary)> onFailure;  // the browse has ended
  };
  struct ResolveCallbacks {
    // Every time the instance's data or addresses change; the first report may come before
    // every address is known.
    std::function<void(ResolvedService)> onResolved;
    std::function<void(ErrorDictionary)> onFailure;  // the resolution has ended
    // The backend has no room for the resolution now (the daemon refused it for holding too
    // many objects of this client): it has ended without a report and may be tried again once
    // another resolution has ended. At most once per session, and never after a report.
    std::function<void()> onRefused;
  };

  virtual ~Backend() = default;

  // Browses `type` ("_corvana-hub._tcp.") in `domain` ("local."). Never null: a browse that
  // cannot start reports onFailure.
  virtual std::unique_ptr<Session> browse(const std::string& type, const std::string& domain,
                                          BrowseCallbacks callbacks) = 0;

  // Resolves `instance` until the session is destroyed. Never null, as browse().
  virtual std::unique_ptr<Session> resolve(const ServiceInstance& instance,
                                           ResolveCallbacks callbacks) = 0;

  // Returns how many resolutions may run at once, all callers of the process together: past
  // it the backend refuses them or fails in other ways. NetService queues the rest.
  virtual std::size_t resolveLimit() const = 0;

  // Returns the installed backend: the Avahi one unless a test has installed another.
  static Backend& current();

 protected:
  // Makes `backend` the current one (nullptr: the Avahi one again); returns the one replaced.
  static Backend* install(Backend* backend);
};

// Returns the backend that talks to the Avahi daemon over the system D-Bus (the bus named by
// DBUS_SYSTEM_BUS_ADDRESS when set). Thread-safe; it lives as long as the process.
Backend& avahiBackend();

}  // namespace platform::dnssd
