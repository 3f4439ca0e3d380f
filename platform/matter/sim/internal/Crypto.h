#pragma once

// OpenSSL helpers shared by the simulator's sources (and only them): keys, signatures and the
// certificates of the simulated world. Nothing here is part of any interface.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/security/SecKey.h"

namespace platform::matter::sim::internal {

struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Object identifiers of the Matter standard's distinguished-name attributes.
inline constexpr const char* kOidCommonName = "2.5.4.3";
inline constexpr const char* kOidMatterNodeId = "1.3.6.1.4.1.37244.1.1";
inline constexpr const char* kOidMatterIcacId = "1.3.6.1.4.1.37244.1.3";
inline constexpr const char* kOidMatterRcacId = "1.3.6.1.4.1.37244.1.4";
inline constexpr const char* kOidMatterFabricId = "1.3.6.1.4.1.37244.1.5";
inline constexpr const char* kOidMatterVendorId = "1.3.6.1.4.1.37244.2.1";
inline constexpr const char* kOidMatterProductId = "1.3.6.1.4.1.37244.2.2";

// Returns a fresh random P-256 key. Aborts when the library cannot make one: without keys the
// simulated world cannot exist at all.
EvpPkeyPtr generateKey();

// Returns the P-256 private key whose secret is the 32-byte big-endian `scalar`.
EvpPkeyPtr keyFromScalar(std::span<const std::uint8_t> scalar);

// Returns the public key of a 65-byte uncompressed point, or nullptr when it is not on P-256.
EvpPkeyPtr keyFromPoint(std::span<const std::uint8_t> point);

// Returns the DER ECDSA-SHA256 signature of `message`.
std::vector<std::uint8_t> sign(EVP_PKEY* key, std::span<const std::uint8_t> message);
bool verify(EVP_PKEY* key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature);

// Returns the library's parse of one DER certificate (trailing bytes refused), key included, or
// nullptr. For the world's own authorities; certificates met in a commissioning are read through
// security::Certificate.
X509Ptr parseCertificate(std::span<const std::uint8_t> der);
std::vector<std::uint8_t> derOf(X509* certificate);

struct NameAttribute {
  const char* oid;
  std::string value;
};

// What makeCertificate issues.
struct CertificateFields {
  std::vector<NameAttribute> subject;
  EVP_PKEY* subjectKey = nullptr;  // its public half is certified
  X509* issuer = nullptr;          // nullptr: self-signed by subjectKey
  EVP_PKEY* signingKey = nullptr;  // the issuer's private key (subjectKey's when self-signed)
  bool isCA = false;
};

// Returns a DER X.509 v3 certificate: ECDSA-SHA256, a random serial, valid from 2024 with no
// expiry (99991231235959Z), CA or end-entity key usage, subject and authority key identifiers.
std::vector<std::uint8_t> makeCertificate(const CertificateFields& fields);

// Returns the text of the first `oid` attribute of `name`, when there is one.
std::optional<std::string> nameAttribute(const X509_NAME* name, const char* oid);

// Returns whether `certificate` (parsed from `certificateDer`) was issued (name, key identifiers,
// key usage, signature algorithm) and signed with ECDSA-SHA256 by `issuer`, whose P-256 public key
// is `issuerKey`.
bool isIssuedBy(X509* certificate, std::span<const std::uint8_t> certificateDer, X509* issuer,
                const security::SecKey& issuerKey);

// Returns the certificate's authority key identifier as upper-case hex pairs joined by ":".
std::optional<std::string> authorityKeyIdText(X509* certificate);

}  // namespace platform::matter::sim::internal
