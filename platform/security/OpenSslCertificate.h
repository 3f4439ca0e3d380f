#pragma once

// The bridge between Certificate and OpenSSL, for platform/ sources only (the Matter stand-in's
// certificate code and its simulated devices): they read certificates through the library handle
// that Certificate's interface hides, sharing its parse. System code never includes it.

#include <openssl/x509.h>

#include "platform/security/Certificate.h"

namespace platform::security {

struct CertificateAccess {
  // Returns the parsed certificate, owned by `certificate` and valid while any copy of it lives.
  // Shared by every holder of the same parse, possibly on other threads: use it for reading only.
  static X509* handle(const Certificate& certificate);
};

}  // namespace platform::security
