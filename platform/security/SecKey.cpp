#include "platform/security/SecKey.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cassert>
#include <utility>

#include "platform/security/OpenSslKey.h"
#include "platform/security/RecentResults.h"
#include "platform/security/SecurityError.h"

namespace platform::security {
namespace {

constexpr std::size_t kUncompressedPointSize = 65;
constexpr const char* kCurveName = "prime256v1";

struct EvpPkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree>;

struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;

std::vector<std::uint8_t> encodedPoint(EVP_PKEY* key) {
  std::vector<std::uint8_t> point(kUncompressedPointSize);
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                      point.size(), &length) != 1 ||
      length != kUncompressedPointSize) {
    ERR_clear_error();
    return {};
  }
  return point;
}

}  // namespace

struct SecKey::Impl {
  EvpPkeyPtr key;
  bool isPrivate;
};

SecKey::SecKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

SecKey SecKeyAccess::wrap(EvpPkeyPtr key, bool isPrivate) {
  assert(key != nullptr);
  return SecKey(std::make_shared<const SecKey::Impl>(SecKey::Impl{std::move(key), isPrivate}));
}

EVP_PKEY* SecKeyAccess::handle(const SecKey& key) { return key.impl_->key.get(); }

Error openSslError(OSStatus status, const std::string& what) {
  std::string description = what;
  if (unsigned long code = ERR_peek_last_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    description += ": ";
    description += text;
  }
  ERR_clear_error();
  return statusError(status, std::move(description));
}

std::expected<SecKey, Error> SecKey::createRandomP256() {
  EvpPkeyPtr key(EVP_EC_gen(kCurveName));
  if (!key)
    return std::unexpected(openSslError(errSecInternalComponent, "EC key generation failed"));
  return SecKeyAccess::wrap(std::move(key), true);
}

std::expected<SecKey, Error> SecKey::createPublicKey(
    std::span<const std::uint8_t> uncompressedPoint) {
  // Only the uncompressed form is an external representation of a P-256 public key; a compressed
  // or hybrid point would be accepted by the library but is not what peers exchange here.
  if (uncompressedPoint.size() != kUncompressedPointSize || uncompressedPoint[0] != 0x04) {
    return std::unexpected(
        statusError(errSecParam, "EC public key data is not a 65-byte uncompressed point"));
  }
  // The check below costs as much as a signature check, and the same points come back often (a
  // device's key from its request, then in the certificate issued for it; a stored key's public
  // half): each point is checked once and the key made from it kept.
  static RecentResults<SecKey> recentlyChecked(32);
  if (auto known = recentlyChecked.find(uncompressedPoint)) return *std::move(known);
  std::vector<std::uint8_t> point(uncompressedPoint.begin(), uncompressedPoint.end());
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end()};
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return std::unexpected(openSslError(errSecParam, "EC public key data is not a P-256 point"));
  }
  EvpPkeyPtr key(raw);
  // The import alone does not prove the point lies on the curve.
  EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    return std::unexpected(openSslError(errSecParam, "EC public key data is not a P-256 point"));
  }
  SecKey publicKey = SecKeyAccess::wrap(std::move(key), false);
  recentlyChecked.remember(uncompressedPoint, publicKey);
  return publicKey;
}

SecKey::KeyClass SecKey::keyClass() const {
  return impl_->isPrivate ? KeyClass::kPrivate : KeyClass::kPublic;
}

SecKey SecKey::copyPublicKey() const {
  if (!impl_->isPrivate) return *this;
  auto publicKey = createPublicKey(encodedPoint(impl_->key.get()));
  assert(publicKey.has_value());  // a valid private key always has a valid public point
  return *std::move(publicKey);
}

std::expected<std::vector<std::uint8_t>, Error> SecKey::copyExternalRepresentation() const {
  if (impl_->isPrivate) {
    return std::unexpected(statusError(errSecParam, "A private key is not exported"));
  }
  auto point = encodedPoint(impl_->key.get());
  if (point.empty()) {
    return std::unexpected(statusError(errSecInternalComponent, "EC public key export failed"));
  }
  return point;
}

std::expected<std::vector<std::uint8_t>, Error> SecKey::createSignature(
    std::span<const std::uint8_t> message) const {
  if (!impl_->isPrivate) {
    return std::unexpected(statusError(errSecParam, "A public key cannot sign"));
  }
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t length = 0;
  if (!ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) {
    return std::unexpected(openSslError(errSecInternalComponent, "ECDSA signing failed"));
  }
  std::vector<std::uint8_t> signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
    return std::unexpected(openSslError(errSecInternalComponent, "ECDSA signing failed"));
  }
  signature.resize(length);
  return signature;
}

bool SecKey::verifySignature(std::span<const std::uint8_t> message,
                             std::span<const std::uint8_t> derSignature) const {
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  bool valid =
      ctx &&
      EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), derSignature.data(), derSignature.size(), message.data(),
                       message.size()) == 1;
  ERR_clear_error();
  return valid;
}

bool SecKey::hasSamePublicKey(const SecKey& other) const {
  auto mine = encodedPoint(impl_->key.get());
  return !mine.empty() && mine == encodedPoint(other.impl_->key.get());
}

}  // namespace platform::security
