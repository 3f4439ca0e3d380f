#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::matter {

// What a commissioning gives the device besides its operational certificate: its regulatory
// country, how long it may stay in the commissioning fail-safe, and the credentials of the network
// it is to join (Wi-Fi, or a Thread operational dataset). A plain value; what is set reads back
// unchanged.
struct CommissioningParameters {
  // Two letters (ISO 3166-1 alpha-2); a device refuses anything else at the regulatory step.
  std::optional<std::string> countryCode;
  // Seconds; the device's own default (60 s) when none.
  std::optional<std::uint16_t> failSafeTimeout;
  std::optional<std::vector<std::uint8_t>> wifiSSID;
  std::optional<std::vector<std::uint8_t>> wifiCredentials;
  // The Thread active operational dataset, in its TLV form.
  std::optional<std::vector<std::uint8_t>> threadOperationalDataset;
};

}  // namespace platform::matter
