/*
 * Exercises the commissioner's entry points against simulated Matter devices and a simulated
 * Bluetooth manager, all driven by a deterministic executor whose virtual time each test advances
 * by hand. The fixture points CORVANA_HOME at a temporary directory, writes the test hub's
 * credentials into the commissioner's storage, and attaches a sink that flattens every progress
 * event into one string. Tests call start, cancel, provideWifi, prepareControllerFromFile or
 * startHubFabricCommissioning, then run or advance the executor and check the recorded
 * completions, event strings and captured log lines. Completions of start and cancel appear only
 * after the executor runs, while the hub-fabric refusals are checked right after the call returns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commissioning/MatterCommissioner.h"
#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/SetupPayload.h"
#include "platform/matter/sim/DeviceConfig.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "tests/commissioning/LogLines.h"
#include "tests/controller/TestHub.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

namespace matter = platform::matter;
namespace sim = platform::matter::sim;
using platform::Error;
using platform::bluetooth::ManagerState;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::HasError;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Shared by the simulated device and by the payload built from its config, so the generated codes
// match the device the world holds.
constexpr std::uint32_t kPasscode = 20202021;

// Returns a fresh config on each call; tests call it once to add the device and again to build its
// code, and rely on both calls giving the same discriminator and passcode. Its Wi-Fi network is
// the same one wifiOptions names, so provisioning can succeed.
sim::DeviceConfig wifiDevice() {
  sim::DeviceConfig config;
  config.name = "Light";
  config.discriminator = 3840;
  config.passcode = kPasscode;
  config.wifi = sim::WiFiNetworkConfig{"Home", "secret"};
  return config;
}

// Advertises Bluetooth LE as the only discovery capability, so the commissioner must search over
// Bluetooth; this is why the happy path reports ble_connecting.
matter::SetupPayload payloadOf(const sim::DeviceConfig& config) {
  matter::SetupPayload payload(config.passcode, config.discriminator);
  payload.setDiscoveryCapabilities(matter::DiscoveryCapabilities::kBLE);
  return payload;
}

// value() throws if the payload cannot be encoded, which fails the calling test instead of handing
// on an empty code.
std::string qrCodeOf(const sim::DeviceConfig& config) {
  return payloadOf(config).qrCodeString().value();
}

std::string manualCodeOf(const sim::DeviceConfig& config) {
  return payloadOf(config).manualEntryCode().value();
}

// Fields that are not named keep their defaults, so nodeId, timeoutMs and threadDataset stay unset
// unless a test sets them.
CommissioningOptions wifiOptions() {
  return {.countryCode = "US", .wifiSSID = "Home", .wifiPassword = "secret"};
}

// Stands for the "MatterCommissioner" module: the events as "stage percent message [code
// retriable]".
class RecordingSink : public ProgressEventSink {
 public:
  // Builds "stage percent message" and adds a bracket only when a code is present; inside it, "
  // retriable" or " final" appears only when retriable is set. For example, stage error, 0,
  // "Invalid QR code or manual pairing code", code INVALID_CODE and retriable false give "error 0
  // Invalid QR code or manual pairing code [INVALID_CODE final]".
  void sendProgressEvent(const CommissioningProgress& progress) override {
    std::string line = std::string(rawValue(progress.stage)) + " " +
                       std::to_string(progress.progress) + " " + progress.message;
    if (progress.code) {
      line += " [" + *progress.code;
      if (progress.retriable) line += *progress.retriable ? " retriable" : " final";
      line += "]";
    }
    events.push_back(line);
  }
  // Kept in arrival order; tests clear it or take a snapshot when they want to check only the
  // events of a later step.
  std::vector<std::string> events;
};

// The commissioner, with the name a start picked up in sight.
class TestCommissioner : public MatterCommissioner {
 public:
  // Reads the base class's pendingStandardDeviceName_ and isCommissioning_, which a derived class
  // can reach, so tests can check the state that start and cancel leave behind.
  const std::optional<std::string>& pendingDeviceName() const { return pendingStandardDeviceName_; }
  bool commissioning() const { return isCommissioning_; }
};

// A commissioner attached to a recording module, with the hub's credentials in its credentials
// file, in a simulated world where Bluetooth is on.
class MatterCommissionerEntryTest : public ::testing::Test {
 protected:
  // The members are built in declaration order before this body runs, so the executor, the
  // Bluetooth world and the Matter world already exist. The environment must be set before the
  // commissioner is made, because it derives its storage path from CORVANA_HOME.
  MatterCommissionerEntryTest() {
    environment_.set("CORVANA_HOME", home_.path().string());
    environment_.set("LC_ALL", "C");
    commissioner_ = std::make_shared<TestCommissioner>();  // its storage path from CORVANA_HOME
    commissioner_->attachEventEmitter(sink_);
    // The stream in writeCredentialsFile does not create folders, so the storage directory has to
    // exist first or the credentials would silently not be written.
    std::filesystem::create_directories(commissioner_->storagePath());
    // The tag "0x1F" matches the fabric the hub_ member was built for, so the controller can start
    // from these credentials.
    writeCredentialsFile(hub_.credentialsFor(commissioner_->storagePath(), "0x1F"));
  }
  // Shuts the controller down while the simulated worlds and the executor still exist; members are
  // destroyed in reverse declaration order, after this body has run.
  ~MatterCommissionerEntryTest() override {
    if (auto controller = commissioner_->deviceController()) controller->shutdown();
  }

  void writeCredentialsFile(const nlohmann::json& credentials) {
    // The temporary stream is opened, filled and closed within this one statement, replacing any
    // earlier content; dump(2) pretty-prints the JSON with a two-space indent.
    std::ofstream(commissioner_->credentialsFileURL()) << credentials.dump(2);
  }

  // Each call of the returned completion appends one entry; std::nullopt means success, so
  // outcomes_.size() counts how many times the commissioner has answered.
  MatterCommissioner::Completion record() {
    return [this](std::optional<Error> error) { outcomes_.push_back(std::move(error)); };
  }

  std::vector<std::string> lines() const { return testing::loggedLines(log_); }

  // Declared first so it is built first and destroyed last, after everything that may still post
  // work to it.
  platform::dispatch::DeterministicExecutor executor_;
  platform::foundation::testing::TemporaryDirectory home_;
  platform::foundation::testing::ScopedEnvironment environment_;
  platform::log::testing::CaptureSink log_;
  // Starts powered on; tests switch it off with setState or keep its state unknown with
  // holdCallbacks.
  platform::bluetooth::ScopedBluetoothWorld bluetooth_{ManagerState::poweredOn};
  matter::ScopedMatterWorld world_;
  testing::TestHub hub_{0x1F};
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<TestCommissioner> commissioner_;
  std::vector<std::optional<Error>> outcomes_;
};

// Sixty virtual seconds is enough for the whole simulated commissioning; before that, the
// completion must not have run.
TEST_F(MatterCommissionerEntryTest, StartCommissionsTheDeviceOfAQrCode) {
  auto light = world_.addDevice(wifiDevice());
  const std::string code = qrCodeOf(wifiDevice());
  commissioner_->start(code, wifiOptions(), record());
  EXPECT_THAT(outcomes_, IsEmpty()) << "answered on the main queue, after the call";
  executor_.advance(60);

  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0], std::nullopt);
  ASSERT_GE(sink_->events.size(), 3u);
  EXPECT_EQ(sink_->events[0], "parsing_qr 5 Reading pairing information…");
  EXPECT_EQ(sink_->events[1], "starting_controller 10 Preparing hub…");
  EXPECT_EQ(sink_->events[2], "ble_connecting 30 Searching for Matter device...");
  EXPECT_EQ(light->committedFabricCount(), 1u);
  EXPECT_EQ(commissioner_->commissioningNodeId(), 2u) << "the counter's first identifier";
  // The log gives only the code's length, and the loop below checks that no log line contains the
  // code itself.
  EXPECT_THAT(lines(), Contains("▶️ start() called - setup code length: 22 characters"));
  EXPECT_THAT(lines(), Contains("🚀 About to initialize Matter controller"));
  for (const std::string& line : lines()) EXPECT_THAT(line, Not(HasSubstr(code)));
}

TEST_F(MatterCommissionerEntryTest, StartUsesTheHubReservedNodeId) {
  world_.addDevice(wifiDevice());
  CommissioningOptions options = wifiOptions();
  options.nodeId = 0x4242;
  commissioner_->start(manualCodeOf(wifiDevice()), options, record());
  executor_.advance(60);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0], std::nullopt);
  // A node ID given in the options replaces the one the counter would otherwise hand out.
  EXPECT_EQ(commissioner_->commissioningNodeId(), 0x4242u);
}

// runUntilIdle alone does not finish the first start, since that needs virtual time, so the first
// recorded outcome is the refusal of the second start.
TEST_F(MatterCommissionerEntryTest, SecondStartIsRefusedAndLeavesTheRunningOneAlone) {
  world_.addDevice(wifiDevice());
  commissioner_->start(qrCodeOf(wifiDevice()), wifiOptions(), record());
  executor_.runUntilIdle();
  // Snapshot used to show that the refused start adds no event.
  const std::vector<std::string> eventsSoFar = sink_->events;
  commissioner_->start(qrCodeOf(wifiDevice()), wifiOptions(), record());
  executor_.runUntilIdle();

  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_THAT(outcomes_[0], HasError("MatterCommissioner", 1));
  EXPECT_EQ(outcomes_[0]->localizedDescription(), "Commissioning already in progress");
  EXPECT_EQ(outcomes_[0]->errorCode(), std::nullopt);
  EXPECT_EQ(sink_->events, eventsSoFar) << "no event for the refused start";

  executor_.advance(60);
  ASSERT_EQ(outcomes_.size(), 2u);
  EXPECT_EQ(outcomes_[1], std::nullopt) << "the running commissioning went on to the end";
}

// The cases run in order against one fixture, and each arrange step leaves its state for the next:
// the first turns Bluetooth off, the second turns it back on, and the third deletes the
// credentials while Bluetooth stays on. The expected events show how far each start got: parsing
// only, then an error; or parsing and controller preparation, then an error that is marked
// retriable.
TEST_F(MatterCommissionerEntryTest, FailuresBeforeTheHandOverResetSoANewStartIsAccepted) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string code;
    std::int64_t errorCode;
    std::vector<std::string> events;
  };
  const std::string preparationFailure =
      "Fabric does not exist on the controller. Please create a fabric.";
  const Case cases[] = {
      {"Bluetooth off",
       [&] { bluetooth_.setState(ManagerState::poweredOff); },
       qrCodeOf(wifiDevice()),
       12,
       {"parsing_qr 5 Reading pairing information…",
        "error 0 Bluetooth permissions required for Matter device commissioning "
        "[BLE_PERMISSION_DENIED final]"}},
      {"not a setup code",
       [&] { bluetooth_.setState(ManagerState::poweredOn); },
       "MT:not-a-code",
       2,
       {"parsing_qr 5 Reading pairing information…",
        "error 0 Invalid QR code or manual pairing code [INVALID_CODE final]"}},
      {"no credentials file",
       [&] { std::filesystem::remove(commissioner_->credentialsFileURL()); },
       qrCodeOf(wifiDevice()),
       4,
       {"parsing_qr 5 Reading pairing information…", "starting_controller 10 Preparing hub…",
        "error 0 " + preparationFailure + " [CONTROLLER_INIT_ERROR retriable]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second is not "already in progress"
      sink_->events.clear();
      outcomes_.clear();
      // Passing no options at all shows that these failures do not depend on any option.
      commissioner_->start(c.code, std::nullopt, record());
      executor_.runUntilIdle();
      ASSERT_EQ(outcomes_.size(), 1u);
      EXPECT_THAT(outcomes_[0], HasError("MatterCommissioner", c.errorCode));
      EXPECT_EQ(sink_->events, c.events);
      // The failure must clear the running flag; otherwise the second attempt would be refused as
      // already in progress.
      EXPECT_FALSE(commissioner_->commissioning());
    }
  }
}

TEST_F(MatterCommissionerEntryTest, CancelAnswersTheStartOnceThenSendsIdle) {
  world_.addDevice(wifiDevice());
  commissioner_->start(qrCodeOf(wifiDevice()), wifiOptions(), record());
  // One virtual second puts the start in mid-flight, so the cancel has a running commissioning to
  // end.
  executor_.advance(1);
  std::vector<std::optional<Error>> cancelled;
  commissioner_->cancel([&](std::optional<Error> error) { cancelled.push_back(error); });
  executor_.runUntilIdle();

  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0], std::nullopt);
  ASSERT_EQ(outcomes_.size(), 1u);
  // The start's own completion gets the cancellation error, while the completion passed to cancel
  // gets success.
  EXPECT_THAT(outcomes_[0], HasError("MatterCommissioner", 10));
  EXPECT_EQ(outcomes_[0]->localizedDescription(), "Commissioning cancelled by user");
  EXPECT_EQ(sink_->events.back(), "idle 0 Setup cancelled");

  // The framework's session goes on; nothing of it reaches the cancelled start.
  executor_.advance(120);
  // Even after the simulated session keeps running, the cancelled start must not be answered a
  // second time.
  EXPECT_EQ(outcomes_.size(), 1u);

  // Without a commissioning, cancel only completes.
  const std::size_t events = sink_->events.size();
  commissioner_->cancel([&](std::optional<Error> error) { cancelled.push_back(error); });
  executor_.runUntilIdle();
  EXPECT_EQ(cancelled.size(), 2u);
  EXPECT_EQ(sink_->events.size(), events);
}

// While callbacks are held, the start is stuck waiting for the Bluetooth state. After the cancel,
// releasing that answer must not resume the flow: no new outcome and no event beyond parsing and
// idle.
TEST_F(MatterCommissionerEntryTest, CancelWhileBluetoothIsAskedEndsTheStartThere) {
  bluetooth_.holdCallbacks();  // the Bluetooth state stays unknown: the check waits
  commissioner_->start(qrCodeOf(wifiDevice()), wifiOptions(), record());
  executor_.runUntilIdle();
  commissioner_->cancel([](std::optional<Error>) {});
  executor_.runUntilIdle();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_THAT(outcomes_[0], HasError("MatterCommissioner", 10));

  bluetooth_.releaseCallbacks();
  executor_.advance(60);
  EXPECT_EQ(outcomes_.size(), 1u);
  EXPECT_THAT(sink_->events,
              ElementsAre("parsing_qr 5 Reading pairing information…", "idle 0 Setup cancelled"));
}

// The refusal comes only through the completion; the sink stays empty.
TEST_F(MatterCommissionerEntryTest, ProvideWifiWithoutACommissioningFailsWithoutEvent) {
  std::vector<std::optional<Error>> answers;
  commissioner_->provideWifi("Home", "secret",
                             [&](std::optional<Error> e) { answers.push_back(e); });
  executor_.runUntilIdle();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_THAT(answers[0], HasError("MatterCommissioner", 3));
  EXPECT_EQ(answers[0]->localizedDescription(), "No commissioning in progress");
  EXPECT_THAT(sink_->events, IsEmpty());
}

// Holding the Bluetooth callbacks keeps the start before discovery, so the Wi-Fi credentials
// arrive before the device is found. The device is commissioned only if the commissioner keeps and
// uses credentials given this late, and the password must appear in no log line.
TEST_F(MatterCommissionerEntryTest, WiFiGivenDuringDiscoveryReachesTheDevice) {
  auto light = world_.addDevice(wifiDevice());
  bluetooth_.holdCallbacks();
  commissioner_->start(qrCodeOf(wifiDevice()), std::nullopt, record());  // no options at all
  executor_.runUntilIdle();
  std::vector<std::optional<Error>> answers;
  commissioner_->provideWifi("Home", "secret",
                             [&](std::optional<Error> e) { answers.push_back(e); });
  executor_.runUntilIdle();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::nullopt);

  bluetooth_.releaseCallbacks();
  executor_.advance(60);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0], std::nullopt);
  EXPECT_EQ(light->committedFabricCount(), 1u);
  for (const std::string& line : lines()) EXPECT_THAT(line, Not(HasSubstr("secret")));
}

TEST_F(MatterCommissionerEntryTest, WiFiGivenAfterTheSecureSessionSendsNothingAndResolves) {
  sim::DeviceConfig slow = wifiDevice();
  // Delaying the attestation step by 30 virtual seconds keeps the secure session open long enough
  // to call provideWifi inside it.
  slow.delays[sim::CommissioningStep::attestation] = 30;  // keeps the session open a while
  world_.addDevice(slow);
  commissioner_->start(qrCodeOf(slow), wifiOptions(), record());
  // Polls in steps of 0.1 virtual seconds, up to 200 steps (20 seconds), until the secure-session
  // event has arrived; std::count returns 0 while it is still missing.
  for (int i = 0; i < 200 && !std::count(sink_->events.begin(), sink_->events.end(),
                                         "pase_established 45 Secure connection established…");
       ++i) {
    executor_.advance(0.1);
  }
  ASSERT_THAT(sink_->events, Contains("pase_established 45 Secure connection established…"));
  // Cleared so that the check below covers only the events that come after this point.
  sink_->events.clear();

  std::vector<std::optional<Error>> answers;
  // These credentials differ from the ones in the options; the test checks only the answer and the
  // events, not which network the device joins.
  commissioner_->provideWifi("Other", "pw", [&](std::optional<Error> e) { answers.push_back(e); });
  executor_.runUntilIdle();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::nullopt);
  EXPECT_THAT(sink_->events,
              ElementsAre("network_provisioning 60 Connecting device to Wi-Fi…",
                          "network_provisioning 70 Wi-Fi credentials provisioned successfully"));
}

// The stored name has surrounding spaces, and the commissioner keeps it trimmed. No device exists
// for the first start, so it is still searching when it is cancelled. The second start, with the
// device present, labels the device, lists the name among the commissioned devices and clears the
// stored name.
TEST_F(MatterCommissionerEntryTest, RecordedNameIsTakenWhenItLabelsTheDevice) {
  MatterAppGroupHandoff::storeStandardDeviceName("  Hall light ");
  // A start that is cancelled leaves the name for the next one.
  commissioner_->start(manualCodeOf(wifiDevice()), wifiOptions(), record());
  executor_.runUntilIdle();
  EXPECT_EQ(commissioner_->pendingDeviceName(), "Hall light");
  commissioner_->cancel([](std::optional<Error>) {});
  executor_.runUntilIdle();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_THAT(outcomes_[0], HasError("MatterCommissioner", 10));
  EXPECT_EQ(MatterAppGroupHandoff::readStandardDeviceName(), "Hall light");

  auto light = world_.addDevice(wifiDevice());
  commissioner_->start(manualCodeOf(wifiDevice()), wifiOptions(), record());
  executor_.advance(60);
  ASSERT_EQ(outcomes_.size(), 2u);
  EXPECT_EQ(outcomes_[1], std::nullopt);
  EXPECT_EQ(light->nodeLabel(), "Hall light");
  const auto devices = commissioner_->commissionedDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["name"], "Hall light");
  EXPECT_EQ(MatterAppGroupHandoff::readStandardDeviceName(), std::nullopt)
      << "a later device does not get the same name";
}

// Preparing from the file reports only the controller-preparation event and registers this
// commissioner for the standard setup path.
TEST_F(MatterCommissionerEntryTest, PreparationFromTheFileOpensTheSystemSetupSession) {
  std::vector<std::optional<Error>> prepared;
  commissioner_->prepareControllerFromFile(std::nullopt,
                                           [&](std::optional<Error> e) { prepared.push_back(e); });
  executor_.runUntilIdle();
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_EQ(prepared[0], std::nullopt);
  EXPECT_THAT(sink_->events, ElementsAre("starting_controller 10 Preparing hub…"));
  EXPECT_EQ(MatterCommissioner::standardSetupCommissioner().lock(), commissioner_);
  EXPECT_THAT(lines(),
              Contains("[MatterCommissioner] Controller pre-initialised for IP commissioning"));
  // Clears the registration so that it does not outlast this test.
  MatterCommissioner::standardSetupCommissioner().reset();
}

// The refusal comes back before the call returns, so no executor run is needed before the check.
TEST_F(MatterCommissionerEntryTest, HubFabricCommissioningNeedsAPreparedController) {
  std::vector<std::optional<Error>> answers;
  commissioner_->startHubFabricCommissioning(manualCodeOf(wifiDevice()),
                                             platform::foundation::UUID::random(), std::nullopt,
                                             MatterStandardPhase2Transport::onNetwork,
                                             [&](std::optional<Error> e) { answers.push_back(e); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_THAT(answers[0], HasError("MatterCommissioner", 99));
  EXPECT_EQ(answers[0]->localizedDescription(),
            "Controller not initialised; call prepareControllerFromFile first");
}

// The direct start is already running, so the hub-fabric start is refused at once, while the
// direct start still finishes.
TEST_F(MatterCommissionerEntryTest, HubFabricCommissioningRefusesToTakeOverARunningOne) {
  world_.addDevice(wifiDevice());
  commissioner_->start(qrCodeOf(wifiDevice()), wifiOptions(), record());
  executor_.runUntilIdle();  // handed over to the flow, the controller running

  std::vector<std::optional<Error>> answers;
  commissioner_->startHubFabricCommissioning(manualCodeOf(wifiDevice()),
                                             platform::foundation::UUID::random(), wifiOptions(),
                                             MatterStandardPhase2Transport::onNetwork,
                                             [&](std::optional<Error> e) { answers.push_back(e); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_THAT(answers[0], HasError("MatterCommissioner", 1));

  executor_.advance(60);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0], std::nullopt) << "the direct start still gets its answer";
}

// With a non-empty Thread dataset on the network, the session timeout becomes 120 s, whatever
// timeoutMs says. An empty dataset counts as no dataset, and the Bluetooth transport keeps the 45
// s from the options. In every case Wi-Fi is dropped, even though the options carry Wi-Fi
// credentials.
TEST_F(MatterCommissionerEntryTest, HubFabricCommissioningDropsWiFiAndGivesThreadOnNetwork120s) {
  struct Case {
    const char* name;
    MatterStandardPhase2Transport transport;
    std::optional<std::string> dataset;
    std::string timeoutText;
    std::string startLine;
  };
  const Case cases[] = {
      {"Thread on the network", MatterStandardPhase2Transport::onNetwork, "0e08", "timeout=120.0s",
       "hasThreadDataset=true hasWifi=false"},
      {"empty dataset", MatterStandardPhase2Transport::onNetwork, "", "timeout=45.0s",
       "hasThreadDataset=false hasWifi=false"},
      {"Thread over Bluetooth", MatterStandardPhase2Transport::ble, "0e08", "timeout=45.0s",
       "hasThreadDataset=true hasWifi=false"},
  };
  // The controller is prepared once for all cases; each case then starts and cancels its own
  // session.
  commissioner_->prepareControllerFromFile(std::nullopt, [](std::optional<Error>) {});
  executor_.runUntilIdle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = lines().size();
    CommissioningOptions options = wifiOptions();
    options.timeoutMs = 45000;
    options.threadDataset = c.dataset;
    commissioner_->startHubFabricCommissioning(manualCodeOf(wifiDevice()),
                                               platform::foundation::UUID::random(), options,
                                               c.transport, record());
    const auto all = lines();
    // Only the lines logged since this case began are searched, so lines from earlier cases cannot
    // match.
    const std::vector<std::string> logged(all.begin() + static_cast<std::ptrdiff_t>(before),
                                          all.end());
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& line) {
      return line.starts_with("[HubFabricCommissioning] START transport=") &&
             line.ends_with(c.startLine);
    }));
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& line) {
      return line.starts_with("[CommissioningSession]") && line.ends_with(c.timeoutText);
    }));
    // Returns true only because a session was running; cancelling it frees the commissioner for
    // the next case.
    EXPECT_TRUE(commissioner_->cancelCommissioning());
  }
  MatterCommissioner::standardSetupCommissioner().reset();
}

TEST_F(MatterCommissionerEntryTest, HubFabricCommissioningLeavesAnUnparsablePayloadToTheFlow) {
  commissioner_->prepareControllerFromFile(std::nullopt, [](std::optional<Error>) {});
  executor_.runUntilIdle();
  commissioner_->startHubFabricCommissioning("MT:garbage", platform::foundation::UUID::random(),
                                             std::nullopt, MatterStandardPhase2Transport::ble,
                                             record());
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_THAT(outcomes_[0], HasError("MTRErrorDomain", 4));  // the flow's own parse error
  // The parse failure must leave no commissioning marked as running.
  EXPECT_FALSE(commissioner_->commissioning());
  MatterCommissioner::standardSetupCommissioner().reset();
}

}  // namespace
}  // namespace corvana
