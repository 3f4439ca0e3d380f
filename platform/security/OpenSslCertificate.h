#pragma once

// The bridge between Certificate and OpenSSL, for platform/ sources only (the Matter stand-in's
// certificate code and its simulated devices): they read certificates through the library handle
// that Certificate's interface hides, sharing its parse. System code never includes it.

#include <openssl/x509.h>

#include <cstdint>
#include <span>
#include <vector>

#include "platform/security/Certificate.h"

namespace platform::security {

struct CertificateAccess {
  // Returns the parsed certificate, owned by `certificate` and valid while any copy of it lives.
  // Shared by every holder of the same parse, possibly on other threads: use it for reading only.
  // Its public key is left as the bytes it encodes: X509_get0_pubkey gives null, and the
  // library's checks that read an issuer's key from it (X509_check_issued) cannot be used. Read
  // the key with uncompressedP256Point or Certificate::copyKey.
  static X509* handle(const Certificate& certificate);
};

// Returns a library context for parsing certificates and requests with ASN1_item_d2i_ex without
// decoding their public key (which costs more than a signature check): the structure is checked
// as by d2i, the key stays as its encoded bytes. May be null (the default context, same result).
OSSL_LIB_CTX* keylessParsingContext();

// Returns the 65-byte uncompressed point of a P-256 key as `key` (a certificate's or a request's)
// encodes it, or nothing when its algorithm is not id-ecPublicKey on the named curve P-256, the
// point is not in uncompressed form or not a point of the curve (SecKey::createPublicKey).
std::vector<std::uint8_t> uncompressedP256Point(const X509_PUBKEY* key);

// Sets `key` (a certificate's or a request's) to the P-256 point `point` as its encoded form alone:
// handing the library a key object instead would have it encode the key and decode it again.
// Returns false when the library could not take it.
bool setP256PublicKey(X509_PUBKEY* key, std::span<const std::uint8_t> point);

}  // namespace platform::security
