/*
 * Derives the compressed fabric id with OpenSSL's HKDF. It checks the root key's form, builds the
 * key, salt and info buffers, passes them to the KDF as a parameter list, and folds the 8 output
 * bytes into an integer. Any OpenSSL failure returns none and clears the thread's OpenSSL error
 * queue.
 */
#include "platform/matter/internal/CompressedFabricId.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>
#include <memory>
#include <string_view>

namespace platform::matter::internal {
namespace {

constexpr std::string_view kInfo = "CompressedFabric";

struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

}  // namespace

std::optional<std::uint64_t> compressedFabricID(std::span<const std::uint8_t> rootPublicKey,
                                                std::uint64_t fabricID) {
  // Any other length or first byte returns none before OpenSSL is called.
  if (rootPublicKey.size() != 65 || rootPublicKey[0] != 0x04) return std::nullopt;
  std::array<std::uint8_t, 64> key;
  std::copy(rootPublicKey.begin() + 1, rootPublicKey.end(), key.begin());
  std::array<std::uint8_t, 8> salt;
  // Big-endian: fabric id 0x0102030405060708 gives salt bytes 01 02 03 04 05 06 07 08.
  for (int i = 0; i < 8; ++i) salt[i] = static_cast<std::uint8_t>(fabricID >> (56 - 8 * i));
  std::array<char, kInfo.size()> info;
  std::copy(kInfo.begin(), kInfo.end(), info.begin());
  // The digest name is a writable array because the UTF-8 parameter constructor takes a non-const
  // char pointer.
  char digest[] = "SHA256";

  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  std::array<std::uint8_t, 8> out;
  if (!context || EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::uint64_t id = 0;
  for (std::uint8_t byte : out) id = id << 8 | byte;
  return id;
}

}  // namespace platform::matter::internal
