/*
 * Tests the standard-commissioning flow against simulated platform pieces. It covers the raw
 * error-code strings and their parsing, how standardError turns any error into a coded one, and
 * how deep an attestation failure is searched for. It also drives performRequest through scripted
 * setup screens on a deterministic executor. The PerformRequestTest fixture owns the executor, an
 * in-memory DNS-SD network, a temporary home for the App Group, a log capture and a simulated
 * Matter world with one untrusted accessory, so each test starts from its own state. Results are
 * read after virtual time has advanced, and captured log lines show the order in which the flow's
 * steps ran.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/appgroup/testing/ScopedAppGroupAvailability.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dnssd/testing/InMemoryDnssd.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "platform/mattersupport/testing/ScopedSetupScreensScript.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "setupflow/MatterStandardCommissioning.h"
#include "tests/commissioning/LogLines.h"
#include "tests/platform/appgroup/TemporaryHome.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using platform::Error;
using platform::mattersupport::SetupScreensScript;
using platform::mattersupport::testing::ScopedSetupScreensScript;
using Outcome = SetupScreensScript::Outcome;

TEST(MatterStandardCommissioningErrorCodeTest, RawValuesAreExact) {
  // Each pair is checked both ways, so renaming a raw string fails both the forward and the
  // reverse lookup.
  const std::pair<MatterStandardCommissioningErrorCode, const char*> cases[] = {
      {MatterStandardCommissioningErrorCode::payloadUnavailable,
       "IOS_STANDARD_PAYLOAD_UNAVAILABLE"},
      {MatterStandardCommissioningErrorCode::sessionFailed,
       "IOS_STANDARD_COMMISSIONING_SESSION_FAILED"},
      {MatterStandardCommissioningErrorCode::threadNetworkStoreFailed,
       "IOS_THREAD_NETWORK_STORE_FAILED"},
      {MatterStandardCommissioningErrorCode::attestationFailed, "IOS_STANDARD_ATTESTATION_FAILED"}};
  for (const auto& [code, raw] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(rawValue(code), raw);
    EXPECT_EQ(standardCommissioningErrorCodeFromRawValue(raw), code);
  }
  // Strings outside the listed raw values, here in lower case or with a trailing space, parse to
  // nullopt rather than to a near match.
  EXPECT_EQ(standardCommissioningErrorCodeFromRawValue("ios_standard_cancelled"), std::nullopt);
  EXPECT_EQ(standardCommissioningErrorCodeFromRawValue("IOS_STANDARD_CANCELLED "), std::nullopt);
}

TEST(MatterStandardCommissioningTest, StandardErrorKeepsCodedErrorsAndClassifiesTheRest) {
  struct Case {
    const char* name;
    Error error;
    const char* errorCode;
    const char* message;
  };
  // The cases run from most to least specific. An error that already carries kErrorCodeKey keeps
  // its code. A cancellation, recognised by domain and code or by the word in its description in
  // any case, becomes IOS_STANDARD_CANCELLED. Anything else becomes the session-failed code. In
  // every case the description passes through unchanged.
  const Case cases[] = {
      {"coded",
       Error::withDescription("MatterAppGroupHandoff", 1, "no suite",
                              {{Error::kErrorCodeKey, std::string("IOS_X")}}),
       "IOS_X", "no suite"},
      {"URL cancellation", Error::withDescription("NSURLErrorDomain", -999, "stopped"),
       "IOS_STANDARD_CANCELLED", "stopped"},
      {"cancel in capitals", Error::withDescription("Other", 3, "Flow CANCELLED by system"),
       "IOS_STANDARD_CANCELLED", "Flow CANCELLED by system"},
      {"anything else", Error::withDescription("FileErrorDomain", 512, "disk full"),
       "IOS_STANDARD_COMMISSIONING_SESSION_FAILED", "disk full"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error mapped = MatterStandardCommissioning::standardError(c.error);
    EXPECT_EQ(mapped.errorCode(), c.errorCode);
    EXPECT_EQ(mapped.localizedDescription(), c.message);
  }
}

// An attestation failure under `wrappers` plain errors.
Error nestedAttestation(int wrappers) {
  // The innermost error holds an integer code under kErrorCodeKey, and each pass of the loop nests
  // the previous error under kUnderlyingErrorKey, so wrappers=5 leaves it five links deep.
  Error error = Error::withDescription("MTRErrorDomain", 1, "verify failed",
                                       {{Error::kErrorCodeKey, std::int64_t{74}}});
  for (int i = 0; i < wrappers; ++i) {
    error = Error::withDescription("Wrapper", 3, "step failed",
                                   {{Error::kUnderlyingErrorKey, platform::nested(error)}});
  }
  return error;
}

TEST(MatterStandardCommissioningTest, AttestationIsFoundUpToTheFifthUnderlyingError) {
  platform::log::testing::CaptureSink log;
  // Zero and five wrappers are found but six are not, which pins the search at the error itself
  // plus five underlying ones.
  EXPECT_TRUE(MatterStandardCommissioning::isAttestationFailure(nestedAttestation(0)));
  EXPECT_TRUE(MatterStandardCommissioning::isAttestationFailure(nestedAttestation(5)));
  EXPECT_FALSE(MatterStandardCommissioning::isAttestationFailure(nestedAttestation(6)));
  // Vendor and product IDs are printed as four-digit upper-case hex ahead of the text.
  EXPECT_EQ(MatterStandardCommissioning::attestationFailureMessage(0xFFF1, 0x8001, "bad chain"),
            "vendorId=0xFFF1 productId=0x8001; bad chain");
  // Without a product ID the whole prefix is dropped, even though a vendor ID is given.
  EXPECT_EQ(MatterStandardCommissioning::attestationFailureMessage(0x00AB, std::nullopt, "x"), "x");
}

class PerformRequestTest : public ::testing::Test {
 protected:
  // Runs the flow as "startWithStandardCommissioning" does until it completes or a virtual
  // minute has passed; `duringFlow` runs once the flow has cleared the App Group, before the
  // screens come up.
  std::optional<std::optional<Error>> run(
      std::optional<std::string> hint, std::optional<CommissioningOptions> options,
      const std::function<void()>& duringFlow = [] {}) {
    // The result sits behind a shared_ptr so the completion can write it whenever it fires. The
    // outer optional stays empty if the flow has not finished within the virtual minute, and the
    // inner one is empty on success.
    auto outcome = std::make_shared<std::optional<std::optional<Error>>>();
    MatterStandardCommissioning::performRequest(
        std::move(hint), std::move(options), [outcome](std::optional<Error> error) {
          // Failures go through standardError here, so tests compare final codes rather than raw
          // errors.
          if (error) error = MatterStandardCommissioning::standardError(*error);
          outcome->emplace(std::move(error));
        });
    duringFlow();
    // Sixty virtual seconds; a flow still waiting after that leaves the outer optional empty.
    executor_.advance(60);
    return *outcome;
  }
  std::vector<std::string> lines() const { return testing::loggedLines(log_); }

  platform::dispatch::DeterministicExecutor executor_;
  platform::dnssd::testing::InMemoryDnssd network_;  // the border-router browse's network
  testing::TemporaryHome home_;
  platform::log::testing::CaptureSink log_;
  // The one accessory is untrusted for attestation, and its vendor and product IDs match the hint
  // built in the screens test. A completed flow therefore ends in an attestation failure whose
  // message prints those IDs.
  platform::matter::ScopedMatterWorld world_{[] {
    platform::matter::sim::DeviceConfig light;
    light.name = "Porch light";
    light.attestationTrusted = false;
    light.vendorID = 0xFFF1;
    light.productID = 0x8001;
    platform::matter::sim::WorldConfig config;
    config.devices = {light};
    return config;
  }()};
};

TEST_F(PerformRequestTest, ScreensFailuresMapByTheirRulesInOrder) {
  struct Case {
    const char* name;
    Outcome outcome;
    std::optional<std::pair<std::string, std::string>> recorded;
    const char* errorCode;
    const char* message;
  };
  // The cases show the order of the rules. A recorded error with a known code wins over the
  // screens' outcome. An unknown recorded code is ignored and the outcome decides. userCancel maps
  // to the cancelled code, deviceNotFound to flow-interrupted, and complete, with this world's
  // untrusted accessory, to an attestation failure.
  const Case cases[] = {
      {"recorded error wins over cancel", Outcome::userCancel,
       std::pair{std::string("IOS_THREAD_HANDOFF_INVALID"), std::string("Hub not visible")},
       "IOS_THREAD_HANDOFF_INVALID", "Hub not visible"},
      {"unknown recorded code ignored", Outcome::userCancel,
       std::pair{std::string("IOS_SOMETHING_ELSE"), std::string("ignored")},
       "IOS_STANDARD_CANCELLED", "The operation was cancelled by the user."},
      {"cancel", Outcome::userCancel, std::nullopt, "IOS_STANDARD_CANCELLED",
       "The operation was cancelled by the user."},
      {"flow interrupted", Outcome::deviceNotFound, std::nullopt, "IOS_STANDARD_FLOW_INTERRUPTED",
       "No matching accessory was found."},
      {"attestation after a hint", Outcome::complete, std::nullopt,
       "IOS_STANDARD_ATTESTATION_FAILED",
       "vendorId=0xFFF1 productId=0x8001; Accessory setup could not be completed."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupScreensScript script;
    script.outcome = c.outcome;
    ScopedSetupScreensScript scripted(script);
    // The hint carries the same vendor and product IDs that the attestation message prints.
    platform::matter::SetupPayload hint(20202021, 3840);
    hint.setVendorID(0xFFF1);
    hint.setProductID(0x8001);
    // The error is recorded while the flow runs, after it has cleared the App Group, so that
    // clearing does not erase it.
    auto outcome = run(*hint.qrCodeString(), std::nullopt, [&] {
      if (c.recorded)
        MatterAppGroupHandoff::storeStandardError(c.recorded->first, c.recorded->second);
    });
    ASSERT_TRUE(outcome.has_value() && outcome->has_value());
    // Every screens failure arrives in the MatterStandardCommissioning domain with code 1; only
    // the string code and description differ.
    EXPECT_THAT(**outcome, testing::HasError("MatterStandardCommissioning", 1));
    EXPECT_EQ((*outcome)->errorCode(), c.errorCode);
    EXPECT_EQ((*outcome)->localizedDescription(), c.message);
  }
  // When the extension-recorded code is used, the log must name it.
  EXPECT_NE(std::find(lines().begin(), lines().end(),
                      "[AppleDeviceSetup] Using extension-recorded failure: "
                      "IOS_THREAD_HANDOFF_INVALID"),
            lines().end());
}

TEST_F(PerformRequestTest, NoSuiteFailsBeforeAnyScreenWithPayloadUnavailable) {
  platform::appgroup::testing::ScopedAppGroupAvailability noSuite(true, false);
  ScopedSetupScreensScript scripted({});
  auto outcome = run(std::nullopt, std::nullopt);
  ASSERT_TRUE(outcome.has_value() && outcome->has_value());
  // With the suite unavailable the flow fails in the MatterAppGroupHandoff domain, before the
  // payload could be handed over.
  EXPECT_THAT(**outcome, testing::HasError("MatterAppGroupHandoff", 1));
  EXPECT_EQ((*outcome)->errorCode(), "IOS_STANDARD_PAYLOAD_UNAVAILABLE");
  // An empty log shows the failure came before the App Group readiness line and before any screen.
  EXPECT_TRUE(lines().empty());
}

// Options for a hub Thread setup with a dataset, a 16-byte border agent ID and an 8-byte extended
// address in hex. No extended PAN ID is given, which the fields line reports as missing.
CommissioningOptions threadOptions() {
  CommissioningOptions options;
  options.threadDataset = "0208dead00beef00cafe";
  options.borderAgentIdHex = "00112233445566778899aabbccddeeff";
  options.extendedAddressHex = "1a2b3c4d5e6f7081";
  return options;
}

TEST_F(PerformRequestTest, ThreadStepPreStoresAndWritesTheHandoffBeforeTheScreens) {
  SetupScreensScript script;
  // The screens never return, so only the steps taken before them are observed.
  script.outcome = Outcome::neverReturns;
  ScopedSetupScreensScript scripted(script);
  // Started through the bridge rather than the fixture's run, with a completion that ignores the
  // result.
  MatterStandardCommissioningBridge::run(std::nullopt, threadOptions(), [](auto) {});
  const std::string fields =
      "[ThreadScan] hub handoff fields datasetPresent=true "
      "borderAgentIdHex=00112233445566778899aabbccddeeff extendedPanIdHex=missing";
  // At 2 virtual seconds only the fields line is out, because the border-router browse on the
  // empty in-memory network is still running. By 2.1 s the browse has ended empty, the pre-store
  // has succeeded, the handoff is written and the App Group readiness line follows, in that order.
  executor_.advance(2.0);
  EXPECT_EQ(lines(), std::vector<std::string>{fields});  // the browse still runs
  executor_.advance(0.1);
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                fields,
                "[ThreadScan] host _meshcop: (empty) — phone did not see any Thread border "
                "router on LAN",
                "[ThreadPreStore] storeCredentials succeeded",
                "Thread handoff stored (dataset redacted, epan=8 bytes, ba=16 bytes)",
                "[AppleDeviceSetup] App Group ready: appGroup=group.com.corvana.hub.matter, "
                "mainAppUserDefaults=true, mainAppContainer=true, "
                "extensionCommissionDeviceInvoked=false, extensionLastPhase=none, "
                "extensionThreadScan=none, hostThreadPreStore=false, "
                "extensionLogTail=none"}));
  // The handoff record remains in the App Group once the screens are up.
  EXPECT_TRUE(MatterAppGroupHandoff::readThreadHandoff().has_value());
}

TEST_F(PerformRequestTest, BlankDatasetSkipsTheThreadStepAndAFileErrorBecomesSessionFailed) {
  ScopedSetupScreensScript scripted({});
  CommissioningOptions blank = threadOptions();
  // A dataset of spaces counts as blank, so no Thread handoff is written and the App Group line is
  // the first one logged.
  blank.threadDataset = "   ";
  SetupScreensScript cancel;
  cancel.outcome = Outcome::userCancel;
  {
    ScopedSetupScreensScript cancelled(cancel);
    auto outcome = run(std::nullopt, blank);
    ASSERT_TRUE(outcome.has_value() && outcome->has_value());
    EXPECT_EQ((*outcome)->errorCode(), "IOS_STANDARD_CANCELLED");
    EXPECT_FALSE(MatterAppGroupHandoff::readThreadHandoff().has_value());
    EXPECT_TRUE(lines().front().starts_with("[AppleDeviceSetup] App Group ready: "));
  }
  // A folder where the hand-off file goes: the write fails with a file error, which has no code.
  auto container = MatterAppGroupHandoff::containerURL();
  ASSERT_TRUE(container.has_value());
  auto outcome = run(std::nullopt, threadOptions(), [&] {
    std::filesystem::create_directories(*container / "matter-thread-handoff.plist" / "x");
  });
  ASSERT_TRUE(outcome.has_value() && outcome->has_value());
  // The write fails with an error that carries no code, so standardError's last rule gives the
  // session-failed code.
  EXPECT_EQ((*outcome)->errorCode(), "IOS_STANDARD_COMMISSIONING_SESSION_FAILED");
}

TEST_F(PerformRequestTest, FinishWithAppGroupPayloadTakesThePayloadAndReadsTheName) {
  std::vector<std::expected<StandardCommissioningResult, Error>> results;
  auto keep = [&](std::expected<StandardCommissioningResult, Error> r) { results.push_back(r); };
  // With nothing stored, the completion receives a flow-interrupted error that names the missing
  // payload.
  MatterStandardCommissioning::finishWithAppGroupPayload(std::nullopt, keep);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0].has_value());
  EXPECT_EQ(results[0].error().errorCode(), "IOS_STANDARD_FLOW_INTERRUPTED");
  EXPECT_EQ(results[0].error().localizedDescription(),
            "Onboarding payload missing from App Group after standard commissioning");

  const auto id = platform::foundation::UUID::random();
  ASSERT_THAT(MatterAppGroupHandoff::storeOnboardingPayload("MT:PAYLOAD", id), testing::IsOk());
  // The name is stored with spaces around it; the result below shows it trimmed.
  MatterAppGroupHandoff::storeStandardDeviceName(" Porch ");
  MatterStandardCommissioning::finishWithAppGroupPayload(std::nullopt, keep);
  ASSERT_TRUE(results[1].has_value());
  EXPECT_EQ(results[1]->onboardingPayload, "MT:PAYLOAD");
  EXPECT_EQ(results[1]->commissioningId, id);
  EXPECT_EQ(results[1]->deviceName, "Porch");
  EXPECT_EQ(MatterAppGroupHandoff::readCommissionPayload(), std::nullopt);  // taken
  EXPECT_EQ(MatterAppGroupHandoff::readStandardDeviceName(), "Porch");      // only read

  // An incoming error reaches the completion with its own domain and code.
  MatterStandardCommissioning::finishWithAppGroupPayload(Error("X", 1), keep);
  EXPECT_THAT(results[2], testing::HasError("X", 1));
}

}  // namespace
}  // namespace corvana
