#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace corvana {

// The codes the whole system path shares, app and extension alike; the raw value travels as the
// "errorCode" of an error and is what JavaScript rejects with.
enum class MatterStandardCommissioningErrorCode {
  payloadUnavailable,
  flowInterrupted,
  sessionFailed,
  postCommissionValidationFailed,
  unsupported,
  cancelled,
  threadHandoffInvalid,
  threadNetworkStoreFailed,
  wifiNoNetworksFound,
  attestationFailed,
};

// Returns the raw value ("IOS_STANDARD_CANCELLED", ...).
std::string_view rawValue(MatterStandardCommissioningErrorCode code);
// Returns the case whose raw value is exactly `raw`; nothing for any other text.
std::optional<MatterStandardCommissioningErrorCode> standardCommissioningErrorCodeFromRawValue(
    std::string_view raw);

// Builds the errors of the system path. Field-less; any thread.
class MatterStandardCommissioningErrors {
 public:
  MatterStandardCommissioningErrors() = delete;

  static constexpr const char* kDomain = "MatterStandardCommissioning";
  static constexpr std::int64_t kCode = 1;

  // Returns an error of kDomain, code 1, with `message` as its description and the code's raw
  // value under "errorCode".
  static platform::Error makeError(MatterStandardCommissioningErrorCode code, std::string message);
};

}  // namespace corvana
