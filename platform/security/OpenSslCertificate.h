#pragma once

// The bridge between Certificate and OpenSSL, for platform/ sources only (the Matter stand-in's
// certificate code and its simulated devices): they read certificates through the library handle
// that Certificate's interface hides, sharing its parse. System code never includes it.

#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "platform/security/Certificate.h"

namespace platform::security {

struct CertificateAccess {
  // Returns the parsed certificate, owned by `certificate` and valid while any copy of it lives.
  // Shared by every holder of the same parse, possibly on other threads: use it for reading only.
  static X509* handle(const Certificate& certificate);
};

// Returns the 65-byte uncompressed point of a P-256 key as `key` (a certificate's or a request's)
// encodes it, or nothing when the library could not decode it as a key, its curve is not named
// P-256 or the point is not in uncompressed form. Read from the encoding the parse already checked:
// exporting the point from the decoded key costs more than the rest of reading a certificate.
std::vector<std::uint8_t> uncompressedP256Point(const X509_PUBKEY* key);

}  // namespace platform::security
