/*
 * Wraps OpenSSL for the simulated Matter world: P-256 key generation and import, ECDSA-SHA256
 * signing and verification, X.509 certificate building and parsing, and issuer checks. Functions
 * that make material the simulation depends on (new keys, signatures, certificates) abort the
 * process through fail on any library error. Functions that read input from outside (keyFromPoint,
 * verify, parseCertificate, nameAttribute, isIssuedBy) instead return null, false or nothing, and
 * clear the library's error queue so the failure does not linger into later calls. makeCertificate
 * builds on addExtension and derOf, and isIssuedBy uses firstElementOf and isSignedBy to check a
 * signature over the exact bytes a certificate was parsed from.
 */
#include "platform/matter/sim/internal/Crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/security/OpenSslKey.h"

namespace platform::matter::sim::internal {
namespace {

// The name EVP_EC_gen takes for the curve; the imports below name the same curve as
// NID_X9_62_prime256v1 and "prime256v1".
constexpr const char* kCurve = "P-256";
// The fixed start of validity of every certificate made here, so certificates do not depend on the
// clock at the time they are made.
constexpr const char* kNotBefore = "20240101000000Z";
// The Matter standard's "no well-defined expiry".
constexpr const char* kNotAfter = "99991231235959Z";

// Used where a failure means the world cannot be built, so callers never receive a partial key,
// signature or certificate.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "Simulated Matter world: %s failed\n", what);
  std::abort();
}

// Deleters that let std::unique_ptr free each OpenSSL object with its matching free function on
// every return path.
struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Builds the extension from OpenSSL's configuration-string syntax; naming both issuer and subject
// in the context lets "hash" read the subject's public key and "keyid:always" read the issuer's
// subject key identifier.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &context, nid, value);
  if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) fail("extension");
  // X509_add_ext stores its own copy, so this one is freed on success.
  X509_EXTENSION_free(extension);
}

}  // namespace

// Returns a fresh random key pair on each call.
EvpPkeyPtr generateKey() {
  EvpPkeyPtr key(EVP_EC_gen(kCurve));
  if (!key) fail("key generation");
  return key;
}

// Rebuilds the same key pair from a big-endian private scalar every time; the EC import wants the
// public point as well, so it is first computed from the scalar.
EvpPkeyPtr keyFromScalar(std::span<const std::uint8_t> scalar) {
  std::unique_ptr<BIGNUM, BnFree> secret(
      BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!secret || !group) fail("private key import");
  std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
  // With the scalar as the third argument and no point, EC_POINT_mul multiplies the curve's
  // generator.
  if (!point ||
      EC_POINT_mul(group.get(), point.get(), secret.get(), nullptr, nullptr, nullptr) != 1)
    fail("public key derivation");
  // An uncompressed P-256 point is 65 bytes: a 0x04 prefix and two 32-byte coordinates; any other
  // encoded length aborts.
  std::vector<std::uint8_t> encoded(65);
  if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded.data(),
                         encoded.size(), nullptr) != encoded.size())
    fail("public key encoding");

  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) !=
          1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(),
                                       encoded.size()) != 1)
    fail("key parameters");
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
    fail("private key import");
  return EvpPkeyPtr(key);
}

EvpPkeyPtr keyFromPoint(std::span<const std::uint8_t> point) {
  // Accepts only an uncompressed point: a 33-byte compressed point, or 65 bytes not starting with
  // 0x04, returns null, as does a point the import rejects, instead of aborting, since the bytes
  // come from outside.
  if (point.size() != 65 || point[0] != 0x04) return nullptr;
  // The parameter constructors take non-const pointers, hence the copied point and the mutable
  // group-name array.
  std::vector<std::uint8_t> copy(point.begin(), point.end());
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, copy.data(), copy.size()),
      OSSL_PARAM_construct_end()};
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return EvpPkeyPtr(key);
}

// Two passes: the first call with no buffer reports the maximum length, the second writes the
// signature, and the resize trims it because a DER-encoded ECDSA signature is often shorter than
// that maximum.
std::vector<std::uint8_t> sign(EVP_PKEY* key, std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  std::size_t length = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1)
    fail("signing");
  std::vector<std::uint8_t> signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1)
    fail("signing");
  signature.resize(length);
  return signature;
}

// Expects the DER-encoded ECDSA form sign produces; any failure, a malformed signature included,
// gives false.
bool verify(EVP_PKEY* key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  bool valid = context &&
               EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
               EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                                message.size()) == 1;
  ERR_clear_error();
  return valid;
}

// d2i_X509 advances the cursor past the bytes it used, so a certificate followed by even one extra
// byte is rejected and null returned.
X509Ptr parseCertificate(std::span<const std::uint8_t> der) {
  const unsigned char* cursor = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (certificate && cursor != der.data() + der.size()) certificate.reset();
  ERR_clear_error();
  return certificate;
}

std::vector<std::uint8_t> derOf(X509* certificate) {
  unsigned char* buffer = nullptr;
  // With a null buffer pointer i2d_X509 allocates the output, which is copied and then freed with
  // OPENSSL_free.
  int length = i2d_X509(certificate, &buffer);
  if (length <= 0) fail("certificate encoding");
  std::vector<std::uint8_t> der(buffer, buffer + length);
  OPENSSL_free(buffer);
  return der;
}

std::vector<std::uint8_t> makeCertificate(const CertificateFields& fields) {
  X509Ptr certificate(X509_new());
  // Version value 2 means X.509 v3, which the extensions below need.
  if (!certificate || X509_set_version(certificate.get(), 2) != 1) fail("certificate");

  std::uint8_t serialBytes[8];
  if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) fail("serial number");
  // Clearing the top bit keeps the DER INTEGER positive and setting the low bit keeps the first
  // byte non-zero, so the serial always encodes in eight bytes; for example a random first byte
  // 0x80 becomes 0x01.
  serialBytes[0] &= 0x7F;  // positive
  serialBytes[0] |= 0x01;  // and without a leading zero byte
  std::unique_ptr<BIGNUM, BnFree> serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
  if (!serial ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr)
    fail("serial number");

  X509_NAME* subject = X509_get_subject_name(certificate.get());
  for (const NameAttribute& attribute : fields.subject) {
    // With no_name set to 1 only dotted numeric OIDs are accepted, so every attribute's oid must
    // be in that form.
    ASN1_OBJECT* object = OBJ_txt2obj(attribute.oid, 1);
    if (object == nullptr ||
        X509_NAME_add_entry_by_OBJ(subject, object, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(attribute.value.data()),
                                   static_cast<int>(attribute.value.size()), -1, 0) != 1)
      fail("subject name");
    ASN1_OBJECT_free(object);
  }
  // A null issuer makes the certificate self-signed: its issuer name is its own subject and its
  // extensions refer to itself.
  X509* issuer = fields.issuer != nullptr ? fields.issuer : certificate.get();
  if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer)) != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notBefore(certificate.get()), kNotBefore) != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(certificate.get()), kNotAfter) != 1 ||
      X509_set_pubkey(certificate.get(), fields.subjectKey) != 1)
    fail("certificate fields");

  // Authorities may sign certificates and revocation lists; leaf certificates may only make
  // digital signatures. Both extensions are critical.
  if (fields.isCA) {
    addExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature");
  }
  // The subject key identifier must come first: on a self-signed certificate "keyid:always" reads
  // the issuer's identifier from the certificate itself, and without it the extension fails and
  // the process aborts.
  addExtension(certificate.get(), issuer, NID_subject_key_identifier, "hash");
  addExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");

  // SHA-256 with an EC key gives the ecdsa-with-SHA256 algorithm that isIssuedBy requires.
  if (X509_sign(certificate.get(), fields.signingKey, EVP_sha256()) <= 0)
    fail("certificate signing");
  return derOf(certificate.get());
}

std::optional<std::string> nameAttribute(const X509_NAME* name, const char* oid) {
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
  if (object == nullptr) return std::nullopt;
  // Searching from -1 returns the first entry with that OID, when the name holds several.
  int index = X509_NAME_get_index_by_OBJ(name, object, -1);
  ASN1_OBJECT_free(object);
  if (index < 0) return std::nullopt;
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  // Converts whatever ASN.1 string type the entry uses to UTF-8.
  int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

namespace {

// Returns the first element inside the DER SEQUENCE `der` (a certificate's signed part), header
// included, or nothing when `der` does not start so.
std::optional<std::span<const std::uint8_t>> firstElementOf(std::span<const std::uint8_t> der) {
  // Returns the length of the element header at `at` and the element's content length.
  auto header = [&](std::size_t at) -> std::optional<std::pair<std::size_t, std::size_t>> {
    // Only SEQUENCE tags are accepted. A length byte below 0x80 is the content length itself,
    // giving a two-byte header.
    if (at + 2 > der.size() || der[at] != 0x30) return std::nullopt;
    const std::uint8_t first = der[at + 1];
    if (first < 0x80) return std::pair<std::size_t, std::size_t>{2, first};
    // In the long form the low bits count the length bytes that follow, 1 to 3 accepted; for
    // example 30 82 01 2C gives a four-byte header and content length 300.
    const std::size_t bytes = first & 0x7F;
    if (bytes == 0 || bytes > 3 || at + 2 + bytes > der.size()) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | der[at + 2 + i];
    return std::pair<std::size_t, std::size_t>{2 + bytes, length};
  };
  auto outer = header(0);
  if (!outer) return std::nullopt;
  // The inner element starts right after the outer header and must fit, header and content, inside
  // `der`.
  auto inner = header(outer->first);
  if (!inner || outer->first + inner->first + inner->second > der.size()) return std::nullopt;
  return der.subspan(outer->first, inner->first + inner->second);
}

// X509_verify for an ECDSA-SHA256 signature by a P-256 key, with the key's kept verifying context
// (SecKey): the library's own verification looks the signature algorithm and the digest up by
// name and builds a context for the key each time. The same checks: the signature algorithm named
// outside the signed part is the one inside it, the signature is a whole number of bytes, and it
// verifies over the signed part's encoding as it was read (`der`, which `certificate` was parsed
// from).
bool isSignedBy(X509* certificate, std::span<const std::uint8_t> der, const security::SecKey& key) {
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(&signature, &algorithm, certificate);
  // The low three flag bits of a BIT STRING hold its unused-bit count; a non-zero count means the
  // signature is not a whole number of bytes.
  if (signature == nullptr || algorithm == nullptr ||
      X509_ALGOR_cmp(algorithm, X509_get0_tbs_sigalg(certificate)) != 0 ||
      (signature->flags & 0x7) != 0) {
    return false;
  }
  // Verifying over the bytes as read, rather than a re-encoding, keeps any encoding the library
  // would normalise from changing what is checked.
  auto signedPart = firstElementOf(der);
  return signedPart &&
         key.verifySignature(*signedPart,
                             std::span<const std::uint8_t>(
                                 signature->data, static_cast<std::size_t>(signature->length)));
}

}  // namespace

bool isIssuedBy(X509* certificate, std::span<const std::uint8_t> certificateDer, X509* issuer,
                const security::SecKey& issuerKey) {
  // The library's X509_check_issued, but with the issuer's key given: it would read the key the
  // library decoded for the issuer, and certificates here are parsed without decoding it.
  // Stricter than the library in two points: the signature must be ECDSA-SHA256, and a proxy
  // certificate is never issued.
  bool valid = false;
  // Every condition must hold before any signature work: names chain, neither certificate has
  // invalid extensions, the issuer may sign certificates, and the key is EC.
  if (X509_NAME_cmp(X509_get_subject_name(issuer), X509_get_issuer_name(certificate)) == 0 &&
      (X509_get_extension_flags(issuer) & EXFLAG_INVALID) == 0 &&
      (X509_get_extension_flags(certificate) & (EXFLAG_INVALID | EXFLAG_PROXY)) == 0 &&
      (X509_get_key_usage(issuer) & KU_KEY_CERT_SIGN) != 0 &&
      X509_get_signature_nid(certificate) == NID_ecdsa_with_SHA256 &&
      EVP_PKEY_is_a(security::SecKeyAccess::handle(issuerKey), "EC")) {
    // Null when the certificate has no authority key identifier; X509_check_akid then reports a
    // match, so only the name and signature decide.
    auto* authorityKeyId = static_cast<AUTHORITY_KEYID*>(
        X509_get_ext_d2i(certificate, NID_authority_key_identifier, nullptr, nullptr));
    valid = X509_check_akid(issuer, authorityKeyId) == X509_V_OK &&
            isSignedBy(certificate, certificateDer, issuerKey);
    AUTHORITY_KEYID_free(authorityKeyId);
  }
  // Clears errors from any failed step above, whether or not the checks ran.
  ERR_clear_error();
  return valid;
}

// Formats the key identifier as upper-case hex byte pairs joined by colons, for example bytes 0A
// FF as "0A:FF"; nothing when the certificate carries no key identifier.
std::optional<std::string> authorityKeyIdText(X509* certificate) {
  const ASN1_OCTET_STRING* keyId = X509_get0_authority_key_id(certificate);
  if (keyId == nullptr) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  const unsigned char* bytes = ASN1_STRING_get0_data(keyId);
  for (int i = 0; i < ASN1_STRING_length(keyId); ++i) {
    if (i > 0) text += ':';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace platform::matter::sim::internal
