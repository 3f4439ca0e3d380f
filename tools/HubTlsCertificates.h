#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"

namespace corvana::tools {

// A certificate with its private key, both PEM text (one block each).
struct TlsIdentity {
  std::string certificatePem;
  std::string privateKeyPem;
};

// What a certificate issued by makeCertificate says about its holder.
struct CertificateProfile {
  std::string commonName;
  // DNS names of the subject alternative name extension; none gives a certificate that names
  // its holder by its common name only.
  std::vector<std::string> dnsNames;
  // A certificate authority (an intermediate) rather than a server.
  bool isAuthority = false;
  // Validity, in days relative to now: the default is valid from yesterday for two years.
  int notBeforeDays = -1;
  int notAfterDays = 730;
};

// The hub's TLS certificate authority, played for tests and the hub simulator: P-256 keys,
// SHA-256 signatures, X.509 v3 with the extensions a TLS client checks (basic constraints, key
// usage, server authentication, subject alternative names).
//
//   auto root = makeRootAuthority("Corvana Test Root CA");
//   auto hub = makeCertificate(*root, {.commonName = "hub-1", .dnsNames =
//   {"hub-1.corvana-hub.local"}});
//
// Pure functions; any thread. Errors are of kHubTlsCertificatesDomain, with OpenSSL's reason in
// the description; none holds key material.
inline constexpr const char* kHubTlsCertificatesDomain = "HubTlsCertificates";
inline constexpr std::int64_t kInvalidInput = 1;
inline constexpr std::int64_t kOpenSslFailure = 2;

// Makes a self-signed root authority valid for twenty years.
[[nodiscard]] std::expected<TlsIdentity, platform::Error> makeRootAuthority(
    std::string_view commonName);

// Issues a certificate for a new key under `issuer` (a root or an intermediate authority).
// Fails with kInvalidInput when the issuer's texts do not parse.
[[nodiscard]] std::expected<TlsIdentity, platform::Error> makeCertificate(
    const TlsIdentity& issuer, const CertificateProfile& profile);

}  // namespace corvana::tools
