#include "network/DiscoveredController.h"

namespace corvana {

std::int64_t millisecondsSince1970(std::chrono::system_clock::time_point time) {
  // duration_cast truncates toward zero; a time before 1970 still drops its fraction toward
  // the later millisecond, as a truncating conversion of the platform's seconds does.
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

nlohmann::json DiscoveredController::toDictionary() const {
  nlohmann::json payload = {{"macAddress", macAddress},
                            {"hostname", hostname},
                            {"port", port},
                            {"lastSeen", millisecondsSince1970(lastSeen)}};
  if (controllerId) payload["controllerId"] = *controllerId;
  if (ipAddress) payload["ipAddress"] = *ipAddress;
  if (version) payload["version"] = *version;
  if (fabricId) payload["fabricId"] = *fabricId;
  if (!alternateIpAddresses.empty()) payload["alternateIpAddresses"] = alternateIpAddresses;
  return payload;
}

}  // namespace corvana
