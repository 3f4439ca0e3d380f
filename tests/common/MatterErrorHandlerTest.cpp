/*
 * Checks how MatterErrorHandler turns a commissioning Error into a code, a user message, optional
 * details and a retriable flag, and how it writes errors and commissioning steps to the log. The
 * table test feeds each Case through classifyCommissioningError and compares all four fields.
 * Details are compared through a matcher, because many of the texts are long. The constants below
 * hold the heads, tails and whole texts those matchers need. Further tests call the attestation
 * check and the static text helpers directly, and capture log output with a CaptureSink to compare
 * whole lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/MatterErrorHandler.h"
#include "platform/foundation/Error.h"
#include "platform/log/testing/CaptureSink.h"
#include "tests/commissioning/LogLines.h"

namespace corvana {
namespace {

using platform::Error;
using platform::ErrorInfo;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Builds an Error from a description plus any extra user-info entries in more. The deep-log lines
// expect such an error to also report the description under NSLocalizedDescription in its user
// info.
Error described(std::string domain, std::int64_t code, std::string description,
                ErrorInfo more = {}) {
  return Error::withDescription(std::move(domain), code, std::move(description), std::move(more));
}

// Cases compare only this opening of the Bluetooth time-out details, plus at most a closing tail,
// rather than the whole text.
constexpr std::string_view kBluetoothHead =
    "The Bluetooth connection timed out during commissioning.\n\nThis usually happens when:\n";
// The whole discovery hint, expected verbatim by both DISCOVERY_TIMEOUT cases and by
// discoveryTroubleshootingHint.
constexpr std::string_view kDiscoveryHint =
    "Ensure device is powered on and in pairing mode.\n\nTroubleshooting:\n• Check device power "
    "and pairing mode indicator (LED/display)\n• Device should be within Bluetooth range (within "
    "10 meters)\n• Bluetooth must be enabled on this device\n• No other app should be pairing "
    "with the device\n• Try resetting the device to pairing mode if needed";
// Opening of the timeout text, used by COMMISSIONING_TIMEOUT when the error has no errorDetails
// and by timeoutTroubleshootingText.
constexpr std::string_view kTimeoutHead =
    "The device did not respond in time during commissioning.\n\nTroubleshooting:\n";
// Attestation details must start with kAttestationHead and end with kAttestationTail. When no AKID
// is found, kAttestationTailHead follows the sentence about unverified devices, as the AKID test
// checks.
constexpr std::string_view kAttestationHead =
    "Corvana Hub could not verify this device's certificate chain.\n\nThe app trusts every";
constexpr std::string_view kAttestationTail = "There is no way to bypass attestation.";
constexpr std::string_view kAttestationTailHead = "\nLikely causes:\n• The device is not a";
// Issuance details open with this text. Unless the chosen message is Internal error, the cases
// expect a blank line and a Server message line carrying that message to be appended.
constexpr std::string_view kIssuanceText =
    "The hub controller could not issue a device certificate for this device.\n\n"
    "Troubleshooting:\n• Ensure the hub controller is online and reachable\n• Check hub and app "
    "logs for the exact error (e.g. Invalid NOCSRElements TLV)\n• Retry commissioning; if it "
    "persists, the hub or device firmware may need an update";
// Expected in full for networkingStatus 5; other statuses get the generic connection text instead.
constexpr std::string_view kStatus5Text =
    "Authentication failure (status: kAuthFailure).\n\nThe device received credentials but "
    "authentication failed. This usually means:\n• Wi-Fi password is incorrect\n• Network "
    "security settings incompatible with device\n\nSolutions:\n• Verify Wi-Fi password is "
    "correct\n• Check network security type (WPA2/WPA3)\n• Try commissioning again with correct "
    "password";
// Sits right after the status part of the generic connection text. With status 7 the details begin
// with Network connection failed (status: 7) followed by this piece; with no usable status they
// begin with Network connection failed followed by it.
constexpr std::string_view kConnectionTailHead =
    ".\n\nThe device received Wi-Fi credentials but could not establish the connection.\n\n";

using DetailsMatcher = ::testing::Matcher<const std::optional<std::string>&>;

// One case of the classifier: the error, then what each field must be.
struct Case {
  std::string_view name;
  Error error;
  std::string code;
  std::string message;
  // A matcher rather than a string, so a case can demand no details, an exact text, or just a head
  // and a tail.
  DetailsMatcher details;
  bool retriable;
};

// Passes only when details are present and equal text.
DetailsMatcher exactly(std::string_view text) {
  return ::testing::Optional(::testing::Eq(std::string(text)));
}
// Passes when details are present, start with head and end with tail. An empty tail accepts any
// ending, so between(head, "") checks the head alone.
DetailsMatcher between(std::string_view head, std::string_view tail) {
  return ::testing::Optional(
      ::testing::AllOf(StartsWith(std::string(head)), EndsWith(std::string(tail))));
}
// Passes only when no details were produced at all.
const DetailsMatcher kNoDetails = ::testing::Eq(std::nullopt);

// Cases run in rule order, and several contain a later rule's keyword so that the earlier rule
// must still win. For example, 'No commissionable device found' in the engine domain with code 11
// is expected as BLE_TIMEOUT, while rule 6 gives DISCOVERY_TIMEOUT to 'Matter device not found'.
// Likewise 'unable' and 'WiFiNetworkEnable' contain the letters ble and land in rule 2 ahead of
// attestation and Wi-Fi.
TEST(MatterErrorHandlerTest, ClassifiesByTheFirstMatchingRule) {
  // Rule 1 needs both errorCode and errorDetails, and its message is blanked when the description
  // contains the code; the default-rule case with COMMISSIONING_FAILED in its description expects
  // the same. Rule 4 prefers the description of the error under kUnderlyingErrorKey, but keeps the
  // outer one when that says only Internal error or is absent. An issuer error under another key
  // only triggers the rule. Rule 5 reads networkingStatus in any letter case, and a number too big
  // to parse counts as no status.
  const Case cases[] = {
      // Rule 1: the engine's own coded errors keep their code.
      {"coded error with details",
       described("X", 7, "Timeout while provisioning",
                 {{"errorCode", "WIFI_PROVISION_ERROR"}, {"errorDetails", "Check the SSID"}}),
       "WIFI_PROVISION_ERROR", "Timeout while provisioning", exactly("Check the SSID"), true},
      {"coded error whose description names its code",
       described("X", 7, "WIFI_PROVISION_ERROR: bad SSID",
                 {{"errorCode", "WIFI_PROVISION_ERROR"}, {"errorDetails", "d"}}),
       "WIFI_PROVISION_ERROR", "", exactly("d"), true},
      {"code without details is not rule 1",
       described("X", 7, "Something odd", {{"errorCode", "WIFI_PROVISION_ERROR"}}),
       "COMMISSIONING_FAILED", "Something odd", kNoDetails, true},
      {"empty code never blanks the message",
       described("X", 7, "Something odd", {{"errorCode", ""}, {"errorDetails", "d"}}), "",
       "Something odd", exactly("d"), true},
      // Rule 2: Bluetooth time-out, before everything that follows.
      {"timeout in any case", described("X", 1, "GATT TimeOut"), "BLE_TIMEOUT",
       "Bluetooth connection timeout during commissioning",
       between(std::string(kBluetoothHead), std::string("throughout the process.")), true},
      {"code 50", described("Other", 50, "x"), "BLE_TIMEOUT",
       "Bluetooth connection timeout during commissioning", between(kBluetoothHead, ""), true},
      {"code 3", described("Other", 3, "x"), "BLE_TIMEOUT",
       "Bluetooth connection timeout during commissioning", between(kBluetoothHead, ""), true},
      {"enable holds ble", described("MTRErrorDomain", 172, "WiFiNetworkEnable failed"),
       "BLE_TIMEOUT", "Bluetooth connection timeout during commissioning",
       between(kBluetoothHead, ""), true},
      {"unable holds ble", described("X", 1, "PAA was unable to be found"), "BLE_TIMEOUT",
       "Bluetooth connection timeout during commissioning", between(kBluetoothHead, ""), true},
      {"commissionable holds ble",
       described("MatterCommissioner", 11, "No commissionable device found"), "BLE_TIMEOUT",
       "Bluetooth connection timeout during commissioning", between(kBluetoothHead, ""), true},
      // Rule 3: attestation.
      {"PAA keyword", described("X", 1, "PAA not found in DCL"), "ATTESTATION_FAILED",
       "Device attestation failed", between(kAttestationHead, kAttestationTail), false},
      {"code 74", described("Other", 74, "x"), "ATTESTATION_FAILED", "Device attestation failed",
       between(kAttestationHead, kAttestationTail), false},
      {"framework code 1 with a numeric errorCode 32",
       described("MTRErrorDomain", 1, "General error", {{"errorCode", std::int64_t{32}}}),
       "ATTESTATION_FAILED", "Device attestation failed",
       between(kAttestationHead, kAttestationTail), false},
      {"keyword in user info",
       described("X", 1, "Step failed", {{"reason", "Failed device attestation"}}),
       "ATTESTATION_FAILED", "Device attestation failed",
       between(kAttestationHead, kAttestationTail), false},
      {"generic attestation words", described("X", 1, "Attestation check failed"),
       "ATTESTATION_FAILED", "Device attestation failed",
       between(kAttestationHead, kAttestationTail), false},
      // Rule 4: the hub's certificate issuance.
      {"issuer domain with the hub's words",
       described("DeviceNOCIssuer", 2, "Device NOC request failed",
                 {{Error::kUnderlyingErrorKey,
                   platform::nested(described("Hub", 400, "Invalid NOCSRElements TLV"))}}),
       "DEVICE_NOC_ISSUANCE_FAILED", "Invalid NOCSRElements TLV",
       exactly(std::string(kIssuanceText) + "\n\nServer message: Invalid NOCSRElements TLV"), true},
      {"hub says only Internal error",
       described("DeviceNOCIssuer", 2, "Hub refused the request",
                 {{Error::kUnderlyingErrorKey,
                   platform::nested(described("Hub", 500, "Internal error"))}}),
       "DEVICE_NOC_ISSUANCE_FAILED", "Hub refused the request",
       exactly(std::string(kIssuanceText) + "\n\nServer message: Hub refused the request"), true},
      {"nothing but Internal error",
       described("DeviceNOCIssuer", 2, "Internal error",
                 {{Error::kUnderlyingErrorKey,
                   platform::nested(described("Hub", 500, "Internal error"))}}),
       "DEVICE_NOC_ISSUANCE_FAILED", "Internal error", exactly(kIssuanceText), true},
      {"issuance named in the description",
       described("MTRErrorDomain", 1, "Failed to issue device NOC"), "DEVICE_NOC_ISSUANCE_FAILED",
       "Failed to issue device NOC",
       exactly(std::string(kIssuanceText) + "\n\nServer message: Failed to issue device NOC"),
       true},
      {"issuer error nested under another key",
       described("MTRErrorDomain", 1, "Step failed",
                 {{"cause", platform::nested(described("DeviceNOCIssuer", 1, "x"))}}),
       "DEVICE_NOC_ISSUANCE_FAILED", "Step failed",
       exactly(std::string(kIssuanceText) + "\n\nServer message: Step failed"), true},
      // Rule 5: Wi-Fi network enable.
      {"status 5", described("MTRErrorDomain", 1, "Failed with networkingStatus=5"),
       "WIFI_NETWORK_ENABLE_FAILED",
       "Device failed to connect to Wi-Fi network during commissioning", exactly(kStatus5Text),
       true},
      {"status 7", described("MTRErrorDomain", 1, "Failed with networkingStatus: 7"),
       "WIFI_NETWORK_ENABLE_FAILED",
       "Device failed to connect to Wi-Fi network during commissioning",
       between(
           std::string("Network connection failed (status: 7)") + std::string(kConnectionTailHead),
           std::string("documentation for Wi-Fi requirements")),
       true},
      {"status in any letter case", described("X", 1, "networkingStatus / NETWORKINGSTATUS=12"),
       "WIFI_NETWORK_ENABLE_FAILED",
       "Device failed to connect to Wi-Fi network during commissioning",
       between(std::string("The device received Wi-Fi credentials but could not establish the "
                           "connection (status: kConnectionFailed)."),
               std::string("Compare with Apple Home behavior on same device")),
       true},
      {"ConnectNetwork without a status", described("X", 1, "ConnectNetwork failed"),
       "WIFI_NETWORK_ENABLE_FAILED",
       "Device failed to connect to Wi-Fi network during commissioning",
       between(std::string("Network connection failed") + std::string(kConnectionTailHead),
               std::string()),
       true},
      {"huge status counts as none", described("X", 1, "networkingStatus=99999999999999999999"),
       "WIFI_NETWORK_ENABLE_FAILED",
       "Device failed to connect to Wi-Fi network during commissioning",
       between(std::string("Network connection failed") + std::string(kConnectionTailHead),
               std::string()),
       true},
      {"keyword in user info", described("X", 1, "Step failed", {{"step", "Wifi Provisioning"}}),
       "WIFI_NETWORK_ENABLE_FAILED",
       "Device failed to connect to Wi-Fi network during commissioning",
       between(std::string("Network connection failed."), std::string()), true},
      {"code 172", described("MTRErrorDomain", 172, "Step failed"), "WIFI_NETWORK_ENABLE_FAILED",
       "Device failed to connect to Wi-Fi network during commissioning",
       between(std::string("Network connection failed."), std::string()), true},
      {"code 172 naming a PAA", described("MTRErrorDomain", 172, "PAA step failed"),
       "COMMISSIONING_FAILED", "PAA step failed", kNoDetails, true},
      // Rules 6 and 7: the engine's watchdog.
      {"engine time-out, device not found",
       described("MatterCommissioner", 11, "Matter device not found"), "DISCOVERY_TIMEOUT",
       "No commissionable device found", exactly(kDiscoveryHint), true},
      {"engine time-out with details",
       described("MatterCommissioner", 11, "Commissioning did not finish",
                 {{"errorDetails", "Keep the device near"}}),
       "COMMISSIONING_TIMEOUT", "Commissioning did not finish", exactly("Keep the device near"),
       true},
      {"engine time-out without details",
       described("MatterCommissioner", 11, "Commissioning did not finish"), "COMMISSIONING_TIMEOUT",
       "Commissioning did not finish",
       between(std::string(kTimeoutHead), std::string("commissioning again")), true},
      // Rules 8 to 11.
      {"timed out", described("X", 1, "Operation timed out"), "DISCOVERY_TIMEOUT",
       "No commissionable device found", exactly(kDiscoveryHint), true},
      {"framework 108", described("MTRErrorDomain", 108, "Pairing failed"), "BLE_CONNECTION_FAILED",
       "Pairing failed", kNoDetails, true},
      {"framework 15", described("MTRErrorDomain", 15, "DNS-SD access denied"),
       "DNS_SD_ACCESS_DENIED", "DNS-SD access denied", kNoDetails, false},
      {"108 of another domain", described("Other", 108, "Pairing failed"), "COMMISSIONING_FAILED",
       "Pairing failed", kNoDetails, true},
      {"anything else", described("X", 1, "Something odd"), "COMMISSIONING_FAILED", "Something odd",
       kNoDetails, true},
      {"description naming the class", described("X", 1, "COMMISSIONING_FAILED at step 4"),
       "COMMISSIONING_FAILED", "", kNoDetails, true},
      {"empty description", described("X", 1, ""), "COMMISSIONING_FAILED", "", kNoDetails, true},
      {"empty description, issuance falls back to the hub's words",
       described(
           "DeviceNOCIssuer", 1, "",
           {{Error::kUnderlyingErrorKey, platform::nested(described("Hub", 400, "Bad CSR"))}}),
       "DEVICE_NOC_ISSUANCE_FAILED", "Bad CSR",
       exactly(std::string(kIssuanceText) + "\n\nServer message: Bad CSR"), true},
  };

  const MatterErrorHandler handler;
  for (const Case& c : cases) {
    // The loop reports every case under one test, so the trace names the case in any failure
    // below.
    SCOPED_TRACE(c.name);
    const auto result = handler.classifyCommissioningError(c.error);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.retriable, c.retriable);
    // The Optional-based matchers report a missing value as a mismatch, so a case expecting
    // details still fails cleanly when none come back.
    EXPECT_THAT(result.details, c.details);
  }
}

// The AKID is taken after its marker with the run of spaces dropped and stops at the comma. It
// goes on its own line between the attestation explanation and Likely causes.
TEST(MatterErrorHandlerTest, AttestationDetailsCarryThePaiKeyIdentifier) {
  const MatterErrorHandler handler;
  const auto withAkid = handler.classifyCommissioningError(
      described("X", 1, "Failed device attestation; PAI's AKID:  0A:1b:FF, giving up"));
  ASSERT_TRUE(withAkid.details.has_value());
  EXPECT_THAT(*withAkid.details, HasSubstr(".\n\nPAI's AKID: 0A:1b:FF\nLikely causes:\n"));

  // Without an AKID, the sentence ending with connecting an unverified device. is followed
  // directly by kAttestationTailHead.
  const auto without = handler.classifyCommissioningError(described("X", 1, "PAA not found"));
  ASSERT_TRUE(without.details.has_value());
  EXPECT_THAT(*without.details,
              HasSubstr("connecting an unverified device." + std::string(kAttestationTailHead)));
}

// Both text arguments are x, so no keyword can match and only the numeric errorCode decides. A
// value of 74 stored as a double is accepted, while 75 stored as an integer is not.
TEST(MatterErrorHandlerTest, AttestationTestIsOfferedOnItsOwn) {
  const MatterErrorHandler handler;
  const Error refused = described("MTRErrorDomain", 1, "x", {{"errorCode", 74.0}});
  EXPECT_TRUE(handler.detectAttestationError(refused, "x", refused.userInfo(), "x"));
  const Error other = described("MTRErrorDomain", 1, "x", {{"errorCode", std::int64_t{75}}});
  EXPECT_FALSE(handler.detectAttestationError(other, "x", other.userInfo(), "x"));
}

TEST(MatterErrorHandlerTest, NetworkConnectionMessageNamesTheStatusWhenGiven) {
  EXPECT_THAT(MatterErrorHandler::networkConnectionFailedMessage(std::nullopt),
              StartsWith("Network connection failed.\n\nThe device received Wi-Fi credentials"));
  // The static helper prints the number as given. By contrast, the classifier case with status 12
  // expects a named status, kConnectionFailed, in its text.
  EXPECT_THAT(MatterErrorHandler::networkConnectionFailedMessage(12),
              StartsWith("Network connection failed (status: 12).\n\n"));
  EXPECT_EQ(MatterErrorHandler::discoveryTroubleshootingHint(), kDiscoveryHint);
  EXPECT_THAT(std::string(MatterErrorHandler::timeoutTroubleshootingText()),
              StartsWith(std::string(kTimeoutHead)));
}

// The header shows the code in decimal and in hex: 172 gives 0xAC, and -999 gives 0x-3E7, a minus
// sign before the hex magnitude. The three localized fields follow, each nil when unset.
TEST(MatterErrorHandlerTest, DeepLogWritesEveryEntryAndHexOnlyForShortData) {
  platform::log::testing::CaptureSink log;
  const Error inner = described("Hub", -999, "Bad CSR");
  const Error error = described("MTRErrorDomain", 172, "Step failed",
                                {{"NSUnderlyingError", platform::nested(inner)},
                                 {"count", std::int64_t{3}},
                                 {"flag", true},
                                 {"long", std::vector<std::uint8_t>(65, 0xAB)},
                                 {"short", std::vector<std::uint8_t>{0x00, 0x0F, 0xF0}}});

  // A temporary handler is enough here. Every expected line starts with the prefix [T], placed
  // before any indentation.
  MatterErrorHandler().logNSErrorDeep(error, "[T]");

  // One line per user-info entry follows, in the keys' byte order with capitals before lower case.
  // The nested error is logged in full, two spaces deeper. Numbers and bools print as NSNumber,
  // with true as 1. Data prints its length, and a hex dump appears only for the 3-byte entry, not
  // the 65-byte one.
  EXPECT_THAT(
      testing::loggedLines(log),
      ElementsAre("[T]❌ NSError domain=MTRErrorDomain code=172 (0xAC)",
                  "[T]  localizedDescription: Step failed", "[T]  localizedFailureReason: nil",
                  "[T]  localizedRecoverySuggestion: nil",
                  "[T]  userInfo[NSLocalizedDescription] = String: Step failed",
                  "[T]  userInfo[NSUnderlyingError] = NSError (nested):",
                  "[T]  ❌ NSError domain=Hub code=-999 (0x-3E7)",
                  "[T]    localizedDescription: Bad CSR", "[T]    localizedFailureReason: nil",
                  "[T]    localizedRecoverySuggestion: nil",
                  "[T]    userInfo[NSLocalizedDescription] = String: Bad CSR",
                  "[T]  userInfo[count] = NSNumber: 3", "[T]  userInfo[flag] = NSNumber: 1",
                  "[T]  userInfo[long] = Data: 65 bytes", "[T]  userInfo[short] = Data: 3 bytes",
                  "[T]    hex: 00 0f f0"));
}

// Together with the 65-byte entry above, this pins the cut-off: 64 bytes are still dumped in hex.
TEST(MatterErrorHandlerTest, DeepLogShowsSixtyFourBytesInHex) {
  platform::log::testing::CaptureSink log;
  MatterErrorHandler().logNSErrorDeep(
      Error("X", 1, {{"data", std::vector<std::uint8_t>(64, 0x01)}}));
  const auto lines = testing::loggedLines(log);
  ASSERT_FALSE(lines.empty());
  // Each of the 64 bytes takes two hex digits and a space, less the trailing space: 64 × 3 − 1 =
  // 191 characters after the label.
  EXPECT_EQ(lines.back().size(), std::string("  hex: ").size() + 64 * 3 - 1);
  // Logged without a prefix, lines start directly with the header.
  EXPECT_THAT(lines.front(), "❌ NSError domain=X code=1 (0x1)");
}

// A step line carries the step name, the status and a decimal timestamp. A failed step with an
// error adds an err= line with the description, then the deep log under the [COMMISSIONING]
// prefix.
TEST(MatterErrorHandlerTest, StepLogHasTheTimeAndTheErrorInDepth) {
  platform::log::testing::CaptureSink log;
  const MatterErrorHandler handler;
  handler.logCommissioningStep("PASE_Establishment", "SUCCESS");
  const Error error = described("X", 1, "Bad passcode");
  handler.logCommissioningStep("CommissioningComplete", "FAIL", &error);

  const auto lines = testing::loggedLines(log);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_THAT(lines[0], MatchesRegex("\\[COMMISSIONING\\] Step=PASE_Establishment "
                                     "Status=SUCCESS Timestamp=[0-9]+(\\.[0-9]+)?"));
  EXPECT_THAT(lines[1], StartsWith("[COMMISSIONING] Step=CommissioningComplete Status=FAIL "));
  EXPECT_EQ(lines[2], "[COMMISSIONING] Step=CommissioningComplete FAIL err=Bad passcode");
  EXPECT_EQ(lines[3], "[COMMISSIONING]❌ NSError domain=X code=1 (0x1)");
  EXPECT_THAT(lines, Contains("[COMMISSIONING]  localizedDescription: Bad passcode"));
  // The error has no data entries, so no hex line may appear anywhere.
  EXPECT_THAT(lines, Not(Contains(HasSubstr("hex:"))));
}

}  // namespace
}  // namespace corvana
