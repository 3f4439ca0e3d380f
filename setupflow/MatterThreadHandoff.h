#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace corvana {

// The Thread hand-off: the hub's Thread network as the app leaves it in the App Group for the
// device-setup extension, which picks that network out of the system's Thread scan by its
// extended PAN identifier. Written and read through MatterAppGroupHandoff.
//
// Static operations only; synchronous file work, any thread.
class MatterThreadHandoff {
 public:
  MatterThreadHandoff() = delete;

  // A plain value.
  struct Snapshot {
    // The hub's active operational dataset as hexadecimal text, as the hub gave it (trimmed);
    // not validated.
    std::string operationalDatasetHex;
    // The network's extended PAN identifier, exactly 8 bytes, first byte most significant.
    std::vector<std::uint8_t> extendedPanId;
    // The hub border agent's identifier, exactly 16 bytes.
    std::vector<std::uint8_t> borderAgentId;

    bool operator==(const Snapshot&) const = default;
  };

  // Writes the hand-off file from `snapshot` and logs the fields' sizes (never the dataset).
  // Fails with threadHandoffInvalid (MatterStandardCommissioningErrors) when the identifiers are
  // not 8 and 16 bytes, and with what MatterAppGroupHandoff::writeThreadHandoff() fails with.
  [[nodiscard]] static std::expected<void, platform::Error> store(const Snapshot& snapshot);

  // Deletes the hand-off file, if any.
  static void clearThreadHandoff();

  // Returns exactly 8 bytes as a number, the first byte most significant; nothing for any other
  // length.
  static std::optional<std::uint64_t> bigEndianUInt64(std::span<const std::uint8_t> bytes);
};

}  // namespace corvana
