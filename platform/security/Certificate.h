#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/security/SecKey.h"

namespace platform::security {

struct CertificateAccess;

// A parsed X.509 certificate, as read from DER or PEM.
//
// A value type: copies share the same immutable parse, so a Certificate may be read from any
// thread at once. Parsing the same DER again in this process may give back the parse kept from
// before. Parsing errors are of kOSStatusErrorDomain with errSecDecode.
class Certificate {
 public:
  // Parses one DER certificate. Fails with errSecDecode when the bytes are not exactly one
  // X.509 certificate (trailing bytes included).
  [[nodiscard]] static std::expected<Certificate, Error> createWithData(
      std::span<const std::uint8_t> der);

  // Parses every "CERTIFICATE" block of PEM text, in order; text outside the blocks is ignored.
  // Fails with errSecDecode when a block does not parse or when there is no block.
  [[nodiscard]] static std::expected<std::vector<Certificate>, Error> createFromPem(
      std::string_view pem);

  // Returns the certificate's DER encoding, byte for byte as it was parsed.
  const std::vector<std::uint8_t>& data() const;

  // Returns a human-readable summary of the subject: its common name, else the text of its first
  // attribute that is text; none when the subject has no text attribute.
  std::optional<std::string> subjectSummary() const;
  // The same summary of the issuer.
  std::optional<std::string> issuerSummary() const;

  // Returns the subject (issuer) name in a normalised DER form: every text attribute as a UTF-8
  // string, trimmed, inner white-space runs as one space, ASCII letters lower-cased. Two names
  // that match under the X.509 name comparison rules give the same bytes.
  std::vector<std::uint8_t> normalizedSubjectSequence() const;
  std::vector<std::uint8_t> normalizedIssuerSequence() const;

  // Returns the certificate's public key, or none when it is not a P-256 key.
  std::optional<SecKey> copyKey() const;

 private:
  friend struct CertificateAccess;
  struct Impl;
  explicit Certificate(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace platform::security
