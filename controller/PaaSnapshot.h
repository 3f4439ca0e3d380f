#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "shared/ErrorDomains.h"

namespace corvana {

// The product attestation authority (PAA) roots the app ships as the resource
// "dcl-paa-roots.pem", against which the Matter framework checks each device's attestation chain.
// The parser refuses anything but the exact layout, so a damaged or truncated snapshot stops the
// controller bring-up instead of silently weakening attestation.
//
// The layout, line by line: a "# Roots: N" header, other "#" comment lines outside certificate
// blocks, blocks of "-----BEGIN CERTIFICATE-----", base64 lines and "-----END CERTIFICATE-----",
// and blank lines; any line break separates lines, and each line is trimmed of spaces and tabs.
//
// Stateless; call from any thread. Errors are of domain "MatterCommissioner".
class PaaSnapshot {
 public:
  PaaSnapshot() = delete;

  static constexpr const char* kErrorDomain = kMatterCommissionerErrorDomain;
  static constexpr std::int64_t kMissingCode = 1;
  static constexpr std::int64_t kMalformedCode = 2;
  static constexpr const char* kResourceName = "dcl-paa-roots";
  static constexpr const char* kResourceType = "pem";

  // Returns the roots of the app's resource, as DER in file order. Fails with code 1 "Missing
  // dcl-paa-roots.pem in app bundle" when there is no such resource, the file system's error when
  // it cannot be read or is not UTF-8 text, and as parse() otherwise.
  [[nodiscard]] static std::expected<std::vector<std::vector<std::uint8_t>>, platform::Error>
  load();

  // Returns the roots that `text` holds, in file order, or the first problem as malformed(). The
  // DER is not checked to be a certificate here.
  [[nodiscard]] static std::expected<std::vector<std::vector<std::uint8_t>>, platform::Error> parse(
      std::string_view text);

  // Returns the code-2 error "Malformed dcl-paa-roots.pem: " + reason.
  static platform::Error malformed(std::string_view reason);
};

}  // namespace corvana
