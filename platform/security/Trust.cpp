/*
 * Checks a peer's certificate chain with OpenSSL against the given anchors and nothing else.
 * evaluate() parses the anchors into a fresh store and the peer's intermediates into an untrusted
 * stack. It then sets the host name, the SSL server purpose and the chain rules on a verify
 * context, runs the verifier, and maps its error code to one of three statuses. On success it
 * re-encodes the chain the verifier built and makes that the chain callers see. Each setter clears
 * the trusted flag, and so does each evaluation at its start, so isTrusted() reflects only a
 * finished evaluation under the current settings.
 */
#include "platform/security/Trust.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <utility>

namespace platform::security {
namespace {

// Turns an OpenSSL free function into a unique_ptr deleter, so every early return in evaluate()
// releases the objects made so far.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;

// The stack owns its certificates, so freeing the stack frees each certificate too.
void freeCertificates(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using CertificateStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<freeCertificates>>;

// Yields null when the bytes do not decode as a DER certificate; d2i_X509 advances the local
// pointer, not the certificate's data.
X509Ptr parse(const Certificate& certificate) {
  const unsigned char* p = certificate.data().data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(certificate.data().size())));
}

std::string quotedSubject(const std::vector<Certificate>& chain) {
  // The leaf's subject summary in curly quotes, for error descriptions; an empty chain, or a leaf
  // with no summary, gives empty quotes.
  std::string name = chain.empty() ? std::string() : chain.front().subjectSummary().value_or("");
  return "\u201C" + name + "\u201D";
}

// The verifier's reason goes under the verifyReason key, apart from the description a user may
// see.
Error trustError(OSStatus status, std::string description, std::string reason) {
  return Error::withDescription(kOSStatusErrorDomain, status, std::move(description),
                                {{"verifyReason", std::move(reason)}});
}

}  // namespace

Trust::Trust(std::vector<Certificate> chain) : chain_(std::move(chain)) {}

void Trust::setSslServerPolicy(std::string hostName) {
  hostName_ = std::move(hostName);
  trusted_ = false;
}

void Trust::setAnchorCertificates(std::vector<Certificate> anchors) {
  anchors_ = std::move(anchors);
  trusted_ = false;
}

std::expected<void, Error> Trust::evaluate() {
  // Cleared first, so every failure path below leaves the trust untrusted.
  trusted_ = false;
  const std::string subject = quotedSubject(chain_);
  if (chain_.empty()) {
    return std::unexpected(trustError(errSecNotTrusted, "No certificate to evaluate", "empty"));
  }
  // OpenSSL skips the host check altogether for an empty name, which would accept any
  // certificate under the anchors: refuse it here.
  if (!hostName_ || hostName_->empty()) {
    return std::unexpected(trustError(errSecHostNameMismatch,
                                      subject + " certificate name does not match input",
                                      "no host name to match"));
  }

  // A fresh store holding the anchors alone: no default paths, no environment.
  StorePtr store(X509_STORE_new());
  CertificateStackPtr untrusted(sk_X509_new_null());
  StoreContextPtr context(X509_STORE_CTX_new());
  X509Ptr leaf = parse(chain_.front());
  // Any failed allocation, or a leaf that does not parse, ends here, with OpenSSL's queued errors
  // dropped.
  if (!store || !untrusted || !context || !leaf) {
    ERR_clear_error();
    return std::unexpected(
        trustError(errSecNotTrusted, subject + " certificate is not trusted", "cannot parse"));
  }
  // An anchor that does not parse is skipped; if none parse, the store is empty and verification
  // fails.
  for (const Certificate& anchor : anchors_) {
    X509Ptr parsed = parse(anchor);
    if (parsed) X509_STORE_add_cert(store.get(), parsed.get());
  }
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    X509Ptr parsed = parse(chain_[i]);
    // After a successful push the stack owns the certificate, so the pointer is released; after a
    // failed push it frees the certificate itself.
    if (parsed && sk_X509_push(untrusted.get(), parsed.get()) > 0) parsed.release();
  }
  if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
    ERR_clear_error();
    return std::unexpected(
        trustError(errSecNotTrusted, subject + " certificate is not trusted", "no context"));
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  // The host is matched against DNS subject alternative names only, never the common name, and a
  // pattern such as "hub*.example.com" matches nothing.
  X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // Without partial-chain mode the verifier must reach a self-signed anchor; an anchored
  // intermediate alone does not end the chain.
  X509_VERIFY_PARAM_clear_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  if (X509_VERIFY_PARAM_set1_host(param, hostName_->data(), hostName_->size()) != 1 ||
      X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER) != 1) {
    ERR_clear_error();
    return std::unexpected(trustError(errSecHostNameMismatch,
                                      subject + " certificate name does not match input",
                                      "host name not usable"));
  }

  const int verified = X509_verify_cert(context.get());
  // Cleared whatever the result, so queued errors do not surface in later OpenSSL calls on this
  // thread.
  ERR_clear_error();
  if (verified != 1) {
    const int code = X509_STORE_CTX_get_error(context.get());
    std::string reason = X509_verify_cert_error_string(code);
    // Host-name and validity-time errors get their own statuses; every other verifier error, such
    // as an unknown issuer, becomes errSecNotTrusted.
    switch (code) {
      case X509_V_ERR_HOSTNAME_MISMATCH:
        return std::unexpected(trustError(errSecHostNameMismatch,
                                          subject + " certificate name does not match input",
                                          std::move(reason)));
      case X509_V_ERR_CERT_HAS_EXPIRED:
      case X509_V_ERR_CERT_NOT_YET_VALID:
        return std::unexpected(trustError(errSecCertificateExpired,
                                          subject + " has expired or is not yet valid",
                                          std::move(reason)));
      default:
        return std::unexpected(trustError(errSecNotTrusted, subject + " certificate is not trusted",
                                          std::move(reason)));
    }
  }

  std::vector<Certificate> verifiedChain;
  STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context.get());
  // Re-encodes each certificate of the built chain, leaf first and anchor last; one that cannot be
  // encoded or wrapped is left out.
  for (int i = 0; built != nullptr && i < sk_X509_num(built); ++i) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(sk_X509_value(built, i), &der);
    if (length <= 0) continue;
    auto certificate = Certificate::createWithData(
        std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    if (certificate) verifiedChain.push_back(std::move(*certificate));
  }
  // The peer's chain stays when nothing could be re-encoded.
  if (!verifiedChain.empty()) chain_ = std::move(verifiedChain);
  trusted_ = true;
  return {};
}

}  // namespace platform::security
