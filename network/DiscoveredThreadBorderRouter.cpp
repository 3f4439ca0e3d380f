/*
 * Builds the JavaScript payload of one border router; "hostname" and "port" are added only when
 * set.
 */
#include "network/DiscoveredThreadBorderRouter.h"

#include "network/DiscoveredController.h"

namespace corvana {

nlohmann::json DiscoveredThreadBorderRouter::toDictionary() const {
  nlohmann::json payload = {{"instanceName", instanceName},
                            {"lastSeen", millisecondsSince1970(lastSeen)}};
  if (hostname) payload["hostname"] = *hostname;
  if (port) payload["port"] = *port;
  return payload;
}

}  // namespace corvana
