#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/DiscoveredController.h"
#include "platform/dnssd/NetService.h"
#include "platform/dnssd/NetServiceBrowser.h"
#include "platform/foundation/Error.h"

namespace corvana {

// Told what the hub browse finds. Called on the main queue.
class ControllerDiscoveryDelegate {
 public:
  virtual ~ControllerDiscoveryDelegate() = default;
  // A hub was stored, new or replacing its earlier record (every resolution report that gives
  // one).
  virtual void controllerDiscovered(const DiscoveredController& controller) = 0;
  // A hub left the table because its service went away.
  virtual void controllerRemoved(const std::string& identifier) = 0;
  // The browse (domain "ControllerDiscovery", code -1) or a resolution (code -2) failed.
  virtual void discoveryError(const platform::Error& error) = 0;
};

// Finds the hubs on the local network: browses "_corvana-hub._tcp" in "local." without a time
// limit, resolves every instance found, reads the hub's identity from its TXT record, picks the
// IPv4 address to use, and keeps a table of the hubs keyed by controller identifier.
//
//   auto discovery = ControllerDiscovery::create(listener);  // held weakly
//   discovery->startDiscovery();
//
// Lives on the main queue: create it, call it and let it go there; reports come there. Must be
// owned by a shared_ptr (create()). A pending resolution check keeps it alive for up to six
// seconds after its owner lets go. Resolutions under way when the browse stops go on and can
// still store and report a hub. Discovery data is unauthenticated and never a ground for trust.
class ControllerDiscovery final : public platform::dnssd::NetServiceBrowserDelegate,
                                  public platform::dnssd::NetServiceDelegate,
                                  public std::enable_shared_from_this<ControllerDiscovery> {
 public:
  static constexpr const char* kServiceType = "_corvana-hub._tcp";
  static constexpr const char* kDomain = "local.";
  static constexpr const char* kErrorDomain = "ControllerDiscovery";
  static constexpr std::int64_t kBrowseFailedCode = -1;
  static constexpr std::int64_t kResolveFailedCode = -2;

  using Service = std::shared_ptr<platform::dnssd::NetService>;

  static std::shared_ptr<ControllerDiscovery> create(
      std::weak_ptr<ControllerDiscoveryDelegate> delegate);

  ControllerDiscovery(const ControllerDiscovery&) = delete;
  ControllerDiscovery& operator=(const ControllerDiscovery&) = delete;

  // Starts the browse; does nothing while a browser exists (also a failed one).
  void startDiscovery();
  // Stops the browse and the stored services and empties the table, without reports.
  void stopDiscovery();
  // Returns every hub of the table, in no particular order.
  std::vector<DiscoveredController> getDiscoveredControllers() const;

  // Starts resolving a found service for five seconds.
  void resolveService(const Service& service);
  // Returns the hub a resolved service describes, or nothing when it is not a usable hub.
  std::optional<DiscoveredController> extractControllerFromService(
      const platform::dnssd::NetService& service) const;

  // Returns the key/value pairs of a DNS-SD TXT record (entries of one length byte and that
  // many bytes); malformed entries are skipped, an entry running past the end ends the parse,
  // and a later entry of a key replaces an earlier one.
  static std::map<std::string, std::string> parseTxtRecord(
      const std::optional<std::vector<std::uint8_t>>& data);
  // Appends the dotted text of `address` to `ipv4s` when it is an IPv4 address not listed yet.
  // `position` is the address's place in the service's list, for log lines.
  static void collectIpv4Addresses(const platform::dnssd::Address& address,
                                   std::vector<std::string>& ipv4s, std::size_t position);
  // Returns the best address of the list by ipv4SortsBefore, or nothing for an empty list.
  static std::optional<std::string> chooseIpv4ForDiscovery(std::vector<std::string> resolvedIpv4s);
  // Ranks an address: 192.168/16 first, then 10/8, 172.16/12, 100.64/10, 169.254/16, others,
  // and last whatever is not four numbers.
  static int ipv4AddressClassRank(std::string_view address);
  // Returns the four numbers of the address as one big-endian 32-bit number, 0 when not four.
  static std::uint32_t ipv4NumericValue(std::string_view address);
  // Orders by rank, then by numeric value.
  static bool ipv4SortsBefore(std::string_view a, std::string_view b);

  void netServiceBrowserDidFind(platform::dnssd::NetServiceBrowser& browser, const Service& service,
                                bool moreComing) override;
  void netServiceBrowserDidRemove(platform::dnssd::NetServiceBrowser& browser,
                                  const Service& service, bool moreComing) override;
  void netServiceBrowserDidNotSearch(platform::dnssd::NetServiceBrowser& browser,
                                     const platform::dnssd::ErrorDictionary& error) override;
  void netServiceDidResolveAddress(const Service& service) override;
  void netServiceDidNotResolve(const Service& service,
                               const platform::dnssd::ErrorDictionary& error) override;
  void netServiceDidStop(const Service& service) override;

 private:
  explicit ControllerDiscovery(std::weak_ptr<ControllerDiscoveryDelegate> delegate);

  // Logs when `service` has produced no hub six seconds after its resolution began.
  void checkResolution(const Service& service) const;

  std::shared_ptr<platform::dnssd::NetServiceBrowser> browser_;
  std::map<std::string, Service> services_;
  std::map<Service, std::string> servicesByNetService_;
  std::map<std::string, DiscoveredController> discoveredControllers_;
  std::weak_ptr<ControllerDiscoveryDelegate> delegate_;
};

}  // namespace corvana
