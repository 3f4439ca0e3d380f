#include "setupflow/MatterWiFiHandoff.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/foundation/Unicode.h"
#include "setupflow/MatterAppGroupHandoff.h"

namespace corvana {
namespace {

// Returns `text` as a JSON string the way the platform's JSON encoder writes it in its default
// settings: like any encoder, but with "/" escaped as "\/".
std::string jsonString(const std::string& text) {
  std::string quoted = nlohmann::json(text).dump();
  std::string out;
  out.reserve(quoted.size());
  for (char c : quoted) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

MatterWiFiHandoff::VisibleNetwork MatterWiFiHandoff::visibleNetwork(
    std::span<const std::uint8_t> ssid, std::int64_t wifiBand, std::int64_t rssiDbm) {
  const char* band = "unknown";
  switch (wifiBand) {
    case 0:
      band = "2.4 GHz";
      break;
    case 2:
      band = "5 GHz";
      break;
    case 3:
      band = "6 GHz";
      break;
    default:
      break;
  }
  return {platform::foundation::decodingUTF8Lossy(ssid), band, rssiDbm};
}

std::string MatterWiFiHandoff::reportJson(const std::vector<VisibleNetwork>& networks) {
  // Written by hand rather than through a JSON object, whose keys would come out sorted: the
  // report keeps the record's own field order.
  std::string out = "[";
  for (std::size_t i = 0; i < networks.size(); ++i) {
    const VisibleNetwork& network = networks[i];
    if (i > 0) out += ',';
    out += "{\"ssid\":" + jsonString(network.ssid) + ",\"band\":" + jsonString(network.band);
    if (network.rssiDbm) out += ",\"rssiDbm\":" + std::to_string(*network.rssiDbm);
    out += '}';
  }
  return out + "]";
}

void MatterWiFiHandoff::storeVisibleNetworks(const std::vector<VisibleNetwork>& networks) {
  auto suite = MatterAppGroupHandoff::sharedDefaults();
  if (!suite) return;
  (void)suite->set(MatterAppGroupHandoff::kVisibleNetworksJsonKey, reportJson(networks));
}

std::string MatterWiFiHandoff::reportLogMessage(const std::vector<VisibleNetwork>& networks) {
  std::string message = "scan report recorded: ";
  for (std::size_t i = 0; i < networks.size(); ++i) {
    if (i > 0) message += " | ";
    const VisibleNetwork& network = networks[i];
    message +=
        network.ssid + "/" + network.band + "/" + std::to_string(network.rssiDbm.value_or(0));
  }
  return message;
}

std::optional<std::string> MatterWiFiHandoff::lastReportJson() {
  return MatterAppGroupHandoff::readVisibleNetworksJson();
}

}  // namespace corvana
