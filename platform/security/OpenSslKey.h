#pragma once

// The bridge between SecKey and OpenSSL, for platform/ sources only (this stand-in's store and
// request builder, the Matter stand-in's certificate code): they need the library handle that
// SecKey's interface hides. System code never includes it.

#include <openssl/evp.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/security/SecKey.h"
#include "platform/security/SecurityError.h"

namespace platform::security {

struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

struct SecKeyAccess {
  // Wraps `key`, which must be a P-256 key; `isPrivate` tells whether it holds the secret.
  static SecKey wrap(EvpPkeyPtr key, bool isPrivate);
  // Returns the key's handle, owned by `key`; valid while any copy of `key` lives.
  static EVP_PKEY* handle(const SecKey& key);
  // Returns the key's public point, uncompressed (a private key's too), worked out once and kept
  // with the key; empty when the library cannot export it.
  static const std::vector<std::uint8_t>& point(const SecKey& key);
  // Records `uncompressedPoint` as `key`'s point, for a key just made from that very point, so
  // that it is never worked out again from the key.
  static void knowPoint(const SecKey& key, std::span<const std::uint8_t> uncompressedPoint);
};

// Returns an Error of kOSStatusErrorDomain with `status`, `what` and the text of OpenSSL's most
// recent error; clears OpenSSL's error queue of this thread.
Error openSslError(OSStatus status, const std::string& what);

}  // namespace platform::security
