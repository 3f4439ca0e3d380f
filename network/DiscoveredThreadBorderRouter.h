#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace corvana {

// One Thread border agent instance seen by a border-router browse. A value type.
struct DiscoveredThreadBorderRouter {
  std::string instanceName;
  // The resolved host name without one final "."; absent when the instance did not resolve.
  std::optional<std::string> hostname;
  // The resolved port; absent when it is 0 or the instance did not resolve.
  std::optional<std::int64_t> port;
  // When the last resolution report for the instance arrived.
  std::chrono::system_clock::time_point lastSeen;

  // Returns the JavaScript payload: "instanceName" and "lastSeen" (milliseconds since 1970,
  // fraction dropped) always; "hostname" and "port" when set.
  nlohmann::json toDictionary() const;
};

}  // namespace corvana
