#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace platform::security {

inline constexpr std::size_t kSha256Size = 32;

// Returns the SHA-256 digest of `data`.
std::array<std::uint8_t, kSha256Size> sha256(std::span<const std::uint8_t> data);

}  // namespace platform::security
