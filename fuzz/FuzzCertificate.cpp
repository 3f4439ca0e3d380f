// Certificates from outside: DER from a device or the hub, PEM from resource files. A certificate
// that parses keeps its exact bytes and reads back the same from PEM written of it; its names, key
// and Matter TLV form can be asked for without crashing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

std::string pemOf(const std::vector<std::uint8_t>& der) {
  const std::string base64 = platform::foundation::base64Encode(der);
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t at = 0; at < base64.size(); at += 64) pem += base64.substr(at, 64) + "\n";
  return pem + "-----END CERTIFICATE-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto certificate = Certificate::createWithData(bytes)) {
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
