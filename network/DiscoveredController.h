#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvana {

// One hub seen on the local network, as its DNS-SD service described it when it was resolved.
// A value type. Discovery data is unauthenticated: anyone on the network can advertise it, so
// it only says where to try; trust comes from the pinned TLS of the hub link.
struct DiscoveredController {
  // The TXT value "controller_id"; never empty in a hub of ControllerDiscovery's table.
  std::optional<std::string> controllerId;
  // The TXT value "mac".
  std::string macAddress;
  // The resolved host name (else the instance name) without one final ".".
  std::string hostname;
  // The chosen IPv4 address, else the resolved host name exactly as reported.
  std::optional<std::string> ipAddress;
  // The service's other IPv4 addresses, best first.
  std::vector<std::string> alternateIpAddresses;
  std::int64_t port = 0;
  std::optional<std::string> version;   // the TXT value "version"
  std::optional<std::string> fabricId;  // the TXT value "fabric_id"
  std::chrono::system_clock::time_point lastSeen;

  // Returns the JavaScript payload: "macAddress", "hostname", "port" and "lastSeen"
  // (milliseconds since 1970, fraction dropped) always; "controllerId", "ipAddress", "version"
  // and "fabricId" when set; "alternateIpAddresses" when not empty.
  nlohmann::json toDictionary() const;
};

// Returns whole milliseconds since 1970-01-01 00:00 UTC, the fraction dropped.
std::int64_t millisecondsSince1970(std::chrono::system_clock::time_point time);

}  // namespace corvana
