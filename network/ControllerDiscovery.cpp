/*
 * Finds controllers advertised over DNS-SD. A browser reports each service of kServiceType in
 * kDomain, each found service is resolved, and a resolved service whose TXT record holds a mac and
 * a non-empty controller_id becomes a DiscoveredController. Three maps hold the state and change
 * together: discoveredControllers_ and services_ keyed by controller_id, and servicesByNetService_
 * mapping each service back to that id so a removal can find its entry. The delegate is held
 * weakly and hears of each discovery, update, removal and error. Objects come from create() as a
 * shared_ptr, which the weak_from_this and shared_from_this calls below rely on.
 */
#include "network/ControllerDiscovery.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "network/DiscoveryLogText.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Unicode.h"
#include "shared/JsonValues.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::dnssd::Address;
using platform::dnssd::ErrorDictionary;
using platform::dnssd::NetService;

// Resolve gives up after 5 s.
constexpr platform::dispatch::Seconds kResolveTimeout = 5.0;
// The resolution check runs at 6 s, one second after the resolve's own time limit has passed.
constexpr platform::dispatch::Seconds kResolutionCheckDelay = 6.0;
// Used when the resolved port is below 1.
constexpr std::int64_t kDefaultPort = 8080;

// TXT keys read below; any value found is non-empty, because parseTxtRecord drops entries whose
// value is empty.
constexpr const char* kMacKey = "mac";
constexpr const char* kControllerIdKey = "controller_id";
constexpr const char* kVersionKey = "version";
constexpr const char* kFabricIdKey = "fabric_id";
// User-info keys of the errors handed to the delegate.
constexpr const char* kErrorDictKey = "errorDict";
constexpr const char* kServiceNameKey = "serviceName";
constexpr const char* kBrowseFailedDescription = "Failed to start discovery";
constexpr const char* kResolveFailedDescription = "Failed to resolve service";

// Joins with ", ", so {"a","b"} gives "a, b"; an empty list gives "".
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

// Keys come in the map's sorted order, each escaped for the log.
std::vector<std::string> keysOf(const std::map<std::string, std::string>& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(escapedForLog(key));
  return keys;
}

// Only one dot goes: "hub.local." becomes "hub.local", and "hub.." becomes "hub.".
std::string withoutOneFinalDot(std::string name) {
  if (name.ends_with('.')) name.pop_back();
  return name;
}

// The pieces of `address` between dots, empty ones dropped.
std::vector<std::string_view> dottedPieces(std::string_view address) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // `<=` lets the piece after the last dot be taken; "1..2." gives {"1","2"}, and "" gives no
  // pieces.
  while (start <= address.size()) {
    std::size_t dot = address.find('.', start);
    if (dot == std::string_view::npos) dot = address.size();
    if (dot > start) pieces.push_back(address.substr(start, dot - start));
    start = dot + 1;
  }
  return pieces;
}

// Reads a decimal integer with at most one leading sign, as the platform's integer parse does.
std::optional<std::int64_t> signedDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A second sign, as in "+-5" or "--5", is refused here; from_chars for an unsigned type accepts
  // no sign of its own.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative && magnitude > kMax) return std::nullopt;
  // A negative magnitude may reach 2^63, so "-9223372036854775808" reads as the int64 minimum; 0 -
  // magnitude wraps in unsigned arithmetic before the cast.
  if (negative && magnitude > kMax + 1) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// As parseDecimalUInt64, but anything above 4294967295 is refused.
std::optional<std::uint32_t> unsigned32(std::string_view text) {
  auto value = parseDecimalUInt64(text);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

// Shared ownership from the start is needed, since resolveService calls shared_from_this.
std::shared_ptr<ControllerDiscovery> ControllerDiscovery::create(
    std::weak_ptr<ControllerDiscoveryDelegate> delegate) {
  return std::shared_ptr<ControllerDiscovery>(new ControllerDiscovery(std::move(delegate)));
}

ControllerDiscovery::ControllerDiscovery(std::weak_ptr<ControllerDiscoveryDelegate> delegate)
    : delegate_(std::move(delegate)) {}

// A second call while a browser exists only logs; stopDiscovery must run before discovery can
// start again.
void ControllerDiscovery::startDiscovery() {
  MatterLogger::debug("[ControllerDiscovery] startDiscovery() called");
  if (browser_) {
    MatterLogger::warning("[ControllerDiscovery] ⚠️ Discovery already started, browser exists");
    return;
  }
  MatterLogger::info(std::string("[ControllerDiscovery] Starting controller discovery for ") +
                     kServiceType + " in domain " + kDomain);
  browser_ = platform::dnssd::NetServiceBrowser::create();
  // The browser gets a weak reference, so it does not keep this object alive.
  browser_->setDelegate(weak_from_this());
  browser_->searchForServices(kServiceType, kDomain);
}

void ControllerDiscovery::stopDiscovery() {
  if (!browser_) {
    MatterLogger::debug("[ControllerDiscovery] No browser to stop, already stopped");
    return;
  }
  MatterLogger::info("[ControllerDiscovery] Stopping controller discovery");
  // The browser is stopped and detached before the stored services, then all three maps are
  // cleared, with the counts taken first for the log. No delegate call is made for the controllers
  // dropped here.
  browser_->stop();
  browser_->setDelegate({});
  browser_.reset();
  for (const auto& [identifier, service] : services_) {
    service->stop();
    service->setDelegate({});
  }
  const std::size_t serviceCount = services_.size();
  const std::size_t controllerCount = discoveredControllers_.size();
  services_.clear();
  servicesByNetService_.clear();
  discoveredControllers_.clear();
  MatterLogger::debug("[ControllerDiscovery] ✓ Discovery stopped: cleared " +
                      std::to_string(serviceCount) + " services, " +
                      std::to_string(controllerCount) + " controllers");
}

// A copy, ordered by controller_id as the map keeps it.
std::vector<DiscoveredController> ControllerDiscovery::getDiscoveredControllers() const {
  std::vector<DiscoveredController> controllers;
  for (const auto& [identifier, controller] : discoveredControllers_) {
    controllers.push_back(controller);
  }
  return controllers;
}

void ControllerDiscovery::resolveService(const Service& service) {
  // Every found service is resolved, including one seen before; the result arrives in
  // netServiceDidResolveAddress or netServiceDidNotResolve.
  service->setDelegate(weak_from_this());
  service->resolve(kResolveTimeout);
  // The check holds this object and the service until it has run.
  platform::dispatch::Queue::main().asyncAfter(
      kResolutionCheckDelay,
      [self = shared_from_this(), service] { self->checkResolution(service); });
}

// Diagnostic only: it logs when the service is neither stored nor matched by name to a
// controller's hostname, and changes no state.
void ControllerDiscovery::checkResolution(const Service& service) const {
  for (const auto& [identifier, stored] : services_) {
    if (stored == service) return;
  }
  for (const auto& [identifier, controller] : discoveredControllers_) {
    if (controller.hostname == service->name()) return;
  }
  MatterLogger::warning("[ControllerDiscovery] ⚠️ Service resolution timeout check: " +
                        escapedForLog(service->name()) + " - still not resolved after 6 seconds");
  MatterLogger::debug("[ControllerDiscovery]   Addresses: " +
                      std::to_string(service->addresses().size()));
  MatterLogger::debug("[ControllerDiscovery]   Hostname: " +
                      escapedForLog(service->hostName().value_or("nil")));
  MatterLogger::debug(std::string("[ControllerDiscovery]   Has delegate: ") +
                      (service->hasDelegate() ? "true" : "false"));
}

void ControllerDiscovery::netServiceBrowserDidFind(platform::dnssd::NetServiceBrowser&,
                                                   const Service& service, bool moreComing) {
  MatterLogger::info("[ControllerDiscovery] 📡 NetServiceBrowser didFind service: " +
                     escapedForLog(service->name()));
  MatterLogger::debug(std::string("[ControllerDiscovery] moreComing: ") +
                      (moreComing ? "true" : "false"));
  resolveService(service);
}

void ControllerDiscovery::netServiceBrowserDidRemove(platform::dnssd::NetServiceBrowser&,
                                                     const Service& service, bool moreComing) {
  MatterLogger::info("[ControllerDiscovery] 📡 NetServiceBrowser didRemove service: " +
                     escapedForLog(service->name()));
  MatterLogger::debug(std::string("[ControllerDiscovery] moreComing: ") +
                      (moreComing ? "true" : "false"));
  // Looked up by the service itself, since the controller_id is known only from a resolved TXT
  // record. A service removed before it resolved is not in this map, so it only logs.
  auto mapped = servicesByNetService_.find(service);
  if (mapped == servicesByNetService_.end()) {
    MatterLogger::warning(
        "[ControllerDiscovery] ⚠️ Service removed but not found in servicesByNetService: " +
        escapedForLog(service->name()));
    return;
  }
  // Copied before erasing, because mapped->second is destroyed with its map entry.
  const std::string identifier = mapped->second;
  MatterLogger::debug("[ControllerDiscovery] Removing controller: " + escapedForLog(identifier));
  discoveredControllers_.erase(identifier);
  services_.erase(identifier);
  servicesByNetService_.erase(mapped);
  MatterLogger::debug("[ControllerDiscovery] Remaining: " + std::to_string(services_.size()) +
                      " services, " + std::to_string(discoveredControllers_.size()) +
                      " controllers");
  // The delegate is told only when the removed service had produced a controller.
  if (auto delegate = delegate_.lock()) delegate->controllerRemoved(identifier);
}

void ControllerDiscovery::netServiceBrowserDidNotSearch(platform::dnssd::NetServiceBrowser&,
                                                        const ErrorDictionary& error) {
  const std::string dictionary = platform::dnssd::describe(error);
  MatterLogger::error("[ControllerDiscovery] ✗ NetServiceBrowser didNotSearch error");
  MatterLogger::error("[ControllerDiscovery] Error dict: " + dictionary);
  // The error carries kBrowseFailedCode in kErrorDomain, with the described dictionary under
  // "errorDict". browser_ is kept, so startDiscovery still refuses to start again.
  const auto failure = platform::Error::withDescription(
      kErrorDomain, kBrowseFailedCode, kBrowseFailedDescription, {{kErrorDictKey, dictionary}});
  MatterLogger::error("[ControllerDiscovery] Created NSError: " + describeError(failure));
  if (auto delegate = delegate_.lock()) delegate->discoveryError(failure);
}

void ControllerDiscovery::netServiceDidResolveAddress(const Service& service) {
  MatterLogger::info("[ControllerDiscovery] ✓ NetService didResolveAddress: " +
                     escapedForLog(service->name()));
  // A service with no addresses still goes on; its host name may then stand in as the address.
  if (service->addresses().empty()) {
    MatterLogger::warning("[ControllerDiscovery] ⚠️ Service has NO addresses!");
  }
  auto controller = extractControllerFromService(*service);
  if (!controller) {
    MatterLogger::warning(
        "[ControllerDiscovery] ⚠️ Failed to extract controller from service: " +
        escapedForLog(service->name()));
    MatterLogger::debug("[ControllerDiscovery] This service will be ignored");
    return;
  }
  // extractControllerFromService refuses an empty controller_id, so the "" fallback is never the
  // key used.
  const std::string identifier = controller->controllerId.value_or("");
  const bool replaced = discoveredControllers_.contains(identifier);
  if (replaced) {
    MatterLogger::debug("[ControllerDiscovery] Controller with identifier " +
                        escapedForLog(identifier) + " already exists, updating...");
  }
  // A second resolve with the same controller_id overwrites the entries for this id and this
  // service; the delegate then hears controllerDiscovered again, with the new values.
  discoveredControllers_.insert_or_assign(identifier, *controller);
  services_.insert_or_assign(identifier, service);
  servicesByNetService_.insert_or_assign(service, identifier);
  MatterLogger::info(std::string("[ControllerDiscovery] ✓ Controller ") +
                     (replaced ? "updated" : "discovered") + ": " + escapedForLog(identifier) +
                     " (controllerId: " + escapedForLog(identifier) +
                     ", mac: " + escapedForLog(controller->macAddress) + ") @ " +
                     escapedForLog(controller->hostname) + ":" + std::to_string(controller->port));
  if (auto delegate = delegate_.lock()) delegate->controllerDiscovered(*controller);
}

void ControllerDiscovery::netServiceDidNotResolve(const Service& service,
                                                  const ErrorDictionary& error) {
  MatterLogger::warning("[ControllerDiscovery] ⚠️ NetService didNotResolve: " +
                        escapedForLog(service->name()));
  const auto failure = platform::Error::withDescription(
      kErrorDomain, kResolveFailedCode, kResolveFailedDescription,
      {{kServiceNameKey, service->name()}, {kErrorDictKey, platform::dnssd::describe(error)}});
  MatterLogger::error("[ControllerDiscovery] Created NSError: " + describeError(failure));
  if (auto delegate = delegate_.lock()) delegate->discoveryError(failure);
}

void ControllerDiscovery::netServiceDidStop(const Service& service) {
  MatterLogger::debug("[ControllerDiscovery] NetService didStop: " +
                      escapedForLog(service->name()));
  MatterLogger::debug(
      "[ControllerDiscovery] This is normal when service resolution completes or times out");
}

std::optional<DiscoveredController> ControllerDiscovery::extractControllerFromService(
    const NetService& service) const {
  // Refused with a warning when there is no TXT data, no mac, or a missing or empty controller_id.
  const auto& data = service.txtRecordData();
  if (!data) {
    MatterLogger::warning("[ControllerDiscovery] ⚠️ No TXT record data for service: " +
                          escapedForLog(service.name()));
    return std::nullopt;
  }
  const auto txt = parseTxtRecord(data);
  auto mac = txt.find(kMacKey);
  if (mac == txt.end()) {
    MatterLogger::warning("[ControllerDiscovery] ⚠️ Missing 'mac' in TXT record for service: " +
                          escapedForLog(service.name()));
    MatterLogger::debug("[ControllerDiscovery] Available TXT keys: " + joined(keysOf(txt)));
    return std::nullopt;
  }
  auto controllerId = txt.find(kControllerIdKey);
  if (controllerId == txt.end() || controllerId->second.empty()) {
    MatterLogger::warning(
        "[ControllerDiscovery] ⚠️ Missing or empty controller_id in TXT — ignoring service "
        "(mac: " +
        escapedForLog(mac->second) + ")");
    return std::nullopt;
  }

  DiscoveredController controller;
  controller.controllerId = controllerId->second;
  controller.macAddress = mac->second;
  controller.port = service.port();
  // Falls back to the service name when the host name is unknown; "hub.local." becomes
  // "hub.local".
  controller.hostname = withoutOneFinalDot(service.hostName().value_or(service.name()));
  if (auto version = txt.find(kVersionKey); version != txt.end()) {
    controller.version = version->second;
  }
  if (auto fabricId = txt.find(kFabricIdKey); fabricId != txt.end()) {
    controller.fabricId = fabricId->second;
  }

  std::vector<std::string> ipv4s;
  for (std::size_t position = 0; position < service.addresses().size(); ++position) {
    collectIpv4Addresses(service.addresses()[position], ipv4s, position);
  }
  if (!ipv4s.empty()) {
    std::sort(ipv4s.begin(), ipv4s.end(),
              [](const std::string& a, const std::string& b) { return ipv4SortsBefore(a, b); });
    controller.ipAddress = ipv4s.front();
    MatterLogger::debug("[ControllerDiscovery] Picked stable IPv4 from " +
                        std::to_string(ipv4s.size()) + " address(es): " + ipv4s.front());
    controller.alternateIpAddresses.assign(ipv4s.begin() + 1, ipv4s.end());
  } else {
    MatterLogger::debug("[ControllerDiscovery] Service resolved no IPv4 addresses");
    // With no IPv4 address, the raw host name, trailing dot included, stands as the address; with
    // no host name either, ipAddress is not set here.
    if (service.hostName()) {
      controller.ipAddress = *service.hostName();
      MatterLogger::debug("[ControllerDiscovery] Using hostname as IP fallback: " +
                          escapedForLog(*service.hostName()));
    }
  }
  // Ports of 0 and below become 8080.
  if (controller.port < 1) {
    MatterLogger::debug("[ControllerDiscovery] Port was " + std::to_string(controller.port) +
                        ", using default: 8080");
    controller.port = kDefaultPort;
  }
  controller.lastSeen = std::chrono::system_clock::now();
  MatterLogger::debug(
      "[ControllerDiscovery] ✓ Controller extracted: " + escapedForLog(controller.macAddress) +
      " @ " + escapedForLog(controller.hostname) + ":" + std::to_string(controller.port) +
      " (IP: " + escapedForLog(controller.ipAddress.value_or("none")) + ")");
  return controller;
}

std::map<std::string, std::string> ControllerDiscovery::parseTxtRecord(
    const std::optional<std::vector<std::uint8_t>>& data) {
  std::map<std::string, std::string> result;
  if (!data) {
    MatterLogger::warning("[ControllerDiscovery] ⚠️ No TXT record data provided");
    return result;
  }
  // TXT wire form: a run of strings, each prefixed by one length byte, so {3,'a','=','b'} is one
  // entry, a=b.
  const std::vector<std::uint8_t>& bytes = *data;
  std::size_t accepted = 0;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t length = bytes[offset];
    const std::size_t start = offset + 1;
    // start is at most bytes.size() because offset < size, so the subtraction cannot underflow.
    // With the 3 bytes {5,'a','b'}, the 5 exceeds the 2 bytes left, and parsing stops while
    // keeping the entries read so far.
    if (length > bytes.size() - start) {
      MatterLogger::warning(
          "[ControllerDiscovery] ⚠️ TXT record length exceeds data bounds at offset " +
          std::to_string(start));
      break;
    }
    // offset moves past the entry before the checks below, so a skipped entry does not stop the
    // loop.
    offset = start + length;
    const std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                           bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    if (!platform::foundation::isValidUTF8(text)) {
      MatterLogger::warning("[ControllerDiscovery] ⚠️ Failed to decode TXT record as UTF-8");
      continue;
    }
    // Leading '=' characters are skipped, so "==a=b" reads as key "a" and value "b". An entry with
    // no later '=', such as "flag", or with nothing after it, such as "k=", is refused.
    const std::size_t keyStart = text.find_first_not_of('=');
    const std::size_t equals =
        keyStart == std::string::npos ? std::string::npos : text.find('=', keyStart);
    if (equals == std::string::npos || equals + 1 >= text.size()) {
      MatterLogger::warning("[ControllerDiscovery] ⚠️ Invalid TXT record format: " +
                            escapedForLog(text));
      continue;
    }
    std::string key = text.substr(keyStart, equals - keyStart);
    std::string value = text.substr(equals + 1);
    MatterLogger::debug("[ControllerDiscovery]   " + escapedForLog(key) + "=" +
                        escapedForLog(value));
    // A repeated key keeps its last value.
    result.insert_or_assign(std::move(key), std::move(value));
    ++accepted;
  }
  MatterLogger::debug("[ControllerDiscovery] ✓ Parsed " + std::to_string(accepted) +
                      " TXT records: " + joined(keysOf(result)));
  return result;
}

void ControllerDiscovery::collectIpv4Addresses(const Address& address,
                                               std::vector<std::string>& ipv4s,
                                               std::size_t position) {
  if (address.family != Address::Family::ipv4) {
    MatterLogger::debug("[ControllerDiscovery] Address #" + std::to_string(position) +
                        " is not IPv4 (family: " + std::to_string(address.familyNumber()) + ")");
    return;
  }
  auto text = address.text();  // nothing for bytes that are not an IPv4 address
  if (!text) return;
  // Duplicates are dropped, so the alternates list holds each address once.
  if (std::find(ipv4s.begin(), ipv4s.end(), *text) != ipv4s.end()) return;
  ipv4s.push_back(*text);
  MatterLogger::debug("[ControllerDiscovery] ✓ Parsed IPv4 #" + std::to_string(position) + ": " +
                      *text);
}

std::optional<std::string> ControllerDiscovery::chooseIpv4ForDiscovery(
    std::vector<std::string> resolvedIpv4s) {
  // The same order extractControllerFromService uses; the vector is taken by value, so the
  // caller's copy stays unsorted.
  if (resolvedIpv4s.empty()) return std::nullopt;
  std::sort(resolvedIpv4s.begin(), resolvedIpv4s.end(),
            [](const std::string& a, const std::string& b) { return ipv4SortsBefore(a, b); });
  return resolvedIpv4s.front();
}

// Lower ranks sort first: 192.168/16 gives 0, 10/8 gives 1, 172.16/12 gives 2, 100.64/10 gives 20,
// 169.254/16 gives 30, any other four numbers give 40, and anything else gives 90. Pieces that do
// not read as numbers are dropped before counting, and only the first two numbers matter, so
// "10.x.1.2.3" ranks 1.
int ControllerDiscovery::ipv4AddressClassRank(std::string_view address) {
  std::vector<std::int64_t> numbers;
  for (std::string_view piece : dottedPieces(address)) {
    if (auto number = signedDecimal(piece)) numbers.push_back(*number);
  }
  if (numbers.size() != 4) return 90;
  const std::int64_t a = numbers[0];
  const std::int64_t b = numbers[1];
  if (a == 192 && b == 168) return 0;
  if (a == 10) return 1;
  if (a == 172 && b >= 16 && b <= 31) return 2;
  if (a == 100 && b >= 64 && b <= 127) return 20;
  if (a == 169 && b == 254) return 30;
  return 40;
}

std::uint32_t ControllerDiscovery::ipv4NumericValue(std::string_view address) {
  std::vector<std::uint32_t> numbers;
  for (std::string_view piece : dottedPieces(address)) {
    if (auto number = unsigned32(piece)) numbers.push_back(*number);
  }
  if (numbers.size() != 4) return 0;
  return (numbers[0] << 24) | (numbers[1] << 16) | (numbers[2] << 8) | numbers[3];
}

bool ControllerDiscovery::ipv4SortsBefore(std::string_view a, std::string_view b) {
  const int rankA = ipv4AddressClassRank(a);
  const int rankB = ipv4AddressClassRank(b);
  if (rankA != rankB) return rankA < rankB;
  return ipv4NumericValue(a) < ipv4NumericValue(b);
}

}  // namespace corvana
