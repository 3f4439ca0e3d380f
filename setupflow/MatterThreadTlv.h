#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvana {

// Reads a Thread active operational dataset: MeshCoP TLVs of one type byte, one length byte and
// that many value bytes. Only the Extended PAN ID TLV (type 2, 8 bytes) is looked for.
// Field-less and pure; any thread.
class MatterThreadTlv {
 public:
  MatterThreadTlv() = delete;

  // Returns the value of the first type-2 TLV of length 8 (one of another length is skipped), or
  // nothing: no such TLV, or a TLV whose header or value is cut short, which ends the walk.
  static std::optional<std::vector<std::uint8_t>> extendedPanId(
      std::span<const std::uint8_t> dataset);
  // The same for a dataset in hex text; nothing when the text is not hex.
  static std::optional<std::vector<std::uint8_t>> extendedPanId(std::string_view datasetHex);
};

}  // namespace corvana
