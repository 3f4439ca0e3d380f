#include "platform/security/Certificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cctype>
#include <utility>

#include "platform/security/OpenSslCertificate.h"
#include "platform/security/OpenSslKey.h"
#include "platform/security/RecentResults.h"
#include "platform/security/SecurityError.h"

namespace platform::security {
namespace {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct X509NameFree {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
using X509NamePtr = std::unique_ptr<X509_NAME, X509NameFree>;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

bool isTextType(int type) {
  switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_VISIBLESTRING:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> entryText(const X509_NAME_ENTRY* entry) {
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
  if (value == nullptr || !isTextType(ASN1_STRING_type(value))) return std::nullopt;
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

std::optional<std::string> summary(const X509_NAME* name) {
  int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index >= 0) {
    if (auto text = entryText(X509_NAME_get_entry(name, index))) return text;
  }
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    if (auto text = entryText(X509_NAME_get_entry(name, i))) return text;
  }
  return std::nullopt;
}

std::string normalizedText(const std::string& text) {
  std::string out;
  bool pendingSpace = false;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (std::isspace(byte)) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out.push_back(static_cast<char>(byte < 0x80 ? std::tolower(byte) : byte));
  }
  return out;
}

std::vector<std::uint8_t> derOf(const X509_NAME* name) {
  unsigned char* der = nullptr;
  int length = i2d_X509_NAME(name, &der);
  if (length <= 0) {
    ERR_clear_error();
    return {};
  }
  std::vector<std::uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

std::vector<std::uint8_t> normalizedAfresh(const X509_NAME* name) {
  X509NamePtr copy(X509_NAME_new());
  int previousSet = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    // Entries of one multi-valued RDN stay together; each new RDN starts a new set.
    int set = X509_NAME_ENTRY_set(entry);
    int rdn = set == previousSet ? -1 : 0;  // -1 joins the previous RDN, 0 starts a new one
    previousSet = set;
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    bool added;
    if (auto text = entryText(entry)) {
      std::string value = normalizedText(*text);
      added = X509_NAME_add_entry_by_OBJ(copy.get(), object, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.data()),
                                         static_cast<int>(value.size()), -1, rdn) == 1;
    } else {
      const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
      added = X509_NAME_add_entry_by_OBJ(copy.get(), object, ASN1_STRING_type(value),
                                         ASN1_STRING_get0_data(value), ASN1_STRING_length(value),
                                         -1, rdn) == 1;
    }
    if (!added) {
      // A name the library cannot rebuild still compares by its own encoding.
      ERR_clear_error();
      return derOf(name);
    }
  }
  return derOf(copy.get());
}

std::vector<std::uint8_t> normalized(const X509_NAME* name) {
  // The same names come back in certificate after certificate (an issuer's subject is the issuer
  // name of all it signs), and the form depends on the name's encoding alone.
  static RecentResults<std::vector<std::uint8_t>> recentlyNormalized(16);
  const unsigned char* der = nullptr;
  std::size_t length = 0;
  if (X509_NAME_get0_der(name, &der, &length) != 1) {
    ERR_clear_error();
    return normalizedAfresh(name);
  }
  const std::span<const std::uint8_t> encoding(der, length);
  if (auto known = recentlyNormalized.find(encoding)) return *std::move(known);
  std::vector<std::uint8_t> form = normalizedAfresh(name);
  recentlyNormalized.remember(encoding, form);
  return form;
}

// Parses the certificate `der` starts with, leaving its public key as the bytes it encodes (see
// keylessParsingContext); moves `cursor` past it. Null when it does not parse.
X509Ptr parseWithoutKey(std::span<const std::uint8_t> der, const unsigned char*& cursor) {
  cursor = der.data();
  return X509Ptr(reinterpret_cast<X509*>(
      ASN1_item_d2i_ex(nullptr, &cursor, static_cast<long>(der.size()), ASN1_ITEM_rptr(X509),
                       keylessParsingContext(), nullptr)));
}

}  // namespace

OSSL_LIB_CTX* keylessParsingContext() {
  // The library decodes a parsed certificate's key by building a decoder over every key type of
  // every provider of the parse's library context, which costs more than a signature check. The
  // key is an optional extra of the parse (one that does not decode leaves the certificate as
  // valid as before), so a context whose only provider has no algorithm at all leaves it
  // undecoded: the structure is checked as ever. Made once and kept for the process; without it
  // parses fall back to the default context, slower but the same.
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made != nullptr && OSSL_PROVIDER_load(made, "null") == nullptr) {
      OSSL_LIB_CTX_free(made);
      made = nullptr;
    }
    ERR_clear_error();
    return made;
  }();
  return context;
}

struct Certificate::Impl {
  X509Ptr certificate;  // its key left undecoded
  std::vector<std::uint8_t> der;
};

Certificate::Certificate(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

std::expected<Certificate, Error> Certificate::createWithData(std::span<const std::uint8_t> der) {
  // The same few certificates (a fabric's root and intermediate, trust roots, a certificate just
  // issued) are read again and again by different parts of the process.
  static RecentResults<std::shared_ptr<const Impl>> recentlyParsed(32);
  if (auto parsed = recentlyParsed.find(der)) return Certificate(*std::move(parsed));
  const unsigned char* cursor = nullptr;
  X509Ptr certificate = parseWithoutKey(der, cursor);
  if (!certificate) return std::unexpected(openSslError(errSecDecode, "Not an X.509 certificate"));
  if (cursor != der.data() + der.size()) {
    return std::unexpected(statusError(errSecDecode, "Bytes after the X.509 certificate"));
  }
  auto impl = std::make_shared<const Impl>(
      Impl{std::move(certificate), std::vector<std::uint8_t>(der.begin(), der.end())});
  recentlyParsed.remember(der, impl);
  return Certificate(std::move(impl));
}

std::expected<std::vector<Certificate>, Error> Certificate::createFromPem(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::unexpected(openSslError(errSecAllocate, "Cannot read PEM text"));
  std::vector<Certificate> certificates;
  while (true) {
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
      unsigned long error = ERR_peek_last_error();
      if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
        ERR_clear_error();  // the end of the text, not a damaged block
        break;
      }
      return std::unexpected(openSslError(errSecDecode, "A PEM certificate block does not parse"));
    }
    unsigned char* der = nullptr;
    int length = i2d_X509(certificate.get(), &der);
    if (length <= 0)
      return std::unexpected(openSslError(errSecDecode, "Cannot encode certificate"));
    std::vector<std::uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    // Read again from its DER, as every certificate is held: its key left to copyKey.
    const unsigned char* cursor = nullptr;
    X509Ptr keyless = parseWithoutKey(bytes, cursor);
    if (!keyless || cursor != bytes.data() + bytes.size()) {
      return std::unexpected(openSslError(errSecDecode, "Cannot encode certificate"));
    }
    certificates.push_back(
        Certificate(std::make_shared<const Impl>(Impl{std::move(keyless), std::move(bytes)})));
  }
  if (certificates.empty()) {
    return std::unexpected(statusError(errSecDecode, "No PEM certificate block"));
  }
  return certificates;
}

const std::vector<std::uint8_t>& Certificate::data() const { return impl_->der; }

X509* CertificateAccess::handle(const Certificate& certificate) {
  return certificate.impl_->certificate.get();
}

std::optional<std::string> Certificate::subjectSummary() const {
  return summary(X509_get_subject_name(impl_->certificate.get()));
}

std::optional<std::string> Certificate::issuerSummary() const {
  return summary(X509_get_issuer_name(impl_->certificate.get()));
}

std::vector<std::uint8_t> Certificate::normalizedSubjectSequence() const {
  return normalized(X509_get_subject_name(impl_->certificate.get()));
}

std::vector<std::uint8_t> Certificate::normalizedIssuerSequence() const {
  return normalized(X509_get_issuer_name(impl_->certificate.get()));
}

std::optional<SecKey> Certificate::copyKey() const {
  auto point = uncompressedP256Point(X509_get_X509_PUBKEY(impl_->certificate.get()));
  if (point.empty()) return std::nullopt;
  auto publicKey = SecKey::createPublicKey(point);
  if (!publicKey) return std::nullopt;
  return *std::move(publicKey);
}

bool setP256PublicKey(X509_PUBKEY* key, std::span<const std::uint8_t> point) {
  auto* encoded = static_cast<unsigned char*>(OPENSSL_memdup(point.data(), point.size()));
  if (encoded == nullptr) return false;
  if (X509_PUBKEY_set0_param(key, OBJ_nid2obj(NID_X9_62_id_ecPublicKey), V_ASN1_OBJECT,
                             OBJ_nid2obj(NID_X9_62_prime256v1), encoded,
                             static_cast<int>(point.size())) != 1) {
    OPENSSL_free(encoded);
    return false;
  }
  return true;
}

std::vector<std::uint8_t> uncompressedP256Point(const X509_PUBKEY* key) {
  constexpr int kUncompressedPointSize = 65;
  ASN1_OBJECT* algorithm = nullptr;
  const unsigned char* bits = nullptr;
  int length = 0;
  X509_ALGOR* parameters = nullptr;
  if (key == nullptr || X509_PUBKEY_get0_param(&algorithm, &bits, &length, &parameters, key) != 1 ||
      parameters == nullptr || OBJ_obj2nid(algorithm) != NID_X9_62_id_ecPublicKey) {
    ERR_clear_error();
    return {};
  }
  int parameterType = V_ASN1_UNDEF;
  const void* parameter = nullptr;
  X509_ALGOR_get0(nullptr, &parameterType, &parameter, parameters);
  if (parameterType != V_ASN1_OBJECT ||
      OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(parameter)) != NID_X9_62_prime256v1 ||
      length != kUncompressedPointSize || bits[0] != 0x04) {
    return {};
  }
  std::span<const std::uint8_t> point(bits, static_cast<std::size_t>(length));
  // A point off the curve is no key: checked as any public key is (and kept by its bytes).
  if (!SecKey::createPublicKey(point)) return {};
  return std::vector<std::uint8_t>(point.begin(), point.end());
}

}  // namespace platform::security
