/*
 * Sorts a failed commissioning's platform error into a class code, a user-facing message, optional
 * troubleshooting details and a flag, and logs errors in full. classifyCommissioningError tries
 * its tests in a fixed order, first match winning: explicit errorCode and errorDetails in
 * userInfo, Bluetooth timeout, attestation, certificate issuance, Wi-Fi join, engine timeout, text
 * timeout, then two platform codes. Each test checks the lower-cased description, userInfo texts
 * and sometimes nested errors against the keyword lists, and the detail builders add status
 * numbers or certificate identifiers pulled from the text by plain scans. The flag is false only
 * for ATTESTATION_FAILED and DNS_SD_ACCESS_DENIED.
 */
#include "common/MatterErrorHandler.h"

#include <array>
#include <charconv>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "common/TextMatching.h"
#include "platform/foundation/Unicode.h"
#include "shared/ErrorDomains.h"
#include "shared/Hex.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

// Keyword lists, lower case, matched as substrings of lower-cased text in this order. The
// substring match reaches inside words ("ble" in "unable"); the order of the rules that use them
// is what the JavaScript side's failure screens are built on, so both stay as they are.
constexpr std::array<std::string_view, 7> kBleTimeoutKeywords = {
    "timeout",         "ack recv timeout",        "ble", "gatt", "connection",
    "incorrect state", "sendopcertsigningrequest"};
// Phrases from certificate-chain verification; any one of them in the description or a userInfo
// text marks an attestation failure before any error code is checked.
constexpr std::array<std::string_view, 10> kAttestationKeywords = {
    "attestationverification",   "attestation verification",
    "failed device attestation", "paa not found",
    "ca certificate not found",  "unable to find paa",
    "paa not found in dcl",      "local paa trust store",
    "attestation information",   "attestationrevocationcheck"};
// Phrases from the hub's certificate issuance; "nocsr" also matches inside "invalid
// nocsrelements", and only whether some keyword matches is used, not which.
constexpr std::array<std::string_view, 6> kDeviceNocIssuanceKeywords = {
    "failed to issue device noc",
    "invalid nocsrelements",
    "generatenocchain",
    "generate noc",
    "nocsr",
    "matter controller api error"};
// Phrases of a device failing to join Wi-Fi; "network enable" also matches inside "wifi network
// enable".
constexpr std::array<std::string_view, 8> kWiFiNetworkKeywords = {
    "winetworkenable",   "wifinetworkenable",    "wifi network enable", "network enable",
    "wifi provisioning", "network provisioning", "networkingstatus",    "connectnetwork"};

// The commissioner's own error domain, in which code 11 marks an engine time-out.
constexpr std::string_view kMatterCommissionerDomain = kMatterCommissionerErrorDomain;
// Platform Matter error domain; codes 1, 108 and 15 are read only within it.
constexpr std::string_view kMatterErrorDomain = "MTRErrorDomain";
// Domain of errors raised by the hub's certificate issuer; any error in it is a
// certificate-issuance failure.
constexpr std::string_view kDeviceNocIssuerDomain = "DeviceNOCIssuer";
// Description the issuer gives when it has nothing more specific; never quoted as a server
// message.
constexpr std::string_view kInternalError = "Internal error";
// userInfo text key: passed through as details together with an errorCode text, or used alone for
// COMMISSIONING_TIMEOUT.
constexpr const char* kErrorDetailsKey = "errorDetails";
// Read only by the deep log, which prints "nil" when stringValue finds nothing under either key.
constexpr const char* kFailureReasonKey = "NSLocalizedFailureReason";
constexpr const char* kRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";

// Details for BLE_TIMEOUT, returned as they stand.
inline constexpr std::string_view kBluetoothTimeoutText =
    "The Bluetooth connection timed out during commissioning.\n"
    "\n"
    "This usually happens when:\n"
    "• Device is too far away (keep within 1-2 meters)\n"
    "• Bluetooth connection is unstable\n"
    "• Device stopped responding during commissioning\n"
    "\n"
    "Solutions:\n"
    "• Move closer to the device (within 1-2 meters)\n"
    "• Ensure no other apps are using Bluetooth\n"
    "• Check that the device is still powered on and in pairing mode\n"
    "• Try resetting the device to pairing mode\n"
    "• Restart Bluetooth on your phone if problems persist\n"
    "\n"
    "Note: Commissioning requires a stable BLE connection throughout the process.";

// Details for both DISCOVERY_TIMEOUT cases, also handed out by discoveryTroubleshootingHint().
inline constexpr std::string_view kDiscoveryTroubleshootingHint =
    "Ensure device is powered on and in pairing mode.\n"
    "\n"
    "Troubleshooting:\n"
    "• Check device power and pairing mode indicator (LED/display)\n"
    "• Device should be within Bluetooth range (within 10 meters)\n"
    "• Bluetooth must be enabled on this device\n"
    "• No other app should be pairing with the device\n"
    "• Try resetting the device to pairing mode if needed";

// Default details for COMMISSIONING_TIMEOUT when userInfo brings no errorDetails text.
inline constexpr std::string_view kTimeoutText =
    "The device did not respond in time during commissioning.\n"
    "\n"
    "Troubleshooting:\n"
    "• Keep the device close (within 1-2 meters) during commissioning\n"
    "• Ensure Bluetooth is enabled and working properly\n"
    "• Check that the device is still powered on and in pairing mode\n"
    "• Wi-Fi credentials are correct (if required)\n"
    "• Try moving closer to the device and commissioning again";

// The attestation details are split in two so that a PAI AKID found in the description can sit
// between head and tail.
inline constexpr std::string_view kAttestationHead =
    "Corvana Hub could not verify this device's certificate chain.\n"
    "\n"
    "The app trusts every manufacturer root certificate (Product Attestation Authority, or PAA) "
    "that the Matter Distributed Compliance Ledger (DCL) approves. This device's chain did not "
    "lead to any of them, so commissioning is blocked to avoid connecting an unverified device.";

inline constexpr std::string_view kAttestationTail =
    "\n"
    "Likely causes:\n"
    "• The device is not a certified Matter device\n"
    "• The device uses a development or test certificate not meant for production use\n"
    "• The manufacturer's certificate authority was approved after this app version was released. "
    "Update the app and try again.\n"
    "\n"
    "Note: This device cannot be commissioned until its certificate chain verifies. There is no "
    "way to bypass attestation.";

inline constexpr std::string_view kCertificateIssuanceText =
    "The hub controller could not issue a device certificate for this device.\n"
    "\n"
    "Troubleshooting:\n"
    "• Ensure the hub controller is online and reachable\n"
    "• Check hub and app logs for the exact error (e.g. Invalid NOCSRElements TLV)\n"
    "• Retry commissioning; if it persists, the hub or device firmware may need an update";

// Starts with a full stop so it closes the first sentence of networkConnectionFailedMessage
// whether or not a status was added.
inline constexpr std::string_view kNetworkConnectionTail =
    ".\n"
    "\n"
    "The device received Wi-Fi credentials but could not establish the connection.\n"
    "\n"
    "Possible causes:\n"
    "• Missing or incorrect country code (regulatory compliance)\n"
    "• Wi-Fi password is incorrect\n"
    "• Wi-Fi network is not available or out of range\n"
    "• Network requires additional authentication (captive portal, WPS, etc.)\n"
    "• Device cannot connect to 2.4GHz networks (some devices only support 2.4GHz)\n"
    "• Network security settings incompatible with device\n"
    "• Device-side Wi-Fi driver or connectivity manager issue\n"
    "\n"
    "Solutions:\n"
    "• Verify country code is set correctly\n"
    "• Verify Wi-Fi password is correct in Settings\n"
    "• Ensure the Wi-Fi network is 2.4GHz (most Matter devices don't support 5GHz)\n"
    "• Check that the device is within range of the Wi-Fi router\n"
    "• Try connecting another device to the same network to verify it's working\n"
    "• Try commissioning again with correct credentials\n"
    "• Check device manufacturer documentation for Wi-Fi requirements";

// Details for networkingStatus 12; statuses 5 and 4 use the two texts below, any other number the
// generic message.
inline constexpr std::string_view kStatus12Text =
    "The device received Wi-Fi credentials but could not establish the connection (status: "
    "kConnectionFailed).\n"
    "\n"
    "This typically indicates:\n"
    "• Missing or incorrect country code (regulatory compliance) - MOST COMMON CAUSE\n"
    "• Country code doesn't match device's regulatory region\n"
    "• Network configuration issues (5GHz vs 2.4GHz)\n"
    "• Device-side WiFi driver problems\n"
    "• Network not available or out of range\n"
    "• WiFi security settings incompatible with device\n"
    "\n"
    "Solutions:\n"
    "1. Verify country code matches device's actual location/region\n"
    "2. Check that WiFi network is 2.4GHz (most Matter devices don't support 5GHz)\n"
    "3. Ensure device is within range of the Wi-Fi router\n"
    "4. Try commissioning again with correct credentials\n"
    "5. Check device manufacturer documentation for Wi-Fi requirements\n"
    "6. Verify WiFi security type (WPA2/WPA3) is supported by device\n"
    "7. Try a different WiFi network to rule out network-specific issues\n"
    "\n"
    "Debugging:\n"
    "• Check logs for country code value that was set\n"
    "• Check logs for WiFi SSID and credential verification\n"
    "• Compare with Apple Home behavior on same device";

inline constexpr std::string_view kStatus5Text =
    "Authentication failure (status: kAuthFailure).\n"
    "\n"
    "The device received credentials but authentication failed. This usually means:\n"
    "• Wi-Fi password is incorrect\n"
    "• Network security settings incompatible with device\n"
    "\n"
    "Solutions:\n"
    "• Verify Wi-Fi password is correct\n"
    "• Check network security type (WPA2/WPA3)\n"
    "• Try commissioning again with correct password";

inline constexpr std::string_view kStatus4Text =
    "Regulatory compliance error (status: kRegulatoryError).\n"
    "\n"
    "The device cannot connect due to regulatory restrictions. This usually means:\n"
    "• Country code is missing or incorrect\n"
    "• Device is in a region with WiFi restrictions\n"
    "\n"
    "Solutions:\n"
    "• Verify country code is set correctly\n"
    "• Check device region settings\n"
    "• Contact device manufacturer for region-specific requirements";

// Returns the first keyword in list order, not in text order: for "gatt connection lost" and the
// BLE list it returns "gatt" because it comes before "connection".
template <std::size_t N>
std::optional<std::string_view> firstKeywordIn(std::string_view lower,
                                               const std::array<std::string_view, N>& keywords) {
  for (std::string_view keyword : keywords) {
    if (contains(lower, keyword)) return keyword;
  }
  return std::nullopt;
}

// Null unless the userInfo value holds text.
const std::string* textValue(const platform::ErrorInfoValue& value) {
  return std::get_if<std::string>(&value);
}

// Null unless the value holds a nested error; an empty shared pointer also gives null.
const platform::Error* errorValue(const platform::ErrorInfoValue& value) {
  const auto* nested = std::get_if<std::shared_ptr<const platform::Error>>(&value);
  return nested != nullptr ? nested->get() : nullptr;
}

// Present only when the key exists and holds text; a number under the key gives none.
std::optional<std::string> userInfoText(const platform::ErrorInfo& userInfo, const char* key) {
  auto it = userInfo.find(key);
  if (it == userInfo.end()) return std::nullopt;
  if (const std::string* text = textValue(it->second)) return *text;
  return std::nullopt;
}

// Returns `value` in upper-case hex digits, a negative one as "-" and its magnitude, as the
// platform's radix conversion writes it.
std::string upperHex(std::int64_t value) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic gives the magnitude even for the lowest int64 value, whose
  // negation would overflow as signed.
  std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  std::string digits;
  // A do-while, so zero still yields the digit "0"; -26 yields "-1A".
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[magnitude % 16]);
    magnitude /= 16;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

// Shortest text that reads back as the same double, e.g. 74.0 gives "74"; a failed conversion
// gives "nan".
std::string decimal(double value) {
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string("nan");
}

// The six ASCII white-space characters; other Unicode spaces do not count.
bool isRegexSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Finds the first place where `lowerLabel` (lower case) occurs in `text` in any letter case and,
// after it and any white space, a run of characters accepted by `accept` begins; returns that run.
// A plain scan: error texts come from devices and the hub, so no backtracking engine runs on them.
template <typename Accept>
std::optional<std::string_view> findLabelledRun(std::string_view text, std::string_view lowerLabel,
                                                Accept accept) {
  // Positions found in the lower-cased copy are used on `text` itself, so the copy must keep every
  // byte where it was.
  const std::string lower = asciiLowercased(text);
  // Tries each occurrence in turn; one followed by no accepted character is passed over for the
  // next.
  for (std::size_t at = lower.find(lowerLabel); at != std::string::npos;
       at = lower.find(lowerLabel, at + 1)) {
    std::size_t i = at + lowerLabel.size();
    while (i < text.size() && isRegexSpace(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && accept(text[end])) ++end;
    if (end > i) return text.substr(i, end - i);
  }
  return std::nullopt;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The networkingStatus number of a Wi-Fi connect failure: "networkingStatus", then "=" or ":",
// then optional white space and digits, in any letter case. A number too large for 64 bits counts
// as none.
std::optional<std::int64_t> networkingStatus(std::string_view description) {
  // Example: "ConnectNetwork failed, networkingStatus: 12" gives 12, while "networkingStatus 12"
  // with no separator is skipped.
  const std::string lower = asciiLowercased(description);
  constexpr std::string_view kLabel = "networkingstatus";
  for (std::size_t at = lower.find(kLabel); at != std::string::npos;
       at = lower.find(kLabel, at + 1)) {
    std::size_t i = at + kLabel.size();
    // Only "=" or ":" may follow the label directly; white space is allowed after it, not before.
    if (i >= description.size() || (description[i] != '=' && description[i] != ':')) continue;
    ++i;
    while (i < description.size() && isRegexSpace(description[i])) ++i;
    std::size_t end = i;
    while (end < description.size() && isDigit(description[end])) ++end;
    if (end == i) continue;
    // from_chars gets only the digits found, so the sole failure left is a value beyond the int64
    // range.
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(description.data() + i, description.data() + end, value);
    // Such an overflow ends the search with no result, even if a later occurrence would parse.
    if (ec != std::errc()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// Hex digits of either case and colons, as in "3A:F2:0B".
bool isAkidCharacter(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':';
}

// Lower-cases the whole text first, so the keywords match in any letter case.
bool isDeviceNOCIssuanceText(std::string_view text) {
  return firstKeywordIn(platform::foundation::lowercased(text), kDeviceNocIssuanceKeywords)
      .has_value();
}

// A keyword in the description, or code 50 or 3 in any domain, counts; the domain is not checked.
bool isBLETimeoutError(const platform::Error& error, std::string_view errorLower) {
  return firstKeywordIn(errorLower, kBleTimeoutKeywords) || error.code() == 50 || error.code() == 3;
}

// Checks the domain, then the description, then each userInfo value: text against the keywords, a
// nested error by its domain and description. Nested errors are looked at one level deep only.
bool detectDeviceNOCIssuanceError(const platform::Error& error, std::string_view errorDescription,
                                  const platform::ErrorInfo& userInfo) {
  if (error.domain() == kDeviceNocIssuerDomain) {
    MatterLogger::debug("   - Detected device NOC issuance error via domain DeviceNOCIssuer");
    return true;
  }
  if (isDeviceNOCIssuanceText(errorDescription)) {
    MatterLogger::debug("   - Detected device NOC issuance error via description");
    return true;
  }
  for (const auto& [key, value] : userInfo) {
    if (const std::string* text = textValue(value); text && isDeviceNOCIssuanceText(*text)) {
      MatterLogger::debug("   - Detected device NOC issuance error in userInfo");
      return true;
    }
    if (const platform::Error* nested = errorValue(value);
        nested && (nested->domain() == kDeviceNocIssuerDomain ||
                   isDeviceNOCIssuanceText(nested->localizedDescription()))) {
      MatterLogger::debug("   - Detected device NOC issuance error via underlying error");
      return true;
    }
  }
  return false;
}

// Prefers the underlying error's description unless it is empty or the bare "Internal error";
// otherwise the error's own description, or none when that is empty too.
std::optional<std::string> deviceNOCServerMessage(const platform::Error& error) {
  if (const platform::Error* underlying = error.underlying()) {
    std::string message = underlying->localizedDescription();
    if (!message.empty() && message != kInternalError) return message;
  }
  std::string own = error.localizedDescription();
  if (!own.empty()) return own;
  return std::nullopt;
}

std::string deviceNOCIssuanceDetails(std::string_view serverMessage) {
  std::string details(kCertificateIssuanceText);
  // An empty or "Internal error" message adds nothing, so only a message with content is quoted.
  if (!serverMessage.empty() && serverMessage != kInternalError) {
    details += "\n\nServer message: ";
    details += serverMessage;
  }
  return details;
}

// Checks run in order: certificate issuance rules Wi-Fi out, then keywords in the description,
// then in each userInfo text, then code 172.
bool detectWiFiNetworkError(const platform::Error& error, std::string_view errorDescription,
                            std::string_view errorLower, const platform::ErrorInfo& userInfo) {
  // A certificate-issuance failure mentions provisioning steps too, but is never a Wi-Fi failure.
  if (detectDeviceNOCIssuanceError(error, errorDescription, userInfo)) return false;
  if (auto keyword = firstKeywordIn(errorLower, kWiFiNetworkKeywords)) {
    MatterLogger::debug("   - Detected WiFiNetworkEnable error via keyword: " +
                        std::string(*keyword));
    return true;
  }
  for (const auto& [key, value] : userInfo) {
    const std::string* text = textValue(value);
    if (text == nullptr) continue;
    if (auto keyword =
            firstKeywordIn(platform::foundation::lowercased(*text), kWiFiNetworkKeywords)) {
      MatterLogger::debug("   - Detected WiFiNetworkEnable error in userInfo[" + key +
                          "] via keyword: " + std::string(*keyword));
      return true;
    }
  }
  // Code 172 counts in any domain, but only when the description names no attestation, PAA or CA
  // certificate.
  return error.code() == 172 && !contains(errorLower, "attestation") &&
         !contains(errorLower, "paa") && !contains(errorLower, "ca certificate");
}

// The gate on "networkingStatus" or "ConnectNetwork" is case-sensitive though the status scan is
// not: "NetworkingStatus=12" alone gets the generic message without a status.
std::string generateWiFiNetworkErrorDetails(std::string_view errorDescription) {
  if (contains(errorDescription, "networkingStatus") ||
      contains(errorDescription, "ConnectNetwork")) {
    if (auto status = networkingStatus(errorDescription)) {
      MatterLogger::error("   - Detected networkingStatus: " + std::to_string(*status));
      switch (*status) {
        case 4:
          return std::string(kStatus4Text);
        case 5:
          return std::string(kStatus5Text);
        case 12:
          return std::string(kStatus12Text);
        default:
          // Any other status, e.g. 7, gives "Network connection failed (status: 7)." and the
          // generic tail.
          return MatterErrorHandler::networkConnectionFailedMessage(*status);
      }
    }
  }
  return MatterErrorHandler::networkConnectionFailedMessage(std::nullopt);
}

std::string attestationFailureDetails(std::string_view description) {
  std::string details(kAttestationHead);
  // The label must appear with this exact case; the AKID is then the run of hex digits and colons
  // after it, e.g. "PAI's AKID: 3A:F2" adds "3A:F2".
  if (contains(description, "PAI's AKID:")) {
    if (auto akid = findLabelledRun(description, "pai's akid:", isAkidCharacter)) {
      details += "\n\nPAI's AKID: ";
      details += *akid;
    }
  }
  details += kAttestationTail;
  return details;
}

}  // namespace

// Both views point at static text and stay valid for the program's lifetime.
std::string_view MatterErrorHandler::discoveryTroubleshootingHint() {
  return kDiscoveryTroubleshootingHint;
}

std::string_view MatterErrorHandler::timeoutTroubleshootingText() { return kTimeoutText; }

// With status 7: "Network connection failed (status: 7)." followed by the tail; with none the
// sentence ends right after "failed".
std::string MatterErrorHandler::networkConnectionFailedMessage(std::optional<std::int64_t> status) {
  std::string message = "Network connection failed";
  if (status) message += " (status: " + std::to_string(*status) + ")";
  message += kNetworkConnectionTail;
  return message;
}

bool MatterErrorHandler::detectAttestationError(const platform::Error& error,
                                                std::string_view errorLower,
                                                const platform::ErrorInfo& userInfo,
                                                std::string_view /*errorDescription*/) const {
  // Checks go from most to least specific, the first hit winning: keywords, codes 32 or 74 in any
  // domain, an MTRErrorDomain code-1 wrapper, the commissioning-step phrase, userInfo texts, then
  // a bare "attestation" with a failure word.
  if (auto keyword = firstKeywordIn(errorLower, kAttestationKeywords)) {
    MatterLogger::debug("   - Detected attestation error via high-priority keyword: " +
                        std::string(*keyword));
    return true;
  }
  if (error.code() == 32 || error.code() == 74) {
    MatterLogger::debug("   - Detected attestation error via error code: " +
                        std::to_string(error.code()) + " (0x" + upperHex(error.code()) + ")");
    return true;
  }
  // Some failures come wrapped as MTRErrorDomain code 1 with the inner code under the errorCode
  // key.
  if (error.domain() == kMatterErrorDomain && error.code() == 1) {
    auto it = userInfo.find(platform::Error::kErrorCodeKey);
    if (it != userInfo.end()) {
      std::optional<std::string> number;
      // The wrapped code may arrive as an integer or a double; either counts for 74 and 32 and is
      // logged as "74" or "32".
      if (const auto* i = std::get_if<std::int64_t>(&it->second); i && (*i == 74 || *i == 32)) {
        number = std::to_string(*i);
      } else if (const auto* d = std::get_if<double>(&it->second); d && (*d == 74 || *d == 32)) {
        number = decimal(*d);
      }
      if (number) {
        MatterLogger::debug(
            "   - Detected attestation error via MTRErrorDomain underlying errorCode: " + *number);
        return true;
      }
    }
  }
  if (contains(errorLower, "commissioning step") &&
      (contains(errorLower, "attestationverification") ||
       contains(errorLower, "attestation verification"))) {
    MatterLogger::debug("   - Detected attestation error via commissioning step pattern");
    return true;
  }
  // userInfo texts are tried only after the description and codes, against the same keyword list.
  for (const auto& [key, value] : userInfo) {
    const std::string* text = textValue(value);
    if (text == nullptr) continue;
    if (auto keyword =
            firstKeywordIn(platform::foundation::lowercased(*text), kAttestationKeywords)) {
      MatterLogger::debug("   - Detected attestation error in userInfo via keyword: " +
                          std::string(*keyword));
      return true;
    }
  }
  // Last resort: "attestation" plus "failed", "error" or "verification", unless the text names the
  // Wi-Fi enable step.
  if (contains(errorLower, "attestation") && !contains(errorLower, "winetworkenable") &&
      !contains(errorLower, "wifi network enable") &&
      (contains(errorLower, "failed") || contains(errorLower, "error") ||
       contains(errorLower, "verification"))) {
    MatterLogger::debug(
        "   - Detected attestation error via generic attestation keyword with validation");
    return true;
  }
  return false;
}

MatterErrorHandler::Classification MatterErrorHandler::classifyCommissioningError(
    const platform::Error& error) const {
  const std::string description = error.localizedDescription();
  const std::string lower = platform::foundation::lowercased(description);
  const platform::ErrorInfo& userInfo = error.userInfo();
  // Code 11 in the commissioner's own domain is an engine time-out; which class it becomes depends
  // on the description.
  const bool timedOutInEngine = error.domain() == kMatterCommissionerDomain && error.code() == 11;

  Classification result;
  const auto errorCode = userInfoText(userInfo, platform::Error::kErrorCodeKey);
  const auto errorDetails = userInfoText(userInfo, kErrorDetailsKey);
  // When userInfo holds both errorCode and errorDetails as text, they are taken verbatim and no
  // other test runs.
  if (errorCode && errorDetails) {
    result = {*errorCode, description, *errorDetails, true};
  } else if (isBLETimeoutError(error, lower)) {
    result = {"BLE_TIMEOUT", "Bluetooth connection timeout during commissioning",
              std::string(kBluetoothTimeoutText), true};
  } else if (detectAttestationError(error, lower, userInfo, description)) {
    result = {"ATTESTATION_FAILED", "Device attestation failed",
              attestationFailureDetails(description), false};
  } else if (detectDeviceNOCIssuanceError(error, description, userInfo)) {
    // The hub's own words are the most useful message here, so this one is never blanked.
    std::string message = deviceNOCServerMessage(error).value_or(description);
    std::string details = deviceNOCIssuanceDetails(message);
    return {"DEVICE_NOC_ISSUANCE_FAILED", std::move(message), std::move(details), true};
  } else if (detectWiFiNetworkError(error, description, lower, userInfo)) {
    result = {"WIFI_NETWORK_ENABLE_FAILED",
              "Device failed to connect to Wi-Fi network during commissioning",
              generateWiFiNetworkErrorDetails(description), true};
  } else if (timedOutInEngine && (contains(description, "No commissionable device") ||
                                  contains(description, "device not found"))) {
    // Only an engine time-out that mentions no device found is a discovery time-out; other engine
    // time-outs fall to COMMISSIONING_TIMEOUT.
    result = {"DISCOVERY_TIMEOUT", "No commissionable device found",
              std::string(kDiscoveryTroubleshootingHint), true};
  } else if (timedOutInEngine) {
    result = {"COMMISSIONING_TIMEOUT", description,
              errorDetails.value_or(std::string(kTimeoutText)), true};
  } else if (contains(description, "timed out")) {
    // Reached for "timed out" in the raw description in any domain; the match is case-sensitive,
    // so "Timed out" falls through.
    result = {"DISCOVERY_TIMEOUT", "No commissionable device found",
              std::string(kDiscoveryTroubleshootingHint), true};
  } else if (error.domain() == kMatterErrorDomain && error.code() == 108) {
    // Codes 108 and 15 are recognised only in MTRErrorDomain and keep the description as message,
    // with no details.
    result = {"BLE_CONNECTION_FAILED", description, std::nullopt, true};
  } else if (error.domain() == kMatterErrorDomain && error.code() == 15) {
    result = {"DNS_SD_ACCESS_DENIED", description, std::nullopt, false};
  } else {
    result = {"COMMISSIONING_FAILED", description, std::nullopt, true};
  }
  // A description that already names the class would only repeat it.
  if (result.message.empty() || contains(result.message, result.code)) result.message.clear();
  // Example: a COMMISSIONING_FAILED whose description contains "COMMISSIONING_FAILED" comes back
  // with an empty message.
  return result;
}

void MatterErrorHandler::logNSErrorDeep(const platform::Error& error,
                                        std::string_view prefix) const {
  const std::string head(prefix);
  // Nested errors are logged with this indent as their prefix, so each level adds two spaces:
  // "[COMMISSIONING]", then "[COMMISSIONING]  "; with an empty prefix no level is indented at all.
  const std::string indent = prefix.empty() ? std::string() : head + "  ";
  MatterLogger::error(head + "❌ NSError domain=" + error.domain() + " code=" +
                      std::to_string(error.code()) + " (0x" + upperHex(error.code()) + ")");
  MatterLogger::error(indent + "localizedDescription: " + error.localizedDescription());
  MatterLogger::error(
      indent + "localizedFailureReason: " + error.stringValue(kFailureReasonKey).value_or("nil"));
  MatterLogger::error(indent + "localizedRecoverySuggestion: " +
                      error.stringValue(kRecoverySuggestionKey).value_or("nil"));

  for (const auto& [key, value] : error.userInfo()) {
    const std::string entry = indent + "userInfo[" + key + "] = ";
    if (const platform::Error* nested = errorValue(value)) {
      MatterLogger::error(entry + "NSError (nested):");
      // Recurses once per nesting level found in userInfo, so the depth follows the error chain.
      logNSErrorDeep(*nested, indent);
    } else if (const std::string* text = textValue(value)) {
      MatterLogger::error(entry + "String: " + *text);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      MatterLogger::error(entry + "NSNumber: " + std::to_string(*integer));
    } else if (const auto* real = std::get_if<double>(&value)) {
      MatterLogger::error(entry + "NSNumber: " + decimal(*real));
    } else if (const auto* flag = std::get_if<bool>(&value)) {
      // The platform keeps booleans as numbers, which describe themselves as 1 and 0.
      MatterLogger::error(entry + "NSNumber: " + (*flag ? "1" : "0"));
    } else if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) {
      MatterLogger::error(entry + "Data: " + std::to_string(bytes->size()) + " bytes");
      // Data of up to 64 bytes is also printed as space-separated hex pairs; longer data shows
      // only its size.
      if (bytes->size() <= 64) {
        std::string hex;
        for (const std::string& pair : hexByteStrings(*bytes)) {
          if (!hex.empty()) hex += ' ';
          hex += pair;
        }
        MatterLogger::error(indent + "  hex: " + hex);
      }
    }
  }
}

void MatterErrorHandler::logCommissioningStep(std::string_view step, std::string_view status,
                                              const platform::Error* error) const {
  // The timestamp is seconds since the Unix epoch, written by decimal() with its fractional part.
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const double seconds = std::chrono::duration<double>(sinceEpoch).count();
  MatterLogger::info("[COMMISSIONING] Step=" + std::string(step) +
                     " Status=" + std::string(status) + " Timestamp=" + decimal(seconds));
  // A failing step logs a one-line summary and then the full error tree under the
  // "[COMMISSIONING]" prefix.
  if (error != nullptr) {
    MatterLogger::error("[COMMISSIONING] Step=" + std::string(step) +
                        " FAIL err=" + error->localizedDescription());
    logNSErrorDeep(*error, "[COMMISSIONING]");
  }
}

}  // namespace corvana
