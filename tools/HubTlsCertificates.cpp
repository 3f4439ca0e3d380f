/*
 * Builds TLS certificates with OpenSSL. makeRootAuthority and makeCertificate both hand a
 * CertificateProfile to build, which makes a fresh P-256 key, fills and extends an X.509 v3
 * certificate, signs it with SHA-256 and returns certificate and key as PEM text. makeCertificate
 * first parses the issuer's PEM back into OpenSSL objects, while makeRootAuthority passes no
 * issuer, so build signs with the new key. Each OpenSSL object sits in a unique_ptr with Deleter,
 * so every early return frees it, and each failure becomes a platform::Error through openSslError.
 */
#include "tools/HubTlsCertificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace corvana::tools {
namespace {

// Passes an OpenSSL free function as a template argument, so each unique_ptr type frees with its
// matching function without storing a function pointer.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

// 20 × 365 = 7300 days; leap days are not counted, so this is a few days short of twenty calendar
// years.
constexpr int kRootValidityDays = 20 * 365;

// Reports only the earliest queued OpenSSL code, then clears the queue so no stale reason leaks
// into a later error.
platform::Error openSslError(std::string what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    what += ": ";
    what += reason;
  }
  return platform::Error::withDescription(kHubTlsCertificatesDomain, kOpenSslFailure,
                                          std::move(what));
}

// Writes one of the two: a non-null certificate wins and `key` is ignored; otherwise the key is
// written unencrypted, with no cipher or passphrase.
std::expected<std::string, platform::Error> toPem(const X509* certificate, const EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return std::unexpected(openSslError("no memory"));
  const bool written =
      certificate != nullptr
          ? PEM_write_bio_X509(bio.get(), certificate) == 1
          : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (!written) return std::unexpected(openSslError("cannot write PEM"));
  char* data = nullptr;
  // The memory BIO still owns `data`; the string copies it before `bio` is freed on return.
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// Builds the extension from its configuration text within `context` and appends it last (-1);
// X509_add_ext stores a copy, so the local extension is freed either way.
bool addExtension(X509* certificate, X509V3_CTX* context, int nid, const std::string& value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str());
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// Signs a new certificate for a new key. A null issuer makes it self-signed.
std::expected<TlsIdentity, platform::Error> build(const X509* issuerCertificate,
                                                  EVP_PKEY* issuerKey,
                                                  const CertificateProfile& profile) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(openSslError("cannot make a P-256 key"));
  X509Ptr certificate(X509_new());
  if (!certificate) return std::unexpected(openSslError("no memory"));
  X509* cert = certificate.get();

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) {
    return std::unexpected(openSslError("no random serial"));
  }
  // BN_bin2bn reads the bytes as unsigned; a clear top bit means the DER integer needs no leading
  // zero byte and stays within 16 octets.
  serial[0] &= 0x7F;  // a positive serial number
  std::unique_ptr<BIGNUM, Deleter<BN_free>> serialNumber(BN_bin2bn(serial, sizeof serial, nullptr));
  X509_NAME* subject = X509_get_subject_name(cert);
  // The chain stops at the first failure. The CN is added before X509_set_issuer_name, because a
  // root copies its own subject as issuer. Validity is set in days from now, e.g. the defaults -1
  // and 730.
  const bool ok =
      X509_set_version(cert, X509_VERSION_3) == 1 && serialNumber &&
      BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(cert)) != nullptr &&
      X509_time_adj_ex(X509_getm_notBefore(cert), profile.notBeforeDays, 0, nullptr) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(cert), profile.notAfterDays, 0, nullptr) != nullptr &&
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(profile.commonName.c_str()),
                                 -1, -1, 0) == 1 &&
      X509_set_issuer_name(cert, issuerCertificate != nullptr
                                     ? X509_get_subject_name(issuerCertificate)
                                     : subject) == 1 &&
      X509_set_pubkey(cert, key.get()) == 1;
  if (!ok) return std::unexpected(openSslError("cannot fill the certificate"));

  // The issuer certificate is where keyid:always looks for the authority key identifier. A root is
  // its own issuer, so the subject key identifier must be added first.
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context,
                 issuerCertificate != nullptr ? const_cast<X509*>(issuerCertificate) : cert, cert,
                 nullptr, nullptr, 0);
  // {"a", "b"} gives "DNS:a,DNS:b"; an empty list adds no subject alternative name.
  std::string names;
  for (const std::string& name : profile.dnsNames) {
    names += (names.empty() ? "DNS:" : ",DNS:") + name;
  }
  bool extended = addExtension(cert, &context, NID_subject_key_identifier, "hash") &&
                  addExtension(cert, &context, NID_authority_key_identifier, "keyid:always");
  if (profile.isAuthority) {
    extended = extended &&
               addExtension(cert, &context, NID_basic_constraints, "critical,CA:TRUE") &&
               addExtension(cert, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    extended = extended &&
               addExtension(cert, &context, NID_basic_constraints, "critical,CA:FALSE") &&
               addExtension(cert, &context, NID_key_usage, "critical,digitalSignature") &&
               addExtension(cert, &context, NID_ext_key_usage, "serverAuth");
  }
  if (!names.empty()) {
    extended = extended && addExtension(cert, &context, NID_subject_alt_name, names);
  }
  if (!extended) return std::unexpected(openSslError("cannot add the extensions"));

  // With no issuer key the new key signs its own certificate, which makes it self-signed;
  // X509_sign returns the signature length, 0 on failure.
  if (X509_sign(cert, issuerKey != nullptr ? issuerKey : key.get(), EVP_sha256()) == 0) {
    return std::unexpected(openSslError("cannot sign the certificate"));
  }
  auto certificatePem = toPem(cert, nullptr);
  if (!certificatePem) return std::unexpected(std::move(certificatePem).error());
  auto keyPem = toPem(nullptr, key.get());
  if (!keyPem) return std::unexpected(std::move(keyPem).error());
  return TlsIdentity{std::move(*certificatePem), std::move(*keyPem)};
}

}  // namespace

// notBeforeDays keeps the profile default of -1, so the root is valid from yesterday.
std::expected<TlsIdentity, platform::Error> makeRootAuthority(std::string_view commonName) {
  CertificateProfile profile;
  profile.commonName = std::string(commonName);
  profile.isAuthority = true;
  profile.notAfterDays = kRootValidityDays;
  return build(nullptr, nullptr, profile);
}

std::expected<TlsIdentity, platform::Error> makeCertificate(const TlsIdentity& issuer,
                                                            const CertificateProfile& profile) {
  // Reads the first PEM block of each text; the issuer's key must be unencrypted, since no
  // passphrase callback is given.
  BioPtr certificateBio(BIO_new_mem_buf(issuer.certificatePem.data(),
                                        static_cast<int>(issuer.certificatePem.size())));
  BioPtr keyBio(
      BIO_new_mem_buf(issuer.privateKeyPem.data(), static_cast<int>(issuer.privateKeyPem.size())));
  X509Ptr certificate(certificateBio
                          ? PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr)
                          : nullptr);
  KeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
  // A failed BIO or a failed parse gives the same kInvalidInput; the queue is cleared because its
  // reason is not passed on.
  if (!certificate || !key) {
    ERR_clear_error();
    return std::unexpected(
        platform::Error::withDescription(kHubTlsCertificatesDomain, kInvalidInput,
                                         "the issuer's certificate or key does not parse"));
  }
  return build(certificate.get(), key.get(), profile);
}

}  // namespace corvana::tools
