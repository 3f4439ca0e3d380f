/*
 * Builds, signs and encodes a PKCS#10 request whose subject is a single common name. buildRequest
 * checks the keys before touching the library, then assembles and signs the request. derRequest
 * and pemRequest each call it and differ only in how they encode the result. Each call builds and
 * signs a fresh request, so two calls need not give identical signature bytes.
 */
#include "platform/security/CertificateSigningRequestBuilder.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/security/OpenSslCertificate.h"
#include "platform/security/OpenSslKey.h"
#include "platform/security/SecurityError.h"

namespace platform::security {
namespace {

struct X509ReqFree {
  void operator()(X509_REQ* request) const { X509_REQ_free(request); }
};
using X509ReqPtr = std::unique_ptr<X509_REQ, X509ReqFree>;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::expected<X509ReqPtr, Error> buildRequest(const std::string& commonName,
                                              std::span<const std::uint8_t> publicKey,
                                              const SecKey& privateKey) {
  // The signing key's own point is a P-256 point already; any other bytes are checked as one.
  const std::vector<std::uint8_t>& ownPoint = SecKeyAccess::point(privateKey);
  // The four-iterator std::equal also requires equal lengths, and an empty own point never
  // matches.
  const bool isOwnPoint = !ownPoint.empty() && std::equal(ownPoint.begin(), ownPoint.end(),
                                                          publicKey.begin(), publicKey.end());
  // This runs first, so a point that is not on P-256 fails with createPublicKey's error before the
  // key-class or pairing checks are reached.
  if (!isOwnPoint) {
    auto subjectKey = SecKey::createPublicKey(publicKey);
    if (!subjectKey) return std::unexpected(std::move(subjectKey).error());
  }
  if (privateKey.keyClass() != SecKey::KeyClass::kPrivate) {
    return std::unexpected(statusError(errSecParam, "The request must be signed by a private key"));
  }
  // A valid point that is not the signer's own would yield a request whose signature does not
  // verify against the key it carries.
  if (!isOwnPoint) {
    return std::unexpected(
        statusError(errSecParam, "The public key does not belong to the signing private key"));
  }
  X509ReqPtr request(X509_REQ_new());
  // Version 0 means PKCS#10 version 1, the only one defined. The name entry is appended (-1) as a
  // new RDN (0). Any failing step, signing with SHA-256 included, gives the same
  // errSecInternalComponent error.
  if (!request || X509_REQ_set_version(request.get(), 0) != 1 ||
      X509_NAME_add_entry_by_NID(X509_REQ_get_subject_name(request.get()), NID_commonName,
                                 MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(commonName.data()),
                                 static_cast<int>(commonName.size()), -1, 0) != 1 ||
      !setP256PublicKey(X509_REQ_get_X509_PUBKEY(request.get()), publicKey) ||
      X509_REQ_sign(request.get(), SecKeyAccess::handle(privateKey), EVP_sha256()) <= 0) {
    return std::unexpected(openSslError(errSecInternalComponent, "Cannot build PKCS#10 request"));
  }
  return request;
}

}  // namespace

CertificateSigningRequestBuilder::CertificateSigningRequestBuilder(std::string commonName)
    : commonName_(std::move(commonName)) {}

std::expected<std::vector<std::uint8_t>, Error> CertificateSigningRequestBuilder::derRequest(
    std::span<const std::uint8_t> publicKey, const SecKey& privateKey) const {
  auto request = buildRequest(commonName_, publicKey, privateKey);
  if (!request) return std::unexpected(std::move(request).error());
  unsigned char* der = nullptr;
  int length = i2d_X509_REQ(request->get(), &der);
  if (length <= 0) {
    return std::unexpected(openSslError(errSecInternalComponent, "Cannot encode PKCS#10 request"));
  }
  std::vector<std::uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

std::expected<std::string, Error> CertificateSigningRequestBuilder::pemRequest(
    std::span<const std::uint8_t> publicKey, const SecKey& privateKey) const {
  auto request = buildRequest(commonName_, publicKey, privateKey);
  if (!request) return std::unexpected(std::move(request).error());
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509_REQ(bio.get(), request->get()) != 1) {
    return std::unexpected(openSslError(errSecInternalComponent, "Cannot encode PKCS#10 request"));
  }
  // The memory BIO owns this buffer, so its bytes are copied into the string before bio frees it
  // on return.
  BUF_MEM* buffer = nullptr;
  BIO_get_mem_ptr(bio.get(), &buffer);
  return std::string(buffer->data, buffer->length);
}

}  // namespace platform::security
