#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/security/SecKey.h"

namespace platform::security {

// Builds PKCS#10 certificate signing requests (RFC 2986) for P-256 keys, signed with
// ECDSA-SHA256, whose subject is one common name and nothing else.
//
//   CertificateSigningRequestBuilder builder("Intermediate CA");
//   auto der = builder.derRequest(publicKeyPoint, privateKey);
//
// Immutable after construction; safe to use from any thread. Keeps no reference to the keys.
class CertificateSigningRequestBuilder {
 public:
  explicit CertificateSigningRequestBuilder(std::string commonName);

  // Returns the DER request for `publicKey` (the 65-byte uncompressed point), signed by
  // `privateKey`. Fails with errSecParam when the point is not on P-256, when `privateKey` is not
  // a private key, or when the two keys do not belong together (the request would not verify);
  // errSecInternalComponent when the library fails.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> derRequest(
      std::span<const std::uint8_t> publicKey, const SecKey& privateKey) const;

  // Returns the same request as PEM text: "-----BEGIN CERTIFICATE REQUEST-----", base64 lines of
  // at most 64 characters, "-----END CERTIFICATE REQUEST-----", each line ending in "\n".
  [[nodiscard]] std::expected<std::string, Error> pemRequest(
      std::span<const std::uint8_t> publicKey, const SecKey& privateKey) const;

 private:
  std::string commonName_;
};

}  // namespace platform::security
