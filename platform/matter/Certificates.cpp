/*
 * Issues Matter-profile X.509 certificates (root, intermediate and operational) and converts X.509
 * certificates into the Matter TLV form, using OpenSSL for encoding and a Keypair for every
 * signature. Each create function fills a CertificateFields and hands it to issue, which builds
 * the to-be-signed part, has the keypair sign it, assembles the outer DER by hand and re-parses
 * the result before returning it. convertX509Certificate parses the DER, checks the profile's
 * fixed choices and writes each field through a TlvWriter, with writeName and writeExtensions
 * refusing anything the TLV form cannot carry. Failures come back as Error values in the MTR
 * domain, and OpenSSL's error queue is cleared whenever one is built. publicKeyFromCSR remembers
 * recent answers, keyed by the request bytes, in a process-wide static.
 */
#include "platform/matter/Certificates.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/matter/Errors.h"
#include "platform/matter/TlvWriter.h"
#include "platform/security/Certificate.h"
#include "platform/security/OpenSslCertificate.h"
#include "platform/security/OpenSslKey.h"
#include "platform/security/RecentResults.h"

namespace platform::matter {
namespace {

// Distinguished-name attributes of the Matter profile, each a UTF8String of upper-case hex digits.
constexpr const char* kNodeIdOid = "1.3.6.1.4.1.37244.1.1";
constexpr const char* kFirmwareSigningIdOid = "1.3.6.1.4.1.37244.1.2";
constexpr const char* kIcacIdOid = "1.3.6.1.4.1.37244.1.3";
constexpr const char* kRcacIdOid = "1.3.6.1.4.1.37244.1.4";
constexpr const char* kFabricIdOid = "1.3.6.1.4.1.37244.1.5";
constexpr const char* kNocCatOid = "1.3.6.1.4.1.37244.1.6";

// Size of an uncompressed P-256 point: one format byte and two 32-byte coordinates. publicPointOf
// refuses a keypair whose public key has any other length.
constexpr std::size_t kPointSize = 65;
// Both key identifier extensions must be exactly this long to convert, which is the SHA-1 length
// that keyIdentifier produces.
constexpr std::size_t kKeyIdentifierSize = 20;
// A serial number's content octets, leading zero included, may not exceed this in the TLV form.
constexpr std::size_t kMaxSerialSize = 20;
// createOperationalCertificate refuses node IDs above this, as well as 0.
constexpr std::uint64_t kMaxOperationalNodeId = 0xFFFFFFEFFFFFFFFFull;
constexpr std::time_t kMatterEpochUnixSeconds = 946684800;  // 2000-01-01T00:00:00Z
// Written as the notAfter of every issued certificate. For notAfter only, matterTime turns this
// exact instant back into 0.
constexpr const char* kNoWellDefinedExpiration = "99991231235959Z";

// TLV context tags of a Matter certificate.
enum CertificateTag : std::uint8_t {
  // convertX509Certificate writes these tags in ascending order inside one anonymous structure.
  kSerialNumber = 1,
  kSignatureAlgorithm = 2,
  kIssuer = 3,
  kNotBefore = 4,
  kNotAfter = 5,
  kSubject = 6,
  kPublicKeyAlgorithm = 7,
  kEllipticCurve = 8,
  kPublicKey = 9,
  kExtensions = 10,
  kSignature = 11,
};
// Tags inside the kExtensions list. An extension with no tag of its own goes whole under
// kFutureExtension.
enum ExtensionTag : std::uint8_t {
  kBasicConstraints = 1,
  kKeyUsage = 2,
  kExtendedKeyUsage = 3,
  kSubjectKeyId = 4,
  kAuthorityKeyId = 5,
  kFutureExtension = 6,
};
// Fields of the basic-constraints structure. The path length is written only when the certificate
// sets one.
enum BasicConstraintsTag : std::uint8_t { kIsCA = 1, kPathLength = 2 };
// Fixed identifiers written for the signature algorithm, the public-key algorithm and the curve.
// These are the only choices convertX509Certificate accepts.
constexpr std::uint8_t kEcdsaWithSha256 = 1;
constexpr std::uint8_t kEcPublicKey = 1;
constexpr std::uint8_t kPrime256v1 = 1;
// A text attribute given as PrintableString takes its tag plus this flag.
constexpr std::uint8_t kPrintableStringFlag = 0x80;

// X.509 key usage bits, numbered as in the certificate (bit 0 digitalSignature); the TLV form
// holds 1 << bit for each.
constexpr int kDigitalSignatureBit = 0;
constexpr int kKeyCertSignBit = 5;
constexpr int kCrlSignBit = 6;
// writeExtensions refuses a certificate that sets any key usage bit above this one.
constexpr int kHighestKeyUsageBit = 8;  // decipherOnly

// Adapts an OpenSSL free function so that each std::unique_ptr alias below releases its object on
// every return path, early error returns included.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using X509ExtensionPtr =
    std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using Asn1OctetStringPtr =
    std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using Asn1BitStringPtr =
    std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using BasicConstraintsPtr =
    std::unique_ptr<BASIC_CONSTRAINTS, Deleter<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>>;
using AuthorityKeyIdPtr =
    std::unique_ptr<AUTHORITY_KEYID, Deleter<AUTHORITY_KEYID, AUTHORITY_KEYID_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// An EXTENDED_KEY_USAGE is a stack of ASN1_OBJECT, so both the stack and each element it holds are
// freed.
void freeExtendedKeyUsage(EXTENDED_KEY_USAGE* usage) {
  sk_ASN1_OBJECT_pop_free(usage, ASN1_OBJECT_free);
}
using ExtendedKeyUsagePtr =
    std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE, freeExtendedKeyUsage>>;

// The error queue is cleared but not read: the description alone explains the refusal. Without the
// clear, leftover entries would be appended by a later generalError.
Error invalidArgument(std::string description) {
  ERR_clear_error();
  return Error::withDescription(kMTRErrorDomain, MTRErrorCode::kInvalidArgument,
                                std::move(description));
}

// Appends the text of the newest queued OpenSSL error, when there is one, to `what`, then empties
// the queue. For example, "Out of memory" becomes "Out of memory: " followed by the library's
// text.
Error generalError(const std::string& what) {
  std::string description = what;
  if (unsigned long code = ERR_peek_last_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    description += ": ";
    description += text;
  }
  ERR_clear_error();
  return Error::withDescription(kMTRErrorDomain, MTRErrorCode::kGeneralError,
                                std::move(description));
}

// Returns the parse of `der`, shared with every other reader of the same bytes in this process:
// read it, never change it.
std::expected<X509Ptr, Error> parseCertificate(std::span<const std::uint8_t> der,
                                               const char* what) {
  auto parsed = security::Certificate::createWithData(der);
  if (!parsed) {
    return std::unexpected(invalidArgument(std::string(what) + " is not a DER X.509 certificate"));
  }
  X509* certificate = security::CertificateAccess::handle(*parsed);
  // The extra reference lets X509Ptr free only its own reference, while the shared parse held by
  // security::Certificate stays valid.
  X509_up_ref(certificate);
  return X509Ptr(certificate);
}

// Returns 20 bytes, the length that writeExtensions later demands of both key identifiers.
std::vector<std::uint8_t> keyIdentifier(std::span<const std::uint8_t> point) {
  // The SHA-1 of the subjectPublicKey bits, as RFC 5280 method 1 and the Matter profile use.
  std::vector<std::uint8_t> identifier(SHA_DIGEST_LENGTH);
  SHA1(point.data(), point.size(), identifier.data());
  return identifier;
}

// Writes the low 4 × `digits` bits of `value` as zero-padded upper-case hex, most significant
// digit first. For example, upperHex(0x1A, 4) gives "001A", and any higher digits are dropped.
std::string upperHex(std::uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return text;
}

// Returns the dotted numeric form (no_name = 1), so the OID constants above compare as text. It is
// empty when conversion fails or the text would need 80 or more characters.
std::string oidText(const ASN1_OBJECT* object) {
  char text[80];
  int length = OBJ_obj2txt(text, sizeof text, object, 1);
  return length > 0 && static_cast<std::size_t>(length) < sizeof text ? std::string(text, length)
                                                                      : std::string();
}

// Returns the Matter identifier of the name's `oid` attribute, when it has exactly one that
// reads as 16 upper-case hex digits.
std::optional<std::uint64_t> matterIdentifier(const X509_NAME* name, const char* oid) {
  std::optional<std::uint64_t> found;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (oidText(X509_NAME_ENTRY_get_object(entry)) != oid) continue;
    // A second matching attribute makes the identifier ambiguous, so none is returned.
    if (found) return std::nullopt;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                          static_cast<std::size_t>(ASN1_STRING_length(value)));
    if (text.size() != 16) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : text) {
      // Lower-case digits, other characters or any length other than 16 give none. For example,
      // "00000000000000AB" gives 0xAB.
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      number = number << 4 | static_cast<std::uint64_t>(digit);
    }
    found = number;
  }
  return found;
}

// One subject attribute for issue to write: `value` becomes 16 upper-case hex digits in a
// UTF8String.
struct NameAttribute {
  const char* oid;
  std::uint64_t value;
};

// What distinguishes the three kinds of certificate of the profile.
struct CertificateFields {
  // Written in this order, each as its own RDN.
  std::vector<NameAttribute> subject;
  // Borrowed, so the bytes must outlive the call to issue. They become the certificate's key and
  // subject key identifier, and also the authority key identifier when the certificate is
  // self-signed.
  std::span<const std::uint8_t> subjectPoint;
  X509* issuerCertificate = nullptr;  // nullptr: self-signed
  // A CA gets the keyCertSign and cRLSign usages. Otherwise the certificate gets digitalSignature
  // plus the client and server authentication purposes.
  bool isCA = false;
};

// X509_add1_ext_i2d encodes `value` into the certificate, so the caller keeps ownership of `value`
// and frees it.
bool addExtension(X509* certificate, int nid, void* value, bool critical) {
  return X509_add1_ext_i2d(certificate, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) == 1;
}

// Adds, in order: critical basicConstraints, critical keyUsage, a critical extendedKeyUsage for
// non-CAs only, then the non-critical subject and authority key identifiers. It returns false at
// the first failure.
bool addExtensions(X509* certificate, const CertificateFields& fields,
                   std::span<const std::uint8_t> authorityKeyId) {
  BasicConstraintsPtr constraints(BASIC_CONSTRAINTS_new());
  Asn1BitStringPtr usage(ASN1_BIT_STRING_new());
  Asn1OctetStringPtr subjectKeyId(ASN1_OCTET_STRING_new());
  AuthorityKeyIdPtr authority(AUTHORITY_KEYID_new());
  if (!constraints || !usage || !subjectKeyId || !authority) return false;
  // 0xFF is DER TRUE and a non-CA keeps 0. No path length is set in either case.
  constraints->ca = fields.isCA ? 0xFF : 0;
  bool ok = true;
  if (fields.isCA) {
    ok = ASN1_BIT_STRING_set_bit(usage.get(), kKeyCertSignBit, 1) == 1 &&
         ASN1_BIT_STRING_set_bit(usage.get(), kCrlSignBit, 1) == 1;
  } else {
    ok = ASN1_BIT_STRING_set_bit(usage.get(), kDigitalSignatureBit, 1) == 1;
  }
  // The subject key identifier always comes from the subject's own point, whoever the issuer is.
  auto ownKeyId = keyIdentifier(fields.subjectPoint);
  // Allocated into `authority`, so AUTHORITY_KEYID_free releases it along with the rest.
  authority->keyid = ASN1_OCTET_STRING_new();
  // Each step after `ok &&` runs only while the earlier ones succeeded, so one failure skips the
  // rest and the function returns false.
  ok = ok && authority->keyid != nullptr &&
       ASN1_OCTET_STRING_set(subjectKeyId.get(), ownKeyId.data(),
                             static_cast<int>(ownKeyId.size())) == 1 &&
       ASN1_OCTET_STRING_set(authority->keyid, authorityKeyId.data(),
                             static_cast<int>(authorityKeyId.size())) == 1;
  ok = ok && addExtension(certificate, NID_basic_constraints, constraints.get(), true) &&
       addExtension(certificate, NID_key_usage, usage.get(), true);
  // Only leaf certificates get an extended key usage, naming client and then server authentication
  // and marked critical.
  if (ok && !fields.isCA) {
    ExtendedKeyUsagePtr purposes(sk_ASN1_OBJECT_new_null());
    ok = purposes != nullptr &&
         sk_ASN1_OBJECT_push(purposes.get(), OBJ_nid2obj(NID_client_auth)) > 0 &&
         sk_ASN1_OBJECT_push(purposes.get(), OBJ_nid2obj(NID_server_auth)) > 0 &&
         addExtension(certificate, NID_ext_key_usage, purposes.get(), true);
  }
  return ok && addExtension(certificate, NID_subject_key_identifier, subjectKeyId.get(), false) &&
         addExtension(certificate, NID_authority_key_identifier, authority.get(), false);
}

// Definite-length DER: a length below 0x80 is one byte. Otherwise it is 0x80 plus the count of
// big-endian bytes that follow. For example, 300 becomes 82 01 2C and 65 becomes 41.
void appendDerLength(std::vector<std::uint8_t>& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::vector<std::uint8_t> digits;
  for (; length > 0; length >>= 8) digits.insert(digits.begin(), static_cast<std::uint8_t>(length));
  out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
  out.insert(out.end(), digits.begin(), digits.end());
}

std::expected<std::vector<std::uint8_t>, Error> issue(const Keypair& signer,
                                                      const CertificateFields& fields) {
  // Made only to confirm that the point is a usable P-256 key before anything else is built.
  auto subjectKey = security::SecKey::createPublicKey(fields.subjectPoint);
  if (!subjectKey) return std::unexpected(invalidArgument("The subject public key is not P-256"));

  X509Ptr certificate(X509_new());
  X509NamePtr subject(X509_NAME_new());
  BignumPtr serial(BN_new());
  if (!certificate || !subject || !serial) return std::unexpected(generalError("Out of memory"));
  // Each attribute becomes its own RDN (set 0 at position -1 appends a new set), stored as
  // UTF8String text.
  for (const NameAttribute& attribute : fields.subject) {
    Asn1ObjectPtr oid(OBJ_txt2obj(attribute.oid, 1));
    std::string text = upperHex(attribute.value, 16);
    if (!oid || X509_NAME_add_entry_by_OBJ(subject.get(), oid.get(), V_ASN1_UTF8STRING,
                                           reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<int>(text.size()), -1, 0) != 1) {
      return std::unexpected(generalError("Cannot build the subject"));
    }
  }
  // A positive serial number of 8 random bytes: unique in practice, and well under 20 octets.
  unsigned char serialBytes[8];
  if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) {
    return std::unexpected(generalError("No random serial number"));
  }
  // Clearing the top bit keeps the INTEGER positive, and setting the lowest bit keeps the first
  // byte non-zero, so the DER content is exactly 8 octets. For example, 0xFF becomes 0x7F and 0x00
  // becomes 0x01.
  serialBytes[0] = static_cast<unsigned char>((serialBytes[0] & 0x7F) | 0x01);
  BN_bin2bn(serialBytes, sizeof serialBytes, serial.get());

  // The default suits a self-signed certificate, whose issuer and subject share a name and a key,
  // so its authority key identifier equals its subject key identifier.
  std::vector<std::uint8_t> authorityKeyId = keyIdentifier(fields.subjectPoint);
  const X509_NAME* issuerName = subject.get();
  if (fields.issuerCertificate != nullptr) {
    issuerName = X509_get_subject_name(fields.issuerCertificate);
    // Taken from the issuer's own subject key identifier when it has one, so the two match byte
    // for byte. Otherwise it is hashed from the issuer's public point, as keyIdentifier does.
    if (const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(fields.issuerCertificate)) {
      authorityKeyId.assign(ASN1_STRING_get0_data(id),
                            ASN1_STRING_get0_data(id) + ASN1_STRING_length(id));
    } else {
      authorityKeyId = keyIdentifier(
          security::uncompressedP256Point(X509_get_X509_PUBKEY(fields.issuerCertificate)));
    }
  }

  // Version value 2 means X.509 v3. notBefore is the current time and notAfter is the
  // no-expiration instant. A failing step leaves its entry on the error queue for generalError to
  // describe.
  if (X509_set_version(certificate.get(), 2) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr ||
      X509_set_issuer_name(certificate.get(), issuerName) != 1 ||
      X509_set_subject_name(certificate.get(), subject.get()) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) == nullptr ||
      ASN1_TIME_set_string(X509_getm_notAfter(certificate.get()), kNoWellDefinedExpiration) != 1 ||
      !security::setP256PublicKey(X509_get_X509_PUBKEY(certificate.get()), fields.subjectPoint) ||
      !addExtensions(certificate.get(), fields, authorityKeyId)) {
    return std::unexpected(generalError("Cannot build the certificate"));
  }

  // The signature is made over the to-be-signed part by the keypair, whose private key stays in
  // its own store, so the library never signs here: the algorithm the to-be-signed part names is
  // set directly, as signing with a P-256 key and SHA-256 would set it (no parameters).
  auto* signatureAlgorithm = const_cast<X509_ALGOR*>(X509_get0_tbs_sigalg(certificate.get()));
  if (X509_ALGOR_set0(signatureAlgorithm, OBJ_nid2obj(NID_ecdsa_with_SHA256), V_ASN1_UNDEF,
                      nullptr) != 1) {
    return std::unexpected(generalError("Cannot prepare the certificate for signing"));
  }
  // i2d_re_X509_tbs encodes the to-be-signed part afresh from the fields just set, so the signed
  // bytes carry the algorithm written above.
  unsigned char* tbsDer = nullptr;
  int tbsLength = i2d_re_X509_tbs(certificate.get(), &tbsDer);
  if (tbsLength <= 0) return std::unexpected(generalError("Cannot encode the certificate"));
  std::vector<std::uint8_t> tbs(tbsDer, tbsDer + tbsLength);
  OPENSSL_free(tbsDer);

  std::optional<Error> signingError;
  // An empty result means the keypair did not sign. Its Error, when one is given, is kept under
  // the underlying-error key.
  std::vector<std::uint8_t> signature = signer.signMessageECDSA_DER(tbs, &signingError);
  if (signature.empty()) {
    ErrorInfo info;
    if (signingError) info[Error::kUnderlyingErrorKey] = nested(*signingError);
    return std::unexpected(Error::withDescription(kMTRErrorDomain, MTRErrorCode::kGeneralError,
                                                  "The signing keypair did not sign", info));
  }

  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue BIT STRING }
  static constexpr std::uint8_t kEcdsaWithSha256Algorithm[] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                                                               0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
  std::vector<std::uint8_t> body = tbs;
  body.insert(body.end(), std::begin(kEcdsaWithSha256Algorithm),
              std::end(kEcdsaWithSha256Algorithm));
  // BIT STRING tag. Its content is one unused-bits byte followed by the DER ECDSA signature, hence
  // the length signature.size() + 1. For example, a 71-byte signature gives 03 48 00 and then the
  // signature.
  body.push_back(0x03);
  appendDerLength(body, signature.size() + 1);
  body.push_back(0x00);  // no unused bits
  body.insert(body.end(), signature.begin(), signature.end());
  // The outer SEQUENCE tag, wrapping the to-be-signed part, the algorithm and the signature.
  std::vector<std::uint8_t> der{0x30};
  appendDerLength(der, body.size());
  der.insert(der.end(), body.begin(), body.end());

  // Re-parsing checks that the hand-assembled bytes form one well-formed certificate before they
  // are returned. The parse itself is then discarded.
  if (!parseCertificate(der, "The issued certificate")) {
    return std::unexpected(generalError("The issued certificate does not parse"));
  }
  return der;
}

// Returns the keypair's public key bytes when they are a 65-byte point. An absent key or one of
// any other size gives kInvalidArgument.
std::expected<std::vector<std::uint8_t>, Error> publicPointOf(const Keypair& keypair) {
  auto point = keypair.publicKeyData();
  if (!point || point->size() != kPointSize) {
    return std::unexpected(invalidArgument("The keypair has no P-256 public key"));
  }
  return *std::move(point);
}

// Returns the public key of a PKCS#10 request after checking its signature; see publicKeyFromCSR.
std::expected<std::vector<std::uint8_t>, Error> readPublicKeyFromCSR(
    std::span<const std::uint8_t> csr);

// ---- Conversion to the Matter TLV form ----

std::optional<std::uint8_t> standardAttributeTag(int nid) {
  // Maps each standard X.500 attribute type to its Matter TLV tag. writeName refuses a name
  // containing a type with no tag here.
  switch (nid) {
    case NID_commonName:
      return 1;
    case NID_surname:
      return 2;
    case NID_serialNumber:
      return 3;
    case NID_countryName:
      return 4;
    case NID_localityName:
      return 5;
    case NID_stateOrProvinceName:
      return 6;
    case NID_organizationName:
      return 7;
    case NID_organizationalUnitName:
      return 8;
    case NID_title:
      return 9;
    case NID_name:
      return 10;
    case NID_givenName:
      return 11;
    case NID_initials:
      return 12;
    case NID_generationQualifier:
      return 13;
    case NID_dnQualifier:
      return 14;
    case NID_pseudonym:
      return 15;
    case NID_domainComponent:
      return 16;
    default:
      return std::nullopt;
  }
}

// How a profile-specific attribute converts: its dotted OID, its TLV tag and the exact number of
// hex digits it must have.
struct MatterAttribute {
  const char* oid;
  std::uint8_t tag;
  int digits;
};
// The NOC CAT attribute holds 8 hex digits and the others hold 16.
constexpr MatterAttribute kMatterAttributes[] = {
    {kNodeIdOid, 17, 16}, {kFirmwareSigningIdOid, 18, 16}, {kIcacIdOid, 19, 16},
    {kRcacIdOid, 20, 16}, {kFabricIdOid, 21, 16},          {kNocCatOid, 22, 8}};

// Writes the name as a TLV list under `tag`, one element per attribute in DER order. It returns an
// Error at the first attribute that has no TLV form.
std::optional<Error> writeName(TlvWriter& writer, std::uint8_t tag, const X509_NAME* name) {
  writer.startList(tag);
  int previousSet = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    // Entries with the same set index share an RDN. Each RDN must hold only one attribute, so a
    // repeat of the previous index is refused.
    if (X509_NAME_ENTRY_set(entry) == previousSet) {
      return invalidArgument("A name with a multi-valued attribute has no Matter form");
    }
    previousSet = X509_NAME_ENTRY_set(entry);
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                          static_cast<std::size_t>(ASN1_STRING_length(value)));
    std::string oid = oidText(object);
    const MatterAttribute* matter = nullptr;
    for (const MatterAttribute& candidate : kMatterAttributes) {
      if (oid == candidate.oid) matter = &candidate;
    }
    if (matter != nullptr) {
      // Only the profile's exact form converts back to the same DER.
      if (ASN1_STRING_type(value) != V_ASN1_UTF8STRING ||
          text.size() != static_cast<std::size_t>(matter->digits)) {
        return invalidArgument("Matter attribute " + oid + " is not " +
                               std::to_string(matter->digits) + " upper-case hex digits");
      }
      // The text is read as upper-case hex into a number. For example, a NOC CAT of "0001000A" is
      // written as 0x1000A.
      std::uint64_t number = 0;
      for (char c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) {
          return invalidArgument("Matter attribute " + oid + " is not upper-case hex digits");
        }
        number = number << 4 | static_cast<std::uint64_t>(digit);
      }
      writer.putUnsigned(matter->tag, number);
      continue;
    }
    // Any attribute that is not profile-specific must be one of the standard types to convert.
    auto standard = standardAttributeTag(OBJ_obj2nid(object));
    if (!standard) return invalidArgument("Name attribute " + oid + " has no Matter form");
    int type = ASN1_STRING_type(value);
    // domainComponent (tag 16) must be an IA5String. The other types must be a UTF8String or a
    // PrintableString.
    if (*standard == 16 ? type != V_ASN1_IA5STRING
                        : type != V_ASN1_UTF8STRING && type != V_ASN1_PRINTABLESTRING) {
      return invalidArgument("Name attribute " + oid + " has a string type with no Matter form");
    }
    std::uint8_t attributeTag = *standard;
    // The flag records the string type so that the X.509 form can be rebuilt. For example, a
    // PrintableString commonName goes under tag 1 | 0x80 = 0x81.
    if (type == V_ASN1_PRINTABLESTRING) attributeTag |= kPrintableStringFlag;
    writer.putUtf8String(attributeTag, text);
  }
  writer.endContainer();
  return std::nullopt;
}

// Returns seconds since the Matter epoch (2000-01-01); for example, 2000-01-02T00:00:00Z gives
// 86400. Only a notAfter time maps 9999-12-31T23:59:59 to 0.
std::expected<std::uint32_t, Error> matterTime(const ASN1_TIME* time, bool isNotAfter) {
  std::tm parts{};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return std::unexpected(invalidArgument("Bad time"));
  if (isNotAfter && parts.tm_year == 9999 - 1900 && parts.tm_mon == 11 && parts.tm_mday == 31 &&
      parts.tm_hour == 23 && parts.tm_min == 59 && parts.tm_sec == 59) {
    return 0;  // no well-defined expiration
  }
  // timegm reads the broken-down time as UTC, which matches the output of ASN1_TIME_to_tm.
  std::time_t seconds = timegm(&parts);
  // Times before the epoch, or more than UINT32_MAX seconds after it, do not fit the 32-bit field.
  if (seconds < kMatterEpochUnixSeconds ||
      seconds - kMatterEpochUnixSeconds > static_cast<std::time_t>(UINT32_MAX)) {
    return std::unexpected(invalidArgument("A validity time is outside the Matter epoch"));
  }
  return static_cast<std::uint32_t>(seconds - kMatterEpochUnixSeconds);
}

// Writes each extension in certificate order into the kExtensions list, checking that each known
// one has the criticality it must have.
std::optional<Error> writeExtensions(TlvWriter& writer, const X509* certificate) {
  int count = X509_get_ext_count(certificate);
  // A certificate with no extensions at all is refused.
  if (count == 0) return invalidArgument("A Matter certificate has extensions");
  writer.startList(kExtensions);
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* extension = X509_get_ext(certificate, i);
    int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
    bool critical = X509_EXTENSION_get_critical(extension) != 0;
    // Gives an Error naming the extension when its critical flag differs from the one required.
    auto mustBe = [&](bool wantCritical, const char* name) -> std::optional<Error> {
      if (critical == wantCritical) return std::nullopt;
      return invalidArgument(std::string(name) +
                             (wantCritical ? " must be critical" : " must not be critical"));
    };
    switch (nid) {
      case NID_basic_constraints: {
        if (auto error = mustBe(true, "basicConstraints")) return error;
        // X509V3_EXT_d2i decodes the extension's value into a new object, which the unique_ptr
        // then frees.
        BasicConstraintsPtr constraints(static_cast<BASIC_CONSTRAINTS*>(X509V3_EXT_d2i(extension)));
        if (!constraints) return invalidArgument("Bad basicConstraints");
        writer.startStructure(kBasicConstraints);
        writer.putBoolean(kIsCA, constraints->ca != 0);
        // The path length is optional, but when present it must fit in one byte.
        if (constraints->pathlen != nullptr) {
          std::uint64_t pathLength = 0;
          if (ASN1_INTEGER_get_uint64(&pathLength, constraints->pathlen) != 1 ||
              pathLength > 0xFF) {
            return invalidArgument("Bad path length constraint");
          }
          writer.putUnsigned(kPathLength, pathLength);
        }
        writer.endContainer();
        break;
      }
      case NID_key_usage: {
        if (auto error = mustBe(true, "keyUsage")) return error;
        Asn1BitStringPtr bits(static_cast<ASN1_BIT_STRING*>(X509V3_EXT_d2i(extension)));
        if (!bits) return invalidArgument("Bad keyUsage");
        std::uint64_t usage = 0;
        // Bits are numbered in X.509 order, and each set bit b adds 1 << b. So keyCertSign with
        // cRLSign gives 0x60, and digitalSignature gives 0x01.
        for (int bit = 0; bit < 8 * ASN1_STRING_length(bits.get()); ++bit) {
          if (ASN1_BIT_STRING_get_bit(bits.get(), bit) == 0) continue;
          if (bit > kHighestKeyUsageBit) return invalidArgument("Unknown keyUsage bit");
          usage |= std::uint64_t{1} << bit;
        }
        writer.putUnsigned(kKeyUsage, usage);
        break;
      }
      case NID_ext_key_usage: {
        if (auto error = mustBe(true, "extendedKeyUsage")) return error;
        ExtendedKeyUsagePtr purposes(static_cast<EXTENDED_KEY_USAGE*>(X509V3_EXT_d2i(extension)));
        if (!purposes) return invalidArgument("Bad extendedKeyUsage");
        writer.startArray(kExtendedKeyUsage);
        // Purposes are written in the certificate's order, each as its TLV identifier. Any purpose
        // outside these six causes the certificate to be refused.
        for (int p = 0; p < sk_ASN1_OBJECT_num(purposes.get()); ++p) {
          std::uint8_t id;
          switch (OBJ_obj2nid(sk_ASN1_OBJECT_value(purposes.get(), p))) {
            case NID_server_auth:
              id = 1;
              break;
            case NID_client_auth:
              id = 2;
              break;
            case NID_code_sign:
              id = 3;
              break;
            case NID_email_protect:
              id = 4;
              break;
            case NID_time_stamp:
              id = 5;
              break;
            case NID_OCSP_sign:
              id = 6;
              break;
            default:
              return invalidArgument("A key purpose has no Matter form");
          }
          writer.putUnsigned(TlvWriter::kAnonymous, id);
        }
        writer.endContainer();
        break;
      }
      case NID_subject_key_identifier: {
        if (auto error = mustBe(false, "subjectKeyIdentifier")) return error;
        Asn1OctetStringPtr id(static_cast<ASN1_OCTET_STRING*>(X509V3_EXT_d2i(extension)));
        // Only a 20-byte identifier has a TLV form.
        if (!id || ASN1_STRING_length(id.get()) != static_cast<int>(kKeyIdentifierSize)) {
          return invalidArgument("The subject key identifier is not 20 bytes");
        }
        writer.putOctetString(kSubjectKeyId, {ASN1_STRING_get0_data(id.get()), kKeyIdentifierSize});
        break;
      }
      case NID_authority_key_identifier: {
        if (auto error = mustBe(false, "authorityKeyIdentifier")) return error;
        AuthorityKeyIdPtr id(static_cast<AUTHORITY_KEYID*>(X509V3_EXT_d2i(extension)));
        // Only the keyid form converts. An identifier that also names an issuer or a serial is
        // refused.
        if (!id || id->keyid == nullptr || id->issuer != nullptr || id->serial != nullptr ||
            ASN1_STRING_length(id->keyid) != static_cast<int>(kKeyIdentifierSize)) {
          return invalidArgument("The authority key identifier is not a 20-byte key identifier");
        }
        writer.putOctetString(kAuthorityKeyId,
                              {ASN1_STRING_get0_data(id->keyid), kKeyIdentifierSize});
        break;
      }
      default: {
        // Any other extension travels whole, so that the X.509 form can be rebuilt exactly.
        unsigned char* der = nullptr;
        int length = i2d_X509_EXTENSION(extension, &der);
        if (length <= 0) return invalidArgument("Cannot encode an extension");
        writer.putOctetString(kFutureExtension, {der, static_cast<std::size_t>(length)});
        OPENSSL_free(der);
      }
    }
  }
  writer.endContainer();
  return std::nullopt;
}

}  // namespace

// Builds a self-signed root certificate. Its subject names `issuerId` as the RCAC ID and, when
// given, the fabric. The root keypair is both the subject and the signer.
std::expected<std::vector<std::uint8_t>, Error> Certificates::createRootCertificate(
    const Keypair& rootKeypair, std::uint64_t issuerId, std::optional<std::uint64_t> fabricId) {
  auto point = publicPointOf(rootKeypair);
  if (!point) return std::unexpected(std::move(point).error());
  // This compares the optional with 0, so only a fabric ID given as 0 is refused. An absent one
  // leaves the fabric out of the subject.
  if (fabricId == 0) return std::unexpected(invalidArgument("Fabric ID 0 is not valid"));
  CertificateFields fields;
  fields.subject.push_back({kRcacIdOid, issuerId});
  if (fabricId) fields.subject.push_back({kFabricIdOid, *fabricId});
  fields.subjectPoint = *point;
  fields.isCA = true;
  return issue(rootKeypair, fields);
}

// The subject names `issuerId` as the ICAC ID and the optional fabric. The issuer name and
// authority key identifier come from the root certificate, and the root keypair signs.
std::expected<std::vector<std::uint8_t>, Error> Certificates::createIntermediateCertificate(
    const Keypair& rootKeypair, std::span<const std::uint8_t> rootCertificate,
    const security::SecKey& intermediatePublicKey, std::uint64_t issuerId,
    std::optional<std::uint64_t> fabricId) {
  auto root = parseCertificate(rootCertificate, "The root certificate");
  if (!root) return std::unexpected(std::move(root).error());
  // The intermediate's point comes from its key's external representation, and issue then checks
  // that it is P-256.
  auto point = intermediatePublicKey.copyPublicKey().copyExternalRepresentation();
  if (!point) return std::unexpected(invalidArgument("The intermediate key has no public point"));
  if (fabricId == 0) return std::unexpected(invalidArgument("Fabric ID 0 is not valid"));
  CertificateFields fields;
  fields.subject.push_back({kIcacIdOid, issuerId});
  if (fabricId) fields.subject.push_back({kFabricIdOid, *fabricId});
  fields.subjectPoint = *point;
  // Borrowed from `root`, which stays alive until issue returns.
  fields.issuerCertificate = root->get();
  fields.isCA = true;
  return issue(rootKeypair, fields);
}

std::expected<std::vector<std::uint8_t>, Error> Certificates::createOperationalCertificate(
    const Keypair& signingKeypair, std::span<const std::uint8_t> signingCertificate,
    const security::SecKey& operationalPublicKey, std::uint64_t fabricId, std::uint64_t nodeId) {
  auto signer = parseCertificate(signingCertificate, "The signing certificate");
  if (!signer) return std::unexpected(std::move(signer).error());
  if (fabricId == 0) return std::unexpected(invalidArgument("Fabric ID 0 is not valid"));
  // For example, node ID 0 or 0xFFFFFFF000000000 is refused, and the message gives the ID as 16
  // upper-case hex digits.
  if (nodeId == 0 || nodeId > kMaxOperationalNodeId) {
    return std::unexpected(
        invalidArgument("Node ID " + upperHex(nodeId, 16) + " is not an operational node ID"));
  }
  // A certificate of one fabric must not issue into another.
  auto signerFabric = matterIdentifier(X509_get_subject_name(signer->get()), kFabricIdOid);
  // When the signer's subject has no fabric ID that matterIdentifier reads, this check is skipped.
  if (signerFabric && *signerFabric != fabricId) {
    return std::unexpected(invalidArgument("The signing certificate is for fabric " +
                                           upperHex(*signerFabric, 16) + ", not " +
                                           upperHex(fabricId, 16)));
  }
  auto point = operationalPublicKey.copyPublicKey().copyExternalRepresentation();
  if (!point) return std::unexpected(invalidArgument("The operational key has no public point"));
  CertificateFields fields;
  // The subject is exactly the node ID followed by the fabric ID, each as its own RDN.
  fields.subject = {{kNodeIdOid, nodeId}, {kFabricIdOid, fabricId}};
  fields.subjectPoint = *point;
  fields.issuerCertificate = signer->get();
  fields.isCA = false;
  return issue(signingKeypair, fields);
}

// True only when the certificate parses and its public point equals the keypair's public key
// bytes. Any failure gives false rather than an Error.
bool Certificates::keypairMatchesCertificate(const Keypair& keypair,
                                             std::span<const std::uint8_t> certificate) {
  auto parsed = parseCertificate(certificate, "The certificate");
  if (!parsed) return false;
  auto point = keypair.publicKeyData();
  auto certificatePoint = security::uncompressedP256Point(X509_get_X509_PUBKEY(parsed->get()));
  return point && !certificatePoint.empty() && *point == certificatePoint;
}

std::expected<std::vector<std::uint8_t>, Error> Certificates::publicKeyFromCSR(
    std::span<const std::uint8_t> csr) {
  // The controller checks a device's request when it arrives and the issuer reads its key from it
  // again: the request's bytes decide the answer, so it is worked out once.
  static security::RecentResults<std::expected<std::vector<std::uint8_t>, Error>> recentlyRead(8);
  // Answers are remembered by the request bytes, failures included, so a repeated request gets the
  // remembered result without being parsed again.
  if (auto known = recentlyRead.find(csr)) return *std::move(known);
  auto point = readPublicKeyFromCSR(csr);
  recentlyRead.remember(csr, point);
  return point;
}

namespace {

std::expected<std::vector<std::uint8_t>, Error> readPublicKeyFromCSR(
    std::span<const std::uint8_t> csr) {
  // The request's structure is checked as d2i_X509_REQ checks it; its key is read from the
  // encoding and checked as a P-256 point here rather than decoded by the library (see
  // keylessParsingContext).
  const unsigned char* cursor = csr.data();
  X509ReqPtr request(reinterpret_cast<X509_REQ*>(
      ASN1_item_d2i_ex(nullptr, &cursor, static_cast<long>(csr.size()), ASN1_ITEM_rptr(X509_REQ),
                       security::keylessParsingContext(), nullptr)));
  // A request followed by trailing bytes is refused, as is a failed parse.
  if (!request || cursor != csr.data() + csr.size()) {
    return std::unexpected(invalidArgument("The CSR is not a DER PKCS#10 request"));
  }
  // Empty when the key is not an uncompressed P-256 point.
  auto point = security::uncompressedP256Point(X509_REQ_get_X509_PUBKEY(request.get()));
  if (point.empty()) return std::unexpected(invalidArgument("The CSR holds no P-256 public key"));
  auto key = security::SecKey::createPublicKey(point);
  // The request must be signed by the key it carries.
  if (!key || X509_REQ_verify(request.get(), security::SecKeyAccess::handle(*key)) != 1) {
    return std::unexpected(invalidArgument("The CSR signature does not verify"));
  }
  return point;
}

}  // namespace

// Produces the TLV form of one profile certificate. The profile's fixed choices are checked first,
// then the fields are written under tags 1 to 11 in order.
std::expected<std::vector<std::uint8_t>, Error> Certificates::convertX509Certificate(
    std::span<const std::uint8_t> x509Certificate) {
  auto parsed = parseCertificate(x509Certificate, "The certificate");
  if (!parsed) return std::unexpected(std::move(parsed).error());
  X509* certificate = parsed->get();
  // Version value 2 means X.509 v3.
  if (X509_get_version(certificate) != 2) {
    return std::unexpected(invalidArgument("A Matter certificate is X.509 version 3"));
  }
  if (X509_get_signature_nid(certificate) != NID_ecdsa_with_SHA256) {
    return std::unexpected(invalidArgument("A Matter certificate is signed with ECDSA-SHA256"));
  }
  auto point = security::uncompressedP256Point(X509_get_X509_PUBKEY(certificate));
  if (point.empty()) {
    return std::unexpected(invalidArgument("A Matter certificate has a P-256 public key"));
  }

  // The serial number's DER content octets, as they are (a leading zero included).
  unsigned char* serialDer = nullptr;
  // The encoding is tag, length, content. A length byte of 0x80 or more is the long form, meaning
  // over 127 content octets. Fewer than 3 bytes means the encoding failed or has no content.
  int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(certificate), &serialDer);
  if (serialLength < 3 || serialDer[1] >= 0x80) {
    OPENSSL_free(serialDer);
    return std::unexpected(invalidArgument("The serial number is longer than 20 octets"));
  }
  // Only the content is kept, so a serial with its top bit set keeps its 0x00 prefix. For example,
  // 02 09 00 8F followed by seven more bytes gives 9 octets starting 00 8F.
  std::vector<std::uint8_t> serial(serialDer + 2, serialDer + serialLength);
  OPENSSL_free(serialDer);
  if (serial.size() > kMaxSerialSize) {
    return std::unexpected(invalidArgument("The serial number is longer than 20 octets"));
  }

  auto notBefore = matterTime(X509_get0_notBefore(certificate), false);
  if (!notBefore) return std::unexpected(std::move(notBefore).error());
  auto notAfter = matterTime(X509_get0_notAfter(certificate), true);
  if (!notAfter) return std::unexpected(std::move(notAfter).error());

  // The signature BIT STRING holds a DER ECDSA-Sig-Value. The TLV form stores r then s, each
  // left-padded to 32 bytes, 64 bytes in all.
  const ASN1_BIT_STRING* signatureBits = nullptr;
  X509_get0_signature(&signatureBits, nullptr, certificate);
  const unsigned char* signatureCursor = ASN1_STRING_get0_data(signatureBits);
  EcdsaSigPtr signature(
      d2i_ECDSA_SIG(nullptr, &signatureCursor, ASN1_STRING_length(signatureBits)));
  std::vector<std::uint8_t> rawSignature(64);
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  if (signature) ECDSA_SIG_get0(signature.get(), &r, &s);
  // BN_bn2binpad returns -1 when a value needs more than 32 bytes, and that case is refused here.
  if (!signature || BN_bn2binpad(r, rawSignature.data(), 32) != 32 ||
      BN_bn2binpad(s, rawSignature.data() + 32, 32) != 32) {
    return std::unexpected(invalidArgument("The signature is not a P-256 ECDSA signature"));
  }

  TlvWriter writer;
  // Every field goes into one anonymous structure, which is closed only after the signature.
  writer.startStructure(TlvWriter::kAnonymous);
  writer.putOctetString(kSerialNumber, serial);
  writer.putUnsigned(kSignatureAlgorithm, kEcdsaWithSha256);
  if (auto error = writeName(writer, kIssuer, X509_get_issuer_name(certificate))) {
    return std::unexpected(*std::move(error));
  }
  writer.putUnsigned(kNotBefore, *notBefore);
  writer.putUnsigned(kNotAfter, *notAfter);
  if (auto error = writeName(writer, kSubject, X509_get_subject_name(certificate))) {
    return std::unexpected(*std::move(error));
  }
  writer.putUnsigned(kPublicKeyAlgorithm, kEcPublicKey);
  writer.putUnsigned(kEllipticCurve, kPrime256v1);
  writer.putOctetString(kPublicKey, point);
  if (auto error = writeExtensions(writer, certificate)) return std::unexpected(*std::move(error));
  writer.putOctetString(kSignature, rawSignature);
  writer.endContainer();
  return writer.bytes();
}

}  // namespace platform::matter
