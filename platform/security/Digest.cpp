#include "platform/security/Digest.h"

#include <openssl/sha.h>

namespace platform::security {

std::array<std::uint8_t, kSha256Size> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, kSha256Size> digest{};
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

}  // namespace platform::security
