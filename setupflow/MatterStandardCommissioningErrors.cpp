/*
 * Maps each of the ten error codes to its raw string through one table searched linearly in both
 * directions. makeError wraps a code and a message into an error that always has the same domain
 * and code, so only the errorCode entry tells the cases apart.
 */
#include "setupflow/MatterStandardCommissioningErrors.h"

#include <array>
#include <utility>

namespace corvana {
namespace {

using Code = MatterStandardCommissioningErrorCode;

// Every enum case has exactly one entry and every string is distinct, so each lookup finds at most
// one match.
constexpr std::array<std::pair<Code, std::string_view>, 10> kRawValues = {{
    {Code::payloadUnavailable, "IOS_STANDARD_PAYLOAD_UNAVAILABLE"},
    {Code::flowInterrupted, "IOS_STANDARD_FLOW_INTERRUPTED"},
    {Code::sessionFailed, "IOS_STANDARD_COMMISSIONING_SESSION_FAILED"},
    {Code::postCommissionValidationFailed, "IOS_STANDARD_POST_COMMISSION_VALIDATION_FAILED"},
    {Code::unsupported, "IOS_STANDARD_UNSUPPORTED"},
    {Code::cancelled, "IOS_STANDARD_CANCELLED"},
    {Code::threadHandoffInvalid, "IOS_THREAD_HANDOFF_INVALID"},
    {Code::threadNetworkStoreFailed, "IOS_THREAD_NETWORK_STORE_FAILED"},
    {Code::wifiNoNetworksFound, "IOS_WIFI_NO_NETWORKS_FOUND"},
    {Code::attestationFailed, "IOS_STANDARD_ATTESTATION_FAILED"},
}};

}  // namespace

std::string_view rawValue(MatterStandardCommissioningErrorCode code) {
  for (const auto& [c, raw] : kRawValues) {
    if (c == code) return raw;
  }
  return "";
}

std::optional<MatterStandardCommissioningErrorCode> standardCommissioningErrorCodeFromRawValue(
    std::string_view raw) {
  for (const auto& [code, text] : kRawValues) {
    // The match is exact and case-sensitive: lowercase text, or text with surrounding spaces,
    // returns nothing.
    if (text == raw) return code;
  }
  return std::nullopt;
}

platform::Error MatterStandardCommissioningErrors::makeError(
    MatterStandardCommissioningErrorCode code, std::string message) {
  return platform::Error::withDescription(
      kDomain, kCode, std::move(message),
      {{platform::Error::kErrorCodeKey, std::string(rawValue(code))}});
}

}  // namespace corvana
