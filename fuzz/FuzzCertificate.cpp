// Certificates from outside: DER from a device or the hub, PEM from resource files. A certificate
// that parses keeps its exact bytes and reads back the same from PEM written of it; its names, key
// and Matter TLV form can be asked for without crashing. DER is accepted exactly when the
// library's own complete parse accepts it, and the key read from the encoding is the one the
// library decodes, whenever that is an uncompressed P-256 point on a named curve.

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/foundation/Base64.h"
#include "platform/matter/Certificates.h"
#include "platform/matter/Errors.h"
#include "platform/security/Certificate.h"
#include "platform/security/SecurityError.h"

namespace {

using corvana::fuzz::check;
using platform::security::Certificate;

void exercise(const Certificate& certificate) {
  (void)certificate.subjectSummary();
  (void)certificate.issuerSummary();
  (void)certificate.normalizedSubjectSequence();
  (void)certificate.normalizedIssuerSequence();
  if (auto key = certificate.copyKey()) (void)key;
  auto tlv = platform::matter::Certificates::convertX509Certificate(certificate.data());
  check(tlv || (tlv.error().domain() == platform::matter::kMTRErrorDomain &&
                tlv.error().code() == platform::matter::MTRErrorCode::kInvalidArgument),
        "a certificate outside the Matter profile is refused as an invalid argument");
}

// Compares with what the library's complete parse (its key decoded) makes of the same bytes.
void compareWithTheLibrary(std::span<const std::uint8_t> bytes, const Certificate* certificate) {
  const unsigned char* cursor = bytes.data();
  X509* whole = d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size()));
  const bool accepted = whole != nullptr && cursor == bytes.data() + bytes.size();
  check(accepted == (certificate != nullptr), "DER is accepted as the library accepts it");
  if (accepted) {
    EVP_PKEY* decoded = X509_get0_pubkey(whole);
    std::uint8_t point[65];
    std::size_t length = 0;
    const bool libraryPoint =
        decoded != nullptr && EVP_PKEY_is_a(decoded, "EC") &&
        EVP_PKEY_get_octet_string_param(decoded, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                        sizeof point, &length) == 1 &&
        length == sizeof point;
    ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* bits = nullptr;
    int bitsLength = 0;
    X509_ALGOR* parameters = nullptr;
    X509_PUBKEY_get0_param(&algorithm, &bits, &bitsLength, &parameters,
                           X509_get_X509_PUBKEY(whole));
    int parameterType = V_ASN1_UNDEF;
    const void* parameter = nullptr;
    if (parameters != nullptr) X509_ALGOR_get0(nullptr, &parameterType, &parameter, parameters);
    const bool namedP256 =
        parameterType == V_ASN1_OBJECT &&
        OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(parameter)) == NID_X9_62_prime256v1 &&
        bitsLength == 65 && bits[0] == 0x04;
    auto key = certificate->copyKey();
    if (key) {
      auto external = key->copyExternalRepresentation();
      check(libraryPoint && external && std::equal(external->begin(), external->end(), point),
            "a key read from the encoding is the key the library decodes");
    }
    check(key.has_value() || !(libraryPoint && namedP256),
          "every uncompressed P-256 key the library decodes is read");
  }
  X509_free(whole);
  ERR_clear_error();
}

std::string pemOf(const std::vector<std::uint8_t>& der) {
  const std::string base64 = platform::foundation::base64Encode(der);
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t at = 0; at < base64.size(); at += 64) pem += base64.substr(at, 64) + "\n";
  return pem + "-----END CERTIFICATE-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto parsed = Certificate::createWithData(bytes);
  compareWithTheLibrary(bytes, parsed ? &*parsed : nullptr);
  if (auto certificate = std::move(parsed)) {
    check(std::equal(certificate->data().begin(), certificate->data().end(), bytes.begin(),
                     bytes.end()),
          "a certificate keeps its DER");
    exercise(*certificate);
    // Only that it reads back: the PEM reader keeps the library's re-encoding, not the bytes
    // read, so a signature BIT STRING with unused bits the DER reader accepted (one that cannot
    // verify) comes back different.
    auto again = Certificate::createFromPem(pemOf(certificate->data()));
    check(again && again->size() == 1, "a certificate written as PEM reads back");
  } else {
    check(certificate.error().domain() == platform::security::kOSStatusErrorDomain &&
              certificate.error().code() == platform::security::errSecDecode,
          "DER that is not a certificate fails to decode");
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto certificates = Certificate::createFromPem(text)) {
    std::string written;
    for (const Certificate& certificate : *certificates) {
      exercise(certificate);
      written += pemOf(certificate.data());
    }
    auto again = Certificate::createFromPem(written);
    check(again && again->size() == certificates->size(), "PEM written back reads back");
    for (std::size_t i = 0; i < certificates->size(); ++i) {
      check((*again)[i].data() == (*certificates)[i].data(), "each certificate reads back");
    }
  }
  return 0;
}
