#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvana {

// The Thread hand-off: the hub's Thread network as the app leaves it in the App Group for the
// device-setup extension, which picks that network out of the system's Thread scan by its
// extended PAN identifier. Written and read through MatterAppGroupHandoff.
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
};

}  // namespace corvana
