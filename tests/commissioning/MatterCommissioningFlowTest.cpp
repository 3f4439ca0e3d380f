/*
 * Drives the full commissioning flow against a simulated Matter world on a deterministic executor,
 * whose advance call moves virtual time forward in seconds and runs whatever falls due. The
 * CommissionerOnFabricTest fixture supplies the world, executor, commissioner, controller and
 * Bluetooth manager, along with an event sink that records each event as "stage percent message",
 * outcomes_ holding each reply to a start, and captured log lines. Tests check the order of
 * progress events, the discovery and commissioning watchdogs, the Wi-Fi fallback, early-completion
 * polling and error classification. They also check that late or stale reports never produce a
 * second outcome or answer a later start, using the generation number that identifies each
 * commissioning.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commissioning/MatterCommissioner.h"
#include "commissioning/MatterCommissioningFlow.h"
#include "platform/dispatch/Queue.h"
#include "platform/matter/Errors.h"
#include "platform/matter/sim/World.h"
#include "tests/commissioning/CommissionerOnFabric.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

namespace matter = platform::matter;
namespace sim = platform::matter::sim;
using platform::Error;
using platform::bluetooth::ManagerState;
using platform::dispatch::DeterministicExecutor;
using sim::CommissioningStep;
using ::testing::Contains;
using testing::datasetHex;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::HasError;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::IsOk;
using testing::kPasscode;
using ::testing::Not;
using testing::payloadFor;
using testing::threadDevice;
using testing::wifiDevice;
using testing::wifiOptions;

class MatterCommissioningFlowTest : public testing::CommissionerOnFabricTest {};

// A reachable Wi-Fi device commissions in full: one outcome with no error, nine progress events in
// order, exactly one committed fabric, and a generation that is no longer running. The password is
// logged only as a byte count, and no log line may contain the text "secret".
TEST_F(MatterCommissioningFlowTest, CommissionsAWiFiDevice) {
  auto light = world_.addDevice(wifiDevice());
  const std::uint64_t generation = start(payloadFor(wifiDevice()), wifiOptions());
  executor_.advance(60);

  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0], std::nullopt);
  EXPECT_THAT(sink_->events,
              ElementsAre("ble_connecting 30 Searching for Matter device...",
                          "pase_established 45 Secure connection established…",
                          "attestation 50 Adding device…",
                          "network_provisioning 55 Preparing network credentials...",
                          "network_provisioning 60 Provisioning network credentials...",
                          "commissioning 80 Finishing setup, reading device…",
                          "commissioning 82 Linking device to hub…",
                          "commissioning 85 Retrieving device information...",
                          "completed 100 Device added successfully"));
  EXPECT_EQ(light->committedFabricCount(), 1u);
  EXPECT_FALSE(commissioner_->isRunning(generation));
  EXPECT_THAT(lines(), Contains("   - Password: 6 bytes"));
  for (const std::string& line : lines()) EXPECT_THAT(line, Not(HasSubstr("secret")));
}

// For a Thread device, the 55 event announces Thread credentials instead of network credentials,
// and the dataset is applied and logged with its 43-byte length. The country code comes straight
// from the options.
TEST_F(MatterCommissioningFlowTest, CommissionsAThreadDevice) {
  auto sensor = world_.addDevice(threadDevice());
  start(payloadFor(threadDevice()),
        CommissioningOptions{.countryCode = "CH", .threadDataset = datasetHex()});
  executor_.advance(60);

  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0], std::nullopt);
  EXPECT_THAT(sink_->events,
              ElementsAre("ble_connecting 30 Searching for Matter device...",
                          "pase_established 45 Secure connection established…",
                          "attestation 50 Adding device…",
                          "network_provisioning 55 Preparing Thread credentials…",
                          "network_provisioning 60 Provisioning network credentials...",
                          "commissioning 80 Finishing setup, reading device…",
                          "commissioning 82 Linking device to hub…",
                          "commissioning 85 Retrieving device information...",
                          "completed 100 Device added successfully"));
  EXPECT_EQ(sensor->committedFabricCount(), 1u);
  EXPECT_THAT(lines(), Contains("✅ threadOperationalDataset set (43 bytes)"));
  EXPECT_THAT(lines(), Contains("🌍 Set country code (options): CH"));
}

// Node identifiers above the signed 64-bit range must be stored in nodeIndex as unsigned values,
// in the order commissioned, and a second commissioning after such a node must still append to the
// index.
TEST_F(MatterCommissioningFlowTest, NodeIndexKeepsNodeIdsAboveTheSignedRange) {
  world_.addDevice(wifiDevice());
  world_.addDevice(threadDevice());
  CommissioningOptions light = wifiOptions();
  light.nodeId = 0xFFFFFFEFFFFFFFFF;
  start(payloadFor(wifiDevice()), light);
  executor_.advance(60);
  // The index must go on growing after such a node.
  start(payloadFor(threadDevice()),
        CommissioningOptions{
            .countryCode = "US", .threadDataset = datasetHex(), .nodeId = 0xFFFFFFEFFFFFFFFE});
  executor_.advance(60);

  ASSERT_EQ(outcomes_.size(), 2u);
  EXPECT_EQ(outcomes_[0], std::nullopt);
  EXPECT_EQ(outcomes_[1], std::nullopt);
  using matter::StorageValue;
  // The expected index lists both identifiers in commissioning order, each as an unsigned 64-bit
  // value.
  const StorageValue expected{StorageValue::Array{StorageValue{std::uint64_t{0xFFFFFFEFFFFFFFFF}},
                                                  StorageValue{std::uint64_t{0xFFFFFFEFFFFFFFFE}}}};
  EXPECT_EQ(
      commissioner_->valueForKey(*controller_, "nodeIndex", matter::StorageSecurityLevel::secure,
                                 matter::StorageSharingType::notShared),
      expected);
}

// The country code comes from the options when given, even when empty. Otherwise it comes from the
// region of the LC_ALL locale, so de_CH gives CH, and the C locale has no region, so US is used.
TEST_F(MatterCommissioningFlowTest, CountryCodeFromOptionsElseTheSystemElseUS) {
  struct Case {
    const char* name;
    std::optional<std::string> option;
    const char* locale;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty option kept",
       "",
       "de_CH.UTF-8",
       {"🌍 Using country code from commissioning options: ", "🌍 Set country code (options): "}},
      {"system region",
       std::nullopt,
       "de_CH.UTF-8",
       {"🌍 Retrieved country code from iOS system settings: CH",
        "🌍 Using country code from iOS system settings (fallback): CH",
        "🌍 Set country code (iOS system settings): CH"}},
      {"default",
       std::nullopt,
       "C",
       {"⚠️ Could not retrieve country code from iOS system settings",
        "⚠️ No country code available from options or system - using default 'US'",
        "🌍 Set country code (default fallback): US"}},
  };
  world_.addDevice(wifiDevice());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    environment_.set("LC_ALL", c.locale);
    platform::log::testing::CaptureSink log;
    start(payloadFor(wifiDevice()), CommissioningOptions{.countryCode = c.option});
    executor_.advance(3);
    std::vector<std::string> country;
    for (const std::string& line : testing::loggedLines(log)) {
      // Only lines marked with the globe or warning sign that mention the country code are
      // compared, so unrelated log lines cannot break the exact sequence.
      const bool marked = line.starts_with("🌍") || line.starts_with("⚠️");
      if (marked && line.find("country code") != std::string::npos) country.push_back(line);
    }
    EXPECT_THAT(country, ElementsAreArray(c.lines));
    // Cancelling and then letting 300 s pass leaves nothing running and nothing scheduled before
    // the next case starts.
    commissioner_->cancelCommissioning();
    executor_.advance(300);
  }
}

// With no device present, the start shows the searching event and replaces its message with a hint
// at 5 s. The discovery watchdog fires at the timeout, 30 s by default or timeoutMs otherwise, and
// emits the error event, and the failed reply follows 0.15 s later.
TEST_F(MatterCommissioningFlowTest, DiscoveryHintAtFiveSecondsThenDiscoveryWatchdog) {
  struct Case {
    std::optional<std::int64_t> timeoutMs;
    double seconds;
    std::string line;
  };
  const Case cases[] = {
      {std::nullopt, 30, "⏱️ Commissioning timeout after 30.0s during discovery/PASE phase"},
      {45000, 45, "⏱️ Commissioning timeout after 45.0s during discovery/PASE phase"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    // Clears the previous case's events and outcomes so that the counts below begin fresh.
    sink_->events.clear();
    outcomes_.clear();
    start(payloadFor(wifiDevice()), CommissioningOptions{.timeoutMs = c.timeoutMs});  // no device
    executor_.advance(4.99);
    EXPECT_THAT(sink_->events, ElementsAre("ble_connecting 30 Searching for Matter device..."));
    executor_.advance(0.02);
    EXPECT_EQ(sink_->events.back(),
              "ble_connecting 30 Searching for device... Make sure the device is powered on and "
              "in pairing mode.");

    // Stops 0.01 s before the timeout: for the default case, advancing 30 - 5.02 moves the clock
    // from 5.01 to 29.99.
    executor_.advance(c.seconds - 5.02);
    EXPECT_EQ(sink_->events.size(), 2u);
    EXPECT_THAT(lines(), Not(Contains(c.line)));
    executor_.advance(0.02);
    EXPECT_THAT(lines(), Contains(c.line));
    EXPECT_EQ(sink_->events.back(), "error 0 No commissionable device found [DISCOVERY_TIMEOUT]");
    executor_.advance(0.12);
    // The clock is now 0.13 s past the timeout, and one more 0.04 s step passes the 0.15 s mark.
    EXPECT_THAT(outcomes_, IsEmpty()) << "the reply follows the event by 0.15 s";
    executor_.advance(0.04);
    ASSERT_EQ(outcomes_.size(), 1u);
    // Code 11 in the commissioner's domain goes with the DISCOVERY_TIMEOUT error code, as the next
    // line checks.
    EXPECT_THAT(outcomes_[0], HasError("MatterCommissioner", 11));
    EXPECT_EQ(outcomes_[0]->errorCode(), "DISCOVERY_TIMEOUT");

    // The framework gives up later; its report finds no commissioning running.
    executor_.advance(100);
    // Three events: the search, the hint and the error. The framework's later report adds neither
    // an event nor an outcome.
    EXPECT_EQ(sink_->events.size(), 3u);
    EXPECT_EQ(outcomes_.size(), 1u);
  }
}

// A negative timeout is clamped to zero, so the watchdog fires within 0.2 s. The largest int64
// timeout is clamped as well, and the start is still waiting after 59 s.
TEST_F(MatterCommissioningFlowTest, TimeoutOptionOutsideTheQueueRangeIsClamped) {
  start(payloadFor(wifiDevice()), CommissioningOptions{.timeoutMs = -5});
  executor_.advance(0.2);
  EXPECT_THAT(lines(),
              Contains("⏱️ Commissioning timeout after 0.0s during discovery/PASE phase"));
  ASSERT_EQ(outcomes_.size(), 1u);

  start(payloadFor(wifiDevice()),
        CommissioningOptions{.timeoutMs = std::numeric_limits<std::int64_t>::max()});
  executor_.advance(59);  // the framework itself gives up looking at 60 s
  EXPECT_EQ(outcomes_.size(), 1u) << "a huge time-out still waits";
  // Returns true because the second commissioning is still running, and the cancel ends it before
  // the next test.
  EXPECT_TRUE(commissioner_->cancelCommissioning());
}

// The device reaches the secure session at 20 s and never answers interactions. That session arms
// a new 180 s commissioning watchdog in place of the 300 s option, so the timeout fires at 200 s,
// and COMMISSIONING_TIMEOUT is replied just after.
TEST_F(MatterCommissioningFlowTest, SecureSessionAtTwentySecondsArmsTheCommissioningWatchdog) {
  sim::DeviceConfig slow = wifiDevice();
  slow.delays[CommissioningStep::discovery] = 19;  // secure session at 20 s
  slow.answersInteractions = false;
  world_.addDevice(slow);
  // Stops the simulated framework from delivering its own completion report, so only the watchdog
  // can end the commissioning.
  commissioner_->withholdFrameworkReport = true;  // a framework that never reports
  start(payloadFor(slow), CommissioningOptions{.timeoutMs = 300000});

  executor_.advance(20.5);
  EXPECT_THAT(sink_->events, Contains("pase_established 45 Secure connection established…"));
  EXPECT_THAT(lines(), Contains("Extended timeout for commissioning phase: 180.0 seconds"));
  executor_.advance(179.4);
  // At 199.9 s the commissioning watchdog has not yet fired.
  EXPECT_THAT(outcomes_, IsEmpty());
  executor_.advance(0.2);
  EXPECT_THAT(lines(),
              Contains("⏱️ Commissioning timeout after 180.0s during commissioning phase"));
  EXPECT_EQ(sink_->events.back(),
            "error 0 Commissioning timed out - device did not complete commissioning in time "
            "[COMMISSIONING_TIMEOUT]");
  executor_.advance(0.2);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0]->errorCode(), "COMMISSIONING_TIMEOUT");
}

// A device whose Wi-Fi join outlives the watchdog: the fallback checks whether it answers.
class WiFiFallbackTest : public MatterCommissioningFlowTest {
 protected:
  // The secure session at 2 s arms the 180 s watchdog due at 182 s. Advancing 181.5 s leaves each
  // test just before it, with no outcome yet.
  void SetUp() override {
    device_ = world_.addDevice(wifiDevice());
    // A device that does not answer interactions keeps the commissioning unfinished until the
    // watchdog takes over.
    device_->setAnswersInteractions(false);
    commissioner_->withholdFrameworkReport = true;
    start(payloadFor(wifiDevice()), wifiOptions());  // secure session at 2 s
    executor_.advance(181.5);
    ASSERT_THAT(outcomes_, IsEmpty());
  }
  std::shared_ptr<sim::SimulatedDevice> device_;
};

// If the device answers during the fallback's check, the Wi-Fi failure is overlooked, and the
// device completion steps finish the commissioning with no error.
TEST_F(WiFiFallbackTest, DeviceThatAnswersWithinTenSecondsCountsAsAdded) {
  device_->setAnswersInteractions(true);
  executor_.advance(0.6);  // the watchdog at 182 s
  EXPECT_THAT(lines(),
              Contains("⏱️ Commissioning timeout after 180.0s during commissioning phase"));
  EXPECT_THAT(lines(), Contains("✅ Operational discovery succeeded - device is operational despite "
                                "WiFiNetworkEnable error"));
  executor_.advance(30);  // the device completion steps
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0], std::nullopt);
  // The last five events trace the fallback path, from the Wi-Fi failure message to completion.
  const std::vector<std::string> tail(sink_->events.end() - 5, sink_->events.end());
  EXPECT_THAT(tail,
              ElementsAre("network_provisioning 70 WiFi connection failed, checking if device is "
                          "operational...",
                          "commissioning 80 Device added (Wi-Fi may still be connecting)",
                          "commissioning 82 Linking device to hub…",
                          "commissioning 85 Retrieving device information...",
                          "completed 100 Device added successfully"));
}

// For a silent device, the fallback checks for 10 s after the watchdog at 182 s. At 192 s it logs
// and emits the Wi-Fi error, and the failed reply follows on the next step.
TEST_F(WiFiFallbackTest, DeviceThatStaysSilentGetsTheWiFiError) {
  executor_.advance(0.6);  // the watchdog at 182 s starts the fallback's 10 s check
  EXPECT_EQ(sink_->events.back(),
            "network_provisioning 70 WiFi connection failed, checking if device is operational...");
  // At 191.9 s the 10 s check has not yet run out, so the original error is not yet reported.
  executor_.advance(9.8);
  EXPECT_THAT(lines(), Not(Contains("   - Reporting original WiFiNetworkEnable error")));
  executor_.advance(0.2);
  EXPECT_THAT(lines(), Contains("   - Reporting original WiFiNetworkEnable error"));
  EXPECT_EQ(sink_->events.back(),
            "error 0 Device failed to connect to Wi-Fi network during commissioning "
            "[WIFI_NETWORK_ENABLE_FAILED]");
  EXPECT_THAT(outcomes_, IsEmpty());
  executor_.advance(0.1);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_THAT(outcomes_[0], HasError("MatterCommissioner", 11));
  EXPECT_EQ(outcomes_[0]->errorCode(), "WIFI_NETWORK_ENABLE_FAILED");
}

// A success report that arrives while the fallback's check runs is logged as ignored, and the
// fallback's own Wi-Fi error stays the only outcome.
TEST_F(WiFiFallbackTest, FrameworkReportDuringTheFallbackIsNotASecondOutcome) {
  executor_.advance(0.6);  // the fallback's check is running
  commissioner_->withholdFrameworkReport = false;
  commissioner_->handleCommissioningCompletion(2, std::nullopt);  // a late report of success
  EXPECT_THAT(lines(), Contains("[Commissioner] Ignoring a further outcome report: this "
                                "commissioning's outcome is already being handled"));
  executor_.advance(20);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0]->errorCode(), "WIFI_NETWORK_ENABLE_FAILED");
}

// Every step takes 0.1 s except commissioningComplete, so the framework's own completion comes
// much later. The probe that starts 2 s after acceptance finds the device on its first attempt,
// just after 2.2 s, and the device completion steps then deliver the outcome.
TEST_F(MatterCommissioningFlowTest, ProbeFindsTheDeviceTwoSecondsAfterAcceptance) {
  sim::DeviceConfig quick = wifiDevice();
  for (CommissioningStep step : sim::kCommissioningSteps) quick.delays[step] = 0.1;
  quick.delays[CommissioningStep::commissioningComplete] = 100;
  world_.addDevice(quick);
  start(payloadFor(quick), wifiOptions());  // accepted at 0.2 s, on the network by 1 s
  executor_.advance(2.2);
  EXPECT_THAT(lines(), Not(Contains(HasSubstr("[EarlyCompletion] device operational"))));
  executor_.advance(0.1);
  EXPECT_THAT(lines(), Contains("[EarlyCompletion] device operational at attempt 1 (vid=65521)"));
  EXPECT_THAT(outcomes_, IsEmpty()) << "the device completion steps are running";

  // Reports of the framework while those steps run are not a second outcome.
  commissioner_->handleCommissioningCompletion(2, std::nullopt);
  commissioner_->handleCommissioningCompletion(2, Error("CHIPErrorDomain", 50));
  EXPECT_THAT(lines(), Contains("[Commissioner] Ignoring a further outcome report: this "
                                "commissioning's outcome is already being handled"));
  executor_.advance(30);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0], std::nullopt);

  // The framework's own report comes later and finds the commissioning over.
  executor_.advance(200);
  EXPECT_EQ(outcomes_.size(), 1u);
  // Exactly one completed event, even though the framework reports again later.
  EXPECT_EQ(std::count(sink_->events.begin(), sink_->events.end(),
                       "completed 100 Device added successfully"),
            1);
  EXPECT_EQ(commissioner_->commissionedDevices().size(), 1u);
}

// Checks are spaced from the end of the previous check rather than on a fixed period, so a check
// that misses the device delays the next one by its own wait.
TEST_F(MatterCommissioningFlowTest, ProbeChecksAgainOneSecondAfterACheckEnds) {
  sim::DeviceConfig device = wifiDevice();
  device.delays[CommissioningStep::commissioningComplete] = 100;
  world_.addDevice(device);
  start(payloadFor(device), wifiOptions());  // accepted at 2 s; on the network at 6.2 s
  // First check at 4 s misses the device and times out at 14 s; the second starts at 15 s.
  executor_.advance(15.0);
  EXPECT_THAT(lines(), Not(Contains(HasSubstr("[EarlyCompletion] device operational"))));
  // At 15.1 s the second check has just begun and finds the device already on the network.
  executor_.advance(0.1);
  EXPECT_THAT(lines(), Contains("[EarlyCompletion] device operational at attempt 2 (vid=65521)"));
}

// With the controller shut down, each check fails at once, so checks follow each other a second
// apart. After the limit nothing stays scheduled, and giving up produces no outcome.
TEST_F(MatterCommissioningFlowTest, ProbeGivesUpAfterSixtyChecks) {
  commissioner_->beginCommissioning(std::nullopt, record());
  controller_->shutdown();  // every check fails at once
  commissioner_->commissioningFlow()->startOperationalPolling(controller_, 2);
  executor_.advance(60.5);  // checks at 2, 3, ... 60 s; the 60th is due at 61 s
  // Something is still scheduled at 60.5 s: the last allowed check.
  EXPECT_GT(executor_.pendingCount(), 0u);
  executor_.advance(1.0);
  EXPECT_EQ(executor_.pendingCount(), 0u) << "no 61st check";
  EXPECT_THAT(outcomes_, IsEmpty());
}

// Each case resets the simulated world to hold only its own device, starts, optionally interferes
// through meddle, and then checks the single outcome's error domain and code, the flow's own error
// events, and that the classified error event comes last.
TEST_F(MatterCommissioningFlowTest, FailuresOfTheFlow) {
  sim::DeviceConfig untrusted = wifiDevice();
  untrusted.attestationTrusted = false;
  struct Case {
    const char* name;
    sim::DeviceConfig device;
    CommissioningOptions options;
    std::function<void(MatterCommissioner&)> meddle;  // after start
    std::vector<std::string> errorEvents;
    std::string domain;
    std::int64_t code;
    // When set, this payload is used instead of the device's own; here it is one whose passcode
    // differs from the device's, so the secure session fails.
    std::optional<matter::SetupPayload> payload = std::nullopt;  // else the device's own
  };
  matter::SetupPayload wrongPasscode(20202022, 3840);
  wrongPasscode.setDiscoveryCapabilities(matter::DiscoveryCapabilities::kBLE);
  const std::vector<Case> cases = {
      {"secure session failed",
       wifiDevice(),
       wifiOptions(),
       nullptr,
       {},
       matter::kMTRErrorDomain,
       matter::MTRErrorCode::kIntegrityCheckFailed,
       wrongPasscode},
      {"Thread dataset not accepted",
       threadDevice(),
       CommissioningOptions{.countryCode = "US", .threadDataset = "zz"},
       nullptr,
       {"error 0 Failed to apply Thread dataset [THREAD_DATASET_INVALID]"},
       "MatterCommissioner",
       20},
      {"Wi-Fi not UTF-8",
       wifiDevice(),
       CommissioningOptions{.countryCode = "US", .wifiSSID = "Home\xff", .wifiPassword = "x"},
       nullptr,
       {"error 0 Failed to encode Wi-Fi credentials [WIFI_ENCODING_ERROR]"},
       "MatterCommissioner",
       8},
      {"no node id after the secure session",
       wifiDevice(),
       wifiOptions(),
       [](MatterCommissioner& c) { c.setLastCommissionedNodeId(std::nullopt); },
       {},
       "MatterCommissioner",
       5},
      {"framework refuses to commission",
       wifiDevice(),
       wifiOptions(),
       [](MatterCommissioner& c) { c.setLastCommissionedNodeId(77); },
       {"error 0 Incorrect state: no commissioning session is open for node 0x000000000000004D "
        "[COMMISSIONING_FAILED]"},
       matter::kCHIPErrorDomain,
       matter::CHIPErrorCode::kIncorrectState},
      {"framework reports a failure",
       untrusted,
       wifiOptions(),
       nullptr,
       {},
       matter::kMTRErrorDomain,
       matter::MTRErrorCode::kGeneralError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::WorldConfig world;
    world.devices = {c.device};
    // Resetting the shared world drops the previous case's device, so each case sees only its own
    // device.
    sim::World::shared().reset(world);
    sink_->events.clear();
    outcomes_.clear();
    start(c.payload ? *c.payload : payloadFor(c.device), c.options);
    if (c.meddle) c.meddle(*commissioner_);
    executor_.advance(60);
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_THAT(outcomes_[0], HasError(c.domain, c.code));
    // The flow's own event, if any, comes right before the classified one.
    std::vector<std::string> errors;
    for (const auto& event : sink_->events) {
      if (event.starts_with("error")) errors.push_back(event);
    }
    // The count catches duplicated error events: the Thread case, for example, expects its dataset
    // event plus the classified one, two in all.
    ASSERT_EQ(errors.size(), c.errorEvents.size() + 1);
    EXPECT_TRUE(std::equal(c.errorEvents.begin(), c.errorEvents.end(), errors.begin()));
    EXPECT_EQ(sink_->events.back(), errors.back());
    // Whatever the failure, the generation must be over, so nothing later can act on it.
    EXPECT_FALSE(commissioner_->isRunning(commissioner_->commissioningGeneration()));
  }
}

// A wrong passcode ends the secure-session attempt with success=false, and nothing after it may
// start: no pase_established event, no early-completion probe and no phase-2 commissioning.
TEST_F(MatterCommissioningFlowTest, FailedSecureSessionNeverCommissions) {
  world_.addDevice(wifiDevice());
  matter::SetupPayload wrongPasscode(20202022, 3840);
  wrongPasscode.setDiscoveryCapabilities(matter::DiscoveryCapabilities::kBLE);
  start(wrongPasscode, wifiOptions());
  executor_.advance(60);
  EXPECT_THAT(lines(), Contains(HasSubstr("[Phase2PASE] establishment done: success=false "
                                          "transport=nil phase=discovery error=")));
  EXPECT_THAT(sink_->events, Not(Contains(HasSubstr("pase_established"))));
  EXPECT_THAT(lines(), Not(Contains(HasSubstr("[EarlyCompletion]"))));
  EXPECT_THAT(lines(), Not(Contains(HasSubstr("[Phase2CommissionNode]"))));
}

TEST_F(MatterCommissioningFlowTest, RefusedSessionRequests) {
  matter::SetupPayload softAP(kPasscode, 3840);
  softAP.setDiscoveryCapabilities(matter::DiscoveryCapabilities::kSoftAP);

  // Bluetooth off: a framework error the session-setup rules leave as it is.
  bluetooth_.setState(ManagerState::poweredOff);
  start(payloadFor(wifiDevice()));
  executor_.advance(0.2);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_THAT(outcomes_[0],
              HasError(matter::kMTRErrorDomain, matter::MTRErrorCode::kBluetoothUnavailable));
  bluetooth_.setState(ManagerState::poweredOn);

  // "not supported": ignored, so the discovery watchdog ends it.
  outcomes_.clear();
  start(softAP);
  EXPECT_THAT(lines(), Contains("NFC-related error (non-critical): Discovery over Soft-AP is not "
                                "supported"));
  // 29.9 s is just before the default 30 s discovery watchdog.
  executor_.advance(29.9);
  EXPECT_THAT(outcomes_, IsEmpty());
  executor_.advance(0.3);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0]->errorCode(), "DISCOVERY_TIMEOUT");

  // A stopped controller: "Incorrect state" becomes the commissioner's own error.
  outcomes_.clear();
  controller_->shutdown();
  start(payloadFor(wifiDevice()));
  executor_.advance(0.2);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_THAT(outcomes_[0], HasError("MatterCommissioner", 3));
}

// Setup-session errors are moved into the commissioner's own domain by code or description. The
// table pairs CHIP code 50, or a Matter-named domain with a timeout description, with
// DISCOVERY_TIMEOUT, 116 with OPERATION_CANCELLED, and 3 with INCORRECT_STATE. The generation ends
// at once, while the reply arrives on the executor.
TEST_F(MatterCommissioningFlowTest, SetupSessionErrorsInMatterDomainsAreRenamed) {
  struct Case {
    Error error;
    std::int64_t code;
    std::string errorCode;
  };
  const Case cases[] = {
      {Error::withDescription("CHIPErrorDomain", 50, "x"), 11, "DISCOVERY_TIMEOUT"},
      {Error::withDescription("MatterSomething", 1, "Timeout waiting"), 11, "DISCOVERY_TIMEOUT"},
      {Error::withDescription("CHIPErrorDomain", 116, "x"), 10, "OPERATION_CANCELLED"},
      {Error::withDescription("CHIPErrorDomain", 3, "x"), 3, "INCORRECT_STATE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorCode);
    outcomes_.clear();
    const std::uint64_t generation = commissioner_->beginCommissioning(std::nullopt, record());
    commissioner_->storeCompletionHandler();
    commissioner_->commissioningFlow()->handleSetupSessionError(c.error, nullptr);
    EXPECT_FALSE(commissioner_->isRunning(generation));
    executor_.advance(0.2);
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_THAT(outcomes_[0], HasError("MatterCommissioner", c.code));
  }
}

// A cancel while start is still waiting answers that start at once with code 10 and ends its
// generation. A second cancel returns false and gives no second answer.
TEST_F(MatterCommissioningFlowTest, CancelBeforeTheHandOverAnswersThePendingStart) {
  const std::uint64_t generation = commissioner_->beginCommissioning(std::nullopt, record());
  // "start" is waiting for Bluetooth or the controller preparation.
  EXPECT_TRUE(commissioner_->cancelCommissioning());
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_THAT(outcomes_[0], HasError("MatterCommissioner", 10));
  EXPECT_FALSE(commissioner_->isRunning(generation)) << "its continuation must not go on";
  EXPECT_FALSE(commissioner_->cancelCommissioning());
  EXPECT_EQ(outcomes_.size(), 1u);
}

// Cancelling at 1.5 s, before the secure session at 2 s: the session report that still arrives is
// logged as ignored, emits no event, never reaches phase-2 commissioning, and leaves the device
// with no fabric.
TEST_F(MatterCommissioningFlowTest, SecureSessionAfterCancelDoesNotCommission) {
  auto light = world_.addDevice(wifiDevice());
  start(payloadFor(wifiDevice()), wifiOptions());
  executor_.advance(1.5);  // the secure session comes at 2 s
  sink_->events.clear();
  EXPECT_TRUE(commissioner_->cancelCommissioning());
  executor_.advance(300);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_THAT(outcomes_[0], HasError("MatterCommissioner", 10));
  EXPECT_THAT(sink_->events, IsEmpty());
  EXPECT_THAT(lines(), Contains("[MatterCommissioningFlow] Ignoring a secure-session report: its "
                                "commissioning is no longer running"));
  EXPECT_THAT(lines(), Not(Contains(HasSubstr("[Phase2CommissionNode]"))));
  EXPECT_EQ(light->committedFabricCount(), 0u);
}

// The first start's watchdog fires at 1 s, and its reply is due 0.15 s later. A second
// commissioning begun in between must not receive that reply; it is answered only by its own
// cancel.
TEST_F(MatterCommissioningFlowTest, DelayedFailureReplyNeverAnswersTheNextStart) {
  start(payloadFor(wifiDevice()), CommissioningOptions{.timeoutMs = 1000});
  executor_.advance(1.05);  // the watchdog has reported; the reply is due at 1.15 s
  ASSERT_FALSE(commissioner_->isRunning(commissioner_->commissioningGeneration()));
  std::vector<std::optional<Error>> second;
  commissioner_->beginCommissioning(std::nullopt,
                                    [&](std::optional<Error> e) { second.push_back(e); });
  commissioner_->storeCompletionHandler();
  executor_.advance(0.2);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0]->errorCode(), "DISCOVERY_TIMEOUT");
  EXPECT_THAT(second, IsEmpty());
  // The second commissioning is still running, so the cancel succeeds and answers its handler.
  EXPECT_TRUE(commissioner_->cancelCommissioning());
  EXPECT_EQ(second.size(), 1u);
}

// A failure report tagged with the first generation arrives after a second commissioning has
// begun. It is logged as stale and dropped, leaving the cancel's answer as the only outcome.
TEST_F(MatterCommissioningFlowTest, StaleReportsOfAnEarlierCommissioningAreDropped) {
  const std::uint64_t first = commissioner_->beginCommissioning(std::nullopt, record());
  commissioner_->storeCompletionHandler();
  commissioner_->cancelCommissioning();
  commissioner_->beginCommissioning(std::nullopt, record());
  commissioner_->storeCompletionHandler();
  commissioner_->handleCommissioningCompletion(std::nullopt, Error("CHIPErrorDomain", 50), first);
  executor_.advance(1);
  EXPECT_EQ(outcomes_.size(), 1u) << "only the cancel's answer";
  EXPECT_THAT(lines(), Contains("[Commissioner] Ignoring an outcome report: its commissioning is "
                                "no longer running"));
}

// A Thread device already on the network, commissioned in phase 2 over onNetwork, skips applying
// the dataset, so there is no 55 event. It still emits the 60 provisioning event and commits a
// fabric.
TEST_F(MatterCommissioningFlowTest, OnNetworkPhaseTwoSkipsTheThreadDataset) {
  sim::DeviceConfig onMesh = threadDevice();
  onMesh.transports = {sim::Transport::onNetwork};
  onMesh.onNetwork = true;
  auto device = world_.addDevice(onMesh);
  const std::string code = payloadFor(onMesh).qrCodeString().value();
  startPhase2(code, MatterStandardPhase2Transport::onNetwork,
              {.countryCode = "US", .threadDataset = datasetHex()});
  executor_.advance(60);

  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0], std::nullopt);
  EXPECT_THAT(lines(), Contains("[MatterCommissioningFlow] Phase-2 transport: onNetwork (mDNS)"));
  EXPECT_THAT(lines(), Contains("[Phase2Thread] skipping Thread dataset apply — device already on "
                                "Thread mesh from phase-1 transport=onNetwork dataset_len=86"));
  EXPECT_THAT(sink_->events,
              Contains("network_provisioning 60 Provisioning network credentials..."));
  EXPECT_THAT(sink_->events, Not(Contains(HasSubstr("network_provisioning 55"))));
  EXPECT_EQ(device->committedFabricCount(), 1u);
}

// Phase 2 over BLE overrides the payload's discovery capabilities and logs the prior ones, 0x2 for
// this onNetwork payload. The secure session still forms within 3 s.
TEST_F(MatterCommissioningFlowTest, BluetoothPhaseTwoForcesTheRendezvous) {
  world_.addDevice(threadDevice());
  const std::string code =
      payloadFor(threadDevice(), matter::DiscoveryCapabilities::kOnNetwork).qrCodeString().value();
  startPhase2(code, MatterStandardPhase2Transport::ble, {.countryCode = "US"});
  EXPECT_THAT(lines(), Contains("[MatterCommissioningFlow] Phase-2 transport: ble (forced "
                                "rendezvous BLE, prior caps=0x2)"));
  executor_.advance(3);
  EXPECT_THAT(sink_->events, Contains("pase_established 45 Secure connection established…"));
  commissioner_->cancelCommissioning();
}

// An onboarding string that cannot be parsed fails at once with an invalid-argument error, so
// nothing stays running, nothing is left to cancel, and no later reply follows.
TEST_F(MatterCommissioningFlowTest, UnparsableOnboardingPayloadEndsTheCommissioningAtOnce) {
  const std::uint64_t generation =
      startPhase2("MT:not a payload", MatterStandardPhase2Transport::onNetwork, {});
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_THAT(outcomes_[0],
              HasError(matter::kMTRErrorDomain, matter::MTRErrorCode::kInvalidArgument));
  EXPECT_FALSE(commissioner_->isRunning(generation));
  EXPECT_FALSE(commissioner_->cancelCommissioning()) << "nothing left to cancel";
  executor_.advance(100);
  EXPECT_EQ(outcomes_.size(), 1u);
}

}  // namespace
}  // namespace corvana
