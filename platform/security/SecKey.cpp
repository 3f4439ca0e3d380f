#include "platform/security/SecKey.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cassert>
#include <mutex>
#include <utility>

#include "platform/security/Digest.h"
#include "platform/security/OpenSslKey.h"
#include "platform/security/RecentResults.h"
#include "platform/security/SecurityError.h"

namespace platform::security {
namespace {

constexpr std::size_t kUncompressedPointSize = 65;

struct EvpPkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree>;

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

// Returns a key holding P-256's parameters alone, made once and shared: it is only ever read. New
// keys take their parameters from it: building the curve's group afresh for each key
// (EVP_PKEY_fromdata, EVP_EC_gen) costs twice as much as the rest of reading a point.
EVP_PKEY* p256Parameters() {
  static EVP_PKEY* const parameters = [] {
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_end()};
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_KEY_PARAMETERS, params) != 1) {
      ERR_clear_error();
      return static_cast<EVP_PKEY*>(nullptr);
    }
    return made;
  }();
  return parameters;
}

// Makes a context for signing or verifying with `key`, ready for a SHA-256 digest. Making one
// looks the signature algorithm and the digest up in the library's tables; a key keeps its
// context as a template and each operation works on a copy of it, which looks nothing up.
EvpPkeyCtxPtr digestContext(EVP_PKEY* key, bool signing) {
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || (signing ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
    return nullptr;
  }
  return ctx;
}

}  // namespace

struct SecKey::Impl {
  EvpPkeyPtr key;
  bool isPrivate;

  // Worked out on first use and kept: the key never changes. A mutex rather than std::call_once:
  // each call_once that runs its function ends in a futex system call, and most keys are used a
  // few times only.
  const std::vector<std::uint8_t>& point() const {
    std::lock_guard lock(mutex);
    if (!pointKnown) {
      pointCache = encodedPoint(key.get());
      pointKnown = true;
    }
    return pointCache;
  }
  // A fresh copy of the key's signing (or verifying) context, or null when the library fails.
  EvpPkeyCtxPtr context(bool signing) const {
    std::lock_guard lock(mutex);
    bool& made = signing ? signTemplateMade : verifyTemplateMade;
    EvpPkeyCtxPtr& kept = signing ? signTemplate : verifyTemplate;
    if (!made) {
      kept = digestContext(key.get(), signing);
      made = true;
    }
    return EvpPkeyCtxPtr(kept ? EVP_PKEY_CTX_dup(kept.get()) : nullptr);
  }

  mutable std::mutex mutex;  // guards the members below
  mutable bool pointKnown = false;
  mutable std::vector<std::uint8_t> pointCache;
  mutable bool signTemplateMade = false;
  mutable EvpPkeyCtxPtr signTemplate;
  mutable bool verifyTemplateMade = false;
  mutable EvpPkeyCtxPtr verifyTemplate;
};

SecKey::SecKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

SecKey SecKeyAccess::wrap(EvpPkeyPtr key, bool isPrivate) {
  assert(key != nullptr);
  auto impl = std::make_shared<SecKey::Impl>();
  impl->key = std::move(key);
  impl->isPrivate = isPrivate;
  return SecKey(std::move(impl));
}

EVP_PKEY* SecKeyAccess::handle(const SecKey& key) { return key.impl_->key.get(); }

const std::vector<std::uint8_t>& SecKeyAccess::point(const SecKey& key) {
  return key.impl_->point();
}

void SecKeyAccess::knowPoint(const SecKey& key, std::span<const std::uint8_t> uncompressedPoint) {
  std::lock_guard lock(key.impl_->mutex);
  key.impl_->pointCache.assign(uncompressedPoint.begin(), uncompressedPoint.end());
  key.impl_->pointKnown = true;
}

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
  // Generated on the kept parameters, as public keys are made (p256Parameters).
  EVP_PKEY* parameters = p256Parameters();
  EvpPkeyCtxPtr ctx(
      parameters == nullptr ? nullptr : EVP_PKEY_CTX_new_from_pkey(nullptr, parameters, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    return std::unexpected(openSslError(errSecInternalComponent, "EC key generation failed"));
  }
  return SecKeyAccess::wrap(EvpPkeyPtr(raw), true);
}

namespace {

// Public keys made lately, kept by their point. The same points come back often (a device's key
// from its request, then in the certificate issued for it; a stored key's public half): each point
// is decoded and checked once and the key made from it kept.
RecentResults<SecKey>& recentPublicKeys() {
  static RecentResults<SecKey> keys(32);
  return keys;
}

// Makes the public key of `uncompressedPoint` (65 bytes, 0x04 first). Setting the point decodes
// it, refusing coordinates that are not on the curve; `quickCheck` adds the key's own check. The
// key knows its point from the start, so it is never worked out again from the key.
std::expected<SecKey, Error> publicKeyFromPoint(std::span<const std::uint8_t> uncompressedPoint,
                                                bool quickCheck) {
  const EVP_PKEY* parameters = p256Parameters();
  EvpPkeyPtr key(EVP_PKEY_new());
  if (parameters == nullptr || !key || EVP_PKEY_copy_parameters(key.get(), parameters) != 1) {
    return std::unexpected(openSslError(errSecInternalComponent, "EC key creation failed"));
  }
  if (EVP_PKEY_set1_encoded_public_key(key.get(), uncompressedPoint.data(),
                                       uncompressedPoint.size()) != 1) {
    return std::unexpected(openSslError(errSecParam, "EC public key data is not a P-256 point"));
  }
  // The key's own check. The quick one (not the point at infinity, coordinates below the field
  // prime, on the curve) is the whole check on P-256:
  // the curve's order is prime (cofactor 1), so every other point of it has that order, and the
  // full check's multiplication by the order, as costly as a signature check, could refuse nothing
  // more.
  if (quickCheck) {
    EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check_quick(check.get()) != 1) {
      return std::unexpected(openSslError(errSecParam, "EC public key data is not a P-256 point"));
    }
  }
  SecKey publicKey = SecKeyAccess::wrap(std::move(key), false);
  SecKeyAccess::knowPoint(publicKey, uncompressedPoint);
  return publicKey;
}

}  // namespace

std::expected<SecKey, Error> SecKey::createPublicKey(
    std::span<const std::uint8_t> uncompressedPoint) {
  // Only the uncompressed form is an external representation of a P-256 public key; a compressed
  // or hybrid point would be accepted by the library but is not what peers exchange here.
  if (uncompressedPoint.size() != kUncompressedPointSize || uncompressedPoint[0] != 0x04) {
    return std::unexpected(
        statusError(errSecParam, "EC public key data is not a 65-byte uncompressed point"));
  }
  if (auto known = recentPublicKeys().find(uncompressedPoint)) return *std::move(known);
  auto publicKey = publicKeyFromPoint(uncompressedPoint, /*quickCheck=*/true);
  if (publicKey) recentPublicKeys().remember(uncompressedPoint, *publicKey);
  return publicKey;
}

SecKey::KeyClass SecKey::keyClass() const {
  return impl_->isPrivate ? KeyClass::kPrivate : KeyClass::kPublic;
}

SecKey SecKey::copyPublicKey() const {
  if (!impl_->isPrivate) return *this;
  // The point is the library's own product of this key's secret, not outside input: it is a
  // point of the curve, and only the decoding that setting it does is left to do. It is kept with
  // the checked ones, whose check it would pass.
  const std::vector<std::uint8_t>& point = impl_->point();
  if (auto known = recentPublicKeys().find(point)) return *std::move(known);
  auto publicKey = publicKeyFromPoint(point, /*quickCheck=*/false);
  assert(publicKey.has_value());  // a valid private key always has a valid public point
  recentPublicKeys().remember(point, *publicKey);
  return *std::move(publicKey);
}

std::expected<std::vector<std::uint8_t>, Error> SecKey::copyExternalRepresentation() const {
  if (impl_->isPrivate) {
    return std::unexpected(statusError(errSecParam, "A private key is not exported"));
  }
  const std::vector<std::uint8_t>& point = impl_->point();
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
  const auto digest = sha256(message);
  EvpPkeyCtxPtr ctx = impl_->context(true);
  std::size_t length = 0;
  if (!ctx || EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) != 1) {
    return std::unexpected(openSslError(errSecInternalComponent, "ECDSA signing failed"));
  }
  std::vector<std::uint8_t> signature(length);
  if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) != 1) {
    return std::unexpected(openSslError(errSecInternalComponent, "ECDSA signing failed"));
  }
  signature.resize(length);
  return signature;
}

bool SecKey::verifySignature(std::span<const std::uint8_t> message,
                             std::span<const std::uint8_t> derSignature) const {
  const auto digest = sha256(message);
  EvpPkeyCtxPtr ctx = impl_->context(false);
  const bool valid = ctx && EVP_PKEY_verify(ctx.get(), derSignature.data(), derSignature.size(),
                                            digest.data(), digest.size()) == 1;
  ERR_clear_error();
  return valid;
}

bool SecKey::hasSamePublicKey(const SecKey& other) const {
  const std::vector<std::uint8_t>& mine = impl_->point();
  return !mine.empty() && mine == other.impl_->point();
}

}  // namespace platform::security
