#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace corvana {

// The options JavaScript passes to "start" and "startWithStandardCommissioning". A plain value;
// every field is optional and none is checked for content here (hex texts are decoded where they
// are used, the time-out's default is the watchdog's). Having no options at all is an absent
// std::optional<CommissioningOptions>, never a value whose fields are all empty.
//
// Make modified copies with designated initializers or by copying and assigning a field.
struct CommissioningOptions {
  std::optional<std::int64_t> discriminator{};      // "discriminator"
  std::optional<std::int64_t> timeoutMs{};          // "timeoutMs", milliseconds
  std::optional<std::string> countryCode{};         // "countryCode"
  std::optional<std::string> wifiSSID{};            // "wifiSSID"
  std::optional<std::string> wifiPassword{};        // "wifiPassword"; a secret, never logged
  std::optional<std::string> threadDataset{};       // "threadDataset", hex; never logged
  std::optional<std::string> borderAgentIdHex{};    // "borderAgentId", 16 bytes in hex
  std::optional<std::string> extendedAddressHex{};  // "extendedAddress", 8 bytes in hex
  std::optional<std::string> extendedPanIdHex{};    // "extendedPanId", 8 bytes in hex
  std::optional<std::uint64_t> nodeId{};            // "nodeId" (decimal text), hub-reserved

  // Reads the options from a JavaScript object (nullptr, or anything but an object, counts as
  // none). A key that is absent, null or of the wrong kind leaves its field unset; there is no
  // fallback key. Never fails. Logs which fields came, never the secrets' values. Pure apart from
  // logging: call it from any thread.
  static CommissioningOptions fromDictionary(const nlohmann::json* dictionary);

  friend bool operator==(const CommissioningOptions&, const CommissioningOptions&) = default;
};

}  // namespace corvana
