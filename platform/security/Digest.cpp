#include "platform/security/Digest.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace platform::security {
namespace {

// SHA-256 as fetched from the library once and kept for the process (never freed, like the kept
// P-256 parameters in SecKey.cpp; a fetched digest is safe to share between threads). SHA256()
// and EVP_sha256() look the algorithm up by name in the library's tables on every call.
const EVP_MD* sha256Algorithm() {
  static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return algorithm;
}

}  // namespace

std::array<std::uint8_t, kSha256Size> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, kSha256Size> digest{};
  const EVP_MD* algorithm = sha256Algorithm();
  if (algorithm == nullptr ||
      EVP_Digest(data.data(), data.size(), digest.data(), nullptr, algorithm, nullptr) != 1) {
    SHA256(data.data(), data.size(), digest.data());
  }
  return digest;
}

}  // namespace platform::security
