#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace platform::matter::internal {

// Returns the compressed fabric id the Matter standard derives from a fabric's root public key
// (65-byte uncompressed point) and fabric id: the first 8 bytes of HKDF-SHA256 over the key's 64
// coordinate bytes, salted with the fabric id (8 bytes, big-endian), with the info text
// "CompressedFabric", read big-endian. None when the key is not an uncompressed point.
std::optional<std::uint64_t> compressedFabricID(std::span<const std::uint8_t> rootPublicKey,
                                                std::uint64_t fabricID);

}  // namespace platform::matter::internal
