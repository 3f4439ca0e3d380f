// The system-path functions of the "MatterCommissioner" module, called as the module host calls
// them, on the virtual clock. Most tests play the device-setup extension themselves, in the
// seconds in which the flow prepares the hub's Thread hand-off before the setup screens open
// (the ready handler does not depend on the screens); the screens then end the flow with a
// scripted cancel, so no test leaves a flow open. Tests whose flow must end well run the real
// extension host process with Tessarin (or the screens' test extension), on real time, while the
// app's side stays on the virtual clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commissioning/MatterCommissionerModule.h"
#include "platform/appgroup/UserDefaults.h"
#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/Queue.h"
#include "platform/dnssd/testing/InMemoryDnssd.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/SetupPayload.h"
#include "platform/matter/sim/DeviceConfig.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "platform/mattersupport/testing/ScopedSetupScreensScript.h"
#include "platform/threadnetwork/testing/ScopedCredentialStoreBehavior.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "setupflow/MatterExtensionBridge.h"
#include "tests/commissioning/LogLines.h"
#include "tools/HubCertificateAuthority.h"

namespace corvana {
namespace {

namespace matter = platform::matter;
namespace sim = platform::matter::sim;
using nlohmann::json;
using platform::Error;
using platform::jsruntime::Arguments;
using platform::jsruntime::Promise;
using platform::jsruntime::Settlement;
using platform::mattersupport::SetupScreensScript;
using platform::mattersupport::testing::ScopedSetupScreensScript;
using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;
using Handoff = MatterAppGroupHandoff;
using Bridge = MatterExtensionBridge;
using namespace std::chrono_literals;

constexpr const char* kThreadDatasetHex =
    "0e080000000000010000"
    "0003000019"
    "0208dead00beef00cafe"
    "051000112233445566778899aabbccddeeff";
const Handoff::UUID kCommissioningId({0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3, 0xa4, 0x56,
                                      0x42, 0x66, 0x14, 0x17, 0x40, 0x00});

std::string qrCode(std::uint32_t passcode, std::uint16_t discriminator, std::uint8_t capabilities) {
  matter::SetupPayload payload(passcode, discriminator);
  payload.setVendorID(0xFFF1);
  payload.setProductID(0x8000);
  payload.setDiscoveryCapabilities(capabilities);
  return payload.qrCodeString().value();
}

// A Thread sensor as the setup screens leave it: on the hub's Thread network, commissionable
// there under the window payload onNetworkPayload(). Its passcode session takes two seconds, so
// that phase 2 is seen running.
sim::DeviceConfig sensorOnNetwork(bool trusted = true) {
  sim::DeviceConfig config;
  config.name = "Door sensor";
  config.discriminator = 0x201;
  config.passcode = 20202032;
  config.thread = sim::ThreadNetworkConfig{{0xDE, 0xAD, 0x00, 0xBE, 0xEF, 0x00, 0xCA, 0xFE}};
  config.onNetwork = true;
  config.transports = {sim::Transport::onNetwork};
  config.commissioningWindow = sim::CommissioningWindow{0x123, 20202099};
  config.attestationTrusted = trusted;
  for (sim::CommissioningStep step : sim::kCommissioningSteps) config.delays[step] = 0.05;
  config.delays[sim::CommissioningStep::pase] = 2;
  return config;
}

std::string onNetworkPayload() {
  return qrCode(20202099, 0x123, matter::DiscoveryCapabilities::kOnNetwork);
}

// A Wi-Fi light that the setup screens find by its label's QR code.
sim::DeviceConfig wifiLight(std::string name, std::uint16_t discriminator, std::uint32_t passcode) {
  sim::DeviceConfig config;
  config.name = std::move(name);
  config.discriminator = discriminator;
  config.passcode = passcode;
  config.wifi = sim::WiFiNetworkConfig{"Home", "secret"};
  for (sim::CommissioningStep step : sim::kCommissioningSteps) config.delays[step] = 0.05;
  return config;
}

std::string labelCode(const sim::DeviceConfig& config) {
  return qrCode(config.passcode, config.discriminator, matter::DiscoveryCapabilities::kBLE);
}

// Options of a hub Thread setup. With the extended address the flow offers the dataset to the
// credential store before the screens open.
json threadOptions(const std::string& hint) {
  return {{"setupHint", hint},
          {"threadDataset", kThreadDatasetHex},
          {"extendedPanId", "dead00beef00cafe"},
          {"borderAgentId", "00112233445566778899aabbccddeeff"},
          {"extendedAddress", "1a2b3c4d5e6f7081"}};
}

class MatterCommissionerSystemPathTest : public ::testing::Test {
 protected:
  using Settled = std::shared_ptr<std::optional<Settlement>>;
  using Verdict = std::shared_ptr<std::optional<std::optional<Error>>>;

  MatterCommissionerSystemPathTest() {
    environment_.set("CORVANA_HOME", home_.path().string());
    environment_.set("LC_ALL", "C");
    environment_.set("CORVANA_MATTER_EXTENSION_HOST", EXTENSION_HOST_PATH);
    environment_.set("CORVANA_MATTER_EXTENSION", TESSARIN_PATH);
  }
  ~MatterCommissionerSystemPathTest() override {
    for (const auto& wait : waits_) wait->cancel();
    if (auto commissioner = module_->commissioner()) {
      if (auto controller = commissioner->deviceController()) controller->shutdown();
    }
  }

  // Calls the module's function `name` as the module host would and runs the queues that are
  // due; the result fills in when the promise is settled.
  Settled call(const std::string& name, Arguments arguments) {
    auto settled = std::make_shared<std::optional<Settlement>>();
    Promise promise("MatterCommissioner." + name,
                    [settled](const Settlement& s) { settled->emplace(s); });
    for (const auto& function : definition_.functions()) {
      if (function.name == name) function.body(arguments, promise);
    }
    executor_.runUntilIdle();
    return settled;
  }

  // Has the module make both requests, the hub sign them, and the module write the credentials
  // file, as the JavaScript side does before a system flow.
  void onboardWithTheHub() {
    auto controllerRequest = call("generateICACCSR", {"0x1F", nullptr});
    auto signerRequest = call("generateDeviceSignerICACCSR", {"0x1F"});
    ASSERT_TRUE(*controllerRequest && (*controllerRequest)->resolved);
    ASSERT_TRUE(*signerRequest && (*signerRequest)->resolved);
    auto credentials =
        authority_.issueCredentials("0x1F", (*controllerRequest)->value->get<std::string>(),
                                    (*signerRequest)->value->get<std::string>());
    ASSERT_TRUE(credentials.has_value());
    auto written = call("writeControllerDataFile", {credentials->toJson()});
    ASSERT_TRUE(*written && (*written)->resolved);
  }

  // Plays the extension's commissionDevice: clears the result keys, signals ready and waits for
  // the app's verdict on the virtual clock (looking every half second).
  Verdict signalReady() {
    Bridge::clearResult();
    Bridge::signalCommissioningReady();
    auto verdict = std::make_shared<std::optional<std::optional<Error>>>();
    waits_.push_back(Bridge::awaitHostCommissioning(
        90, platform::dispatch::Queue::main(),
        [verdict](std::optional<Error> error) { verdict->emplace(std::move(error)); }));
    return verdict;
  }

  // Runs the queues until `line` has been logged `times` times in all: the ready signal comes
  // through a socket.
  bool waitForLine(const std::string& line, std::size_t times = 1) {
    return executor_.runUntil([&] { return count(line) >= times; }, 10s);
  }

  // Runs the queues until `done`, moving the virtual clock on a twentieth of a second whenever
  // they are idle: the extension host is a process of its own, on real time.
  bool runWithExtension(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (executor_.runUntil(done, 5ms)) return true;
      executor_.advance(0.05);
    }
    return done();
  }

  std::vector<std::string> lines() const { return testing::loggedLines(log_); }
  // How many logged lines start with `prefix`.
  std::size_t count(const std::string& prefix) const {
    auto all = lines();
    return std::count_if(all.begin(), all.end(),
                         [&](const std::string& line) { return line.starts_with(prefix); });
  }
  // The app's own hand-off log lines (process host), by message.
  std::vector<std::string> bridgeLines() const {
    std::vector<std::string> out;
    for (const auto& entry : log_.entries()) {
      if (entry.subsystem == "com.corvana.hub.matter.extension") out.push_back(entry.message);
    }
    return out;
  }
  // The ready notification's observers: their sockets in the runtime folder of CORVANA_HOME.
  std::size_t readyObservers() const {
    std::size_t observers = 0;
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(home_.path() / "run" / "notifications", ignored)) {
      if (entry.path().filename().string().starts_with("n-")) ++observers;
    }
    return observers;
  }

  static void expectFailureVerdict(const Verdict& verdict, const std::string& message) {
    ASSERT_TRUE(verdict->has_value()) << "the app answered the extension";
    ASSERT_TRUE(verdict->value().has_value());
    EXPECT_EQ(verdict->value()->domain(), Bridge::kErrorDomain);
    EXPECT_EQ(verdict->value()->code(), Bridge::kHostFailedCode);
    EXPECT_EQ(verdict->value()->localizedDescription(), message);
  }

  // Lets a flow whose screens are scripted to cancel run to its end.
  static void expectCancelledFlow(const Settled& settled) {
    ASSERT_TRUE(settled->has_value()) << "the flow ended";
    EXPECT_FALSE((*settled)->resolved);
    EXPECT_EQ((*settled)->code, "IOS_STANDARD_CANCELLED");
  }

  platform::dispatch::DeterministicExecutor executor_;
  platform::foundation::testing::TemporaryDirectory home_;
  platform::foundation::testing::ScopedEnvironment environment_;
  platform::log::testing::CaptureSink log_;
  platform::bluetooth::ScopedBluetoothWorld bluetooth_{
      platform::bluetooth::ManagerState::poweredOn};
  platform::dnssd::testing::InMemoryDnssd network_;  // the border-router browse finds nothing
  matter::ScopedMatterWorld world_;
  tools::HubCertificateAuthority authority_ = tools::HubCertificateAuthority::create(0x1F).value();
  std::shared_ptr<MatterCommissionerModule> module_ = std::make_shared<MatterCommissionerModule>();
  platform::jsruntime::ModuleDefinition definition_ = module_->definition();
  std::vector<std::shared_ptr<Bridge::Wait>> waits_;
};

// The flows below open the screens 12.1 s after they start: a 2.1 s border-router browse, then
// a credential store that never answers and a 10 s time-out. The screens then cancel.
class ReadyHandlerTest : public MatterCommissionerSystemPathTest {
 protected:
  ReadyHandlerTest() {
    SetupScreensScript cancel;
    cancel.outcome = SetupScreensScript::Outcome::userCancel;
    screens_.emplace(cancel);
  }
  // A test that stopped half-way still lets its flow end.
  ~ReadyHandlerTest() override { executor_.advance(30); }

  std::optional<ScopedSetupScreensScript> screens_;
  platform::threadnetwork::testing::ScopedCredentialStoreBehavior silentStore_{
      {platform::threadnetwork::CredentialStoreBehavior::Answer::never, 0}};
};

TEST_F(MatterCommissionerSystemPathTest,
       ControllerFailureRejectsBeforeAnyScreenAndObservesNothing) {
  // No credentials file: the controller cannot be prepared.
  ScopedSetupScreensScript screens(SetupScreensScript{});
  for (int attempt = 0; attempt < 2; ++attempt) {  // the first leaves no flow open
    SCOPED_TRACE(attempt);
    auto settled = call("startWithStandardCommissioning", {threadOptions(onNetworkPayload())});
    ASSERT_TRUE(settled->has_value());
    EXPECT_FALSE((*settled)->resolved);
    EXPECT_EQ((*settled)->code, "INIT_ERROR");
    EXPECT_THAT((*settled)->message,
                StartsWith("Controller init failed before standard commissioning: "));
    EXPECT_GT((*settled)->message.size(),
              std::string("Controller init failed before standard commissioning: ").size());
  }
  EXPECT_EQ(readyObservers(), 0u);
  EXPECT_EQ(count("[AppleDeviceSetup]"), 0u) << "the flow never started";
  EXPECT_EQ(count("[ThreadScan]"), 0u);

  ASSERT_TRUE(Handoff::storeOnboardingPayload(onNetworkPayload(), kCommissioningId).has_value());
  Bridge::signalCommissioningReady();
  executor_.runUntil([] { return false; }, 300ms);
  EXPECT_THAT(bridgeLines(), Not(Contains(::testing::HasSubstr("Darwin ready"))));
  EXPECT_EQ(count("[startWithStandardCommissioning]"), 0u);
}

TEST_F(ReadyHandlerTest, ReadySignalWithoutAUsablePayloadIsAnsweredWithAFailure) {
  onboardWithTheHub();
  struct Case {
    const char* name;
    std::optional<Handoff::CommissionHandoff> handoff;
  };
  const Case cases[] = {
      {"no hand-off", std::nullopt},
      {"identifier not a UUID",
       Handoff::CommissionHandoff{{Handoff::kPayloadKey, onNetworkPayload()},
                                  {Handoff::kCommissioningIdKey, "commissioning-1"},
                                  {Handoff::kExtensionPhaseKey, "commissionDevice"}}},
      {"empty payload",
       Handoff::CommissionHandoff{{Handoff::kPayloadKey, ""},
                                  {Handoff::kCommissioningIdKey, kCommissioningId.uuidString()},
                                  {Handoff::kExtensionPhaseKey, "commissionDevice"}}},
  };
  std::size_t handled = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settled = call("startWithStandardCommissioning", {threadOptions(onNetworkPayload())});
    if (c.handoff) {
      ASSERT_TRUE(Handoff::writeCommissionHandoff(*c.handoff).has_value());
    }
    auto verdict = signalReady();
    ASSERT_TRUE(waitForLine(
        "[startWithStandardCommissioning] Darwin ready fired but payload missing", ++handled));
    executor_.advance(0.5);
    expectFailureVerdict(verdict, "App Group payload missing after ready signal");
    ASSERT_FALSE(bridgeLines().empty());
    EXPECT_EQ(bridgeLines().back(), std::string("Darwin ready received extensionLastPhase=") +
                                        (c.handoff ? "commissionDevice" : "none") +
                                        " payloadPresent=false");
    EXPECT_EQ(count("[HubFabricCommissioning] START"), 0u);
    executor_.advance(15);
    expectCancelledFlow(settled);
  }
}

TEST_F(ReadyHandlerTest, FirstReadySignalCommissionsOnceAndLaterOnesDoNot) {
  onboardWithTheHub();
  auto sensor = world_.addDevice(sensorOnNetwork());
  auto settled =
      call("startWithStandardCommissioning", {threadOptions(labelCode(sensorOnNetwork()))});
  // The extension chose the hub's Thread network before it stored the payload.
  Handoff::recordExtensionPhase("selectThreadNetwork");
  ASSERT_TRUE(Handoff::storeOnboardingPayload(onNetworkPayload(), kCommissioningId).has_value());
  // The phase is the extension's text: a right-to-left override in it reaches the logs escaped.
  Handoff::recordExtensionPhase("commissionDevice\xe2\x80\xae");
  auto first = signalReady();
  ASSERT_TRUE(waitForLine("[HubFabricCommissioning] START"));
  EXPECT_EQ(readyObservers(), 1u) << "the flow's own";
  EXPECT_THAT(bridgeLines(), Contains("Darwin ready received extensionLastPhase=commissionDevice"
                                      "\\u202e payloadPresent=true"));
  // With the flag already set, phase 2 starts without waiting for it.
  EXPECT_EQ(count("[Phase2Gate]"), 0u);
  EXPECT_THAT(lines(), Contains("[Phase2Transport] resolving: hasThreadDataset=true "
                                "extensionLastPhase=commissionDevice\\u202e "
                                "extensionUsedThread=true "
                                "threadFirstHint=false → transport=onNetwork"));

  // The extension signals again while phase 2 runs (its passcode session takes two seconds).
  Bridge::signalCommissioningReady();
  ASSERT_TRUE(waitForLine(
      "[startWithStandardCommissioning] Darwin ready ignored: phase 2 already running"));
  // Well before the screens come up at 12.1 s.
  for (int i = 0; i < 100 && !first->has_value(); ++i) executor_.advance(0.1);
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(first->value(), std::nullopt) << "success reported";
  EXPECT_EQ(sensor->committedFabricCount(), 1u);

  // And once more after phase 2: the options were taken, so nothing is commissioned again.
  auto late = signalReady();
  ASSERT_TRUE(waitForLine("[startWithStandardCommissioning] Commissioner or options unavailable"));
  executor_.advance(0.5);
  expectFailureVerdict(late, "Commissioner deallocated before IP commissioning");
  EXPECT_EQ(count("[HubFabricCommissioning] START"), 1u);
  EXPECT_EQ(sensor->committedFabricCount(), 1u);
  executor_.advance(10);
  expectCancelledFlow(settled);
  EXPECT_EQ(readyObservers(), 0u);
}

TEST_F(ReadyHandlerTest, PhaseTwoFailureReachesTheExtensionWithItsMessage) {
  onboardWithTheHub();
  world_.addDevice(sensorOnNetwork(/*trusted=*/false));
  auto settled =
      call("startWithStandardCommissioning", {threadOptions(labelCode(sensorOnNetwork()))});
  Handoff::recordExtensionPhase("selectThreadNetwork");
  ASSERT_TRUE(Handoff::storeOnboardingPayload(onNetworkPayload(), kCommissioningId).has_value());
  auto verdict = signalReady();
  ASSERT_TRUE(waitForLine("[HubFabricCommissioning] START"));
  executor_.advance(6);
  const std::string failed = "[startWithStandardCommissioning] IP commissioning failed: ";
  auto all = lines();
  auto line = std::find_if(all.begin(), all.end(),
                           [&](const std::string& l) { return l.starts_with(failed); });
  ASSERT_NE(line, all.end());
  const std::string message = line->substr(failed.size());
  EXPECT_THAT(message, StartsWith("Commissioning step AttestationVerification failed: "));
  expectFailureVerdict(verdict, message);
  executor_.advance(10);
  expectCancelledFlow(settled);
}

// The extension host process with Tessarin: the screens put a Wi-Fi light on the network, the
// user names it, Tessarin hands it over, and the app commissions it and labels it at the end.
TEST_F(MatterCommissionerSystemPathTest,
       SuccessfulFlowLabelsTheDeviceAtTheEndButNotWithABlankName) {
  onboardWithTheHub();
  const sim::DeviceConfig porch = wifiLight("Porch", 0x301, 20202041);
  const sim::DeviceConfig hall = wifiLight("Hall", 0x402, 20202042);
  world_.addDevice(porch);
  auto hallDevice = world_.addDevice(hall);
  {
    SetupScreensScript script;
    script.deviceName = "Porch light";
    ScopedSetupScreensScript screens(script);
    auto settled = call("startWithStandardCommissioning", {json{{"setupHint", labelCode(porch)}}});
    ASSERT_TRUE(runWithExtension([&] { return settled->has_value(); })) << "flow ended";
    ASSERT_TRUE((*settled)->resolved) << (*settled)->code << " " << (*settled)->message;
    EXPECT_TRUE(runWithExtension([&] {
      return count("[Commissioner] Post-commissioning NodeLabel 'Porch light' written to node 2") >
             0;
    }));
    EXPECT_THAT(lines(), Contains("[Commissioner] Writing post-commissioning NodeLabel 'Porch "
                                  "light' to node 2"));
  }

  SetupScreensScript blank;
  blank.deviceName = "   ";
  ScopedSetupScreensScript screens(blank);
  auto settled = call("startWithStandardCommissioning", {json{{"setupHint", labelCode(hall)}}});
  // What the App Group holds as the recorded name is blank (the extension itself stores none).
  ASSERT_TRUE(Handoff::sharedDefaults()
                  ->set(Handoff::kStandardDeviceNameKey, std::string("   "))
                  .has_value());
  ASSERT_TRUE(runWithExtension([&] { return settled->has_value(); })) << "flow ended";
  ASSERT_TRUE((*settled)->resolved) << (*settled)->code << " " << (*settled)->message;
  executor_.advance(5);
  EXPECT_EQ(hallDevice->committedFabricCount(), 1u);
  EXPECT_EQ(count("[Commissioner] Writing post-commissioning NodeLabel"), 1u) << "Porch only";
  EXPECT_EQ(count("[startWithStandardCommissioning] No device of this flow to label"), 0u);
}

// A dataset of blanks is no Thread dataset for the flow: no Thread step and no wait for the
// Thread choice. Phase 2 still hands the dataset text to the commissioning, which cannot decode
// it; that failure reaches Tessarin with its message, and ends the flow.
TEST_F(MatterCommissionerSystemPathTest,
       BlankDatasetIsNoThreadDatasetAndPhaseTwoFailureReachesTessarin) {
  onboardWithTheHub();
  const sim::DeviceConfig light = wifiLight("Porch", 0x301, 20202041);
  world_.addDevice(light);
  ScopedSetupScreensScript screens(SetupScreensScript{});
  auto settled = call("startWithStandardCommissioning",
                      {json{{"setupHint", labelCode(light)}, {"threadDataset", "  \n "}}});
  ASSERT_TRUE(runWithExtension([&] { return settled->has_value(); })) << "flow ended";
  EXPECT_THAT(lines(), Contains("[Phase2Transport] resolving: hasThreadDataset=false "
                                "extensionLastPhase=commissionDevice extensionUsedThread=false "
                                "threadFirstHint=false → transport=onNetwork"));
  EXPECT_EQ(count("[Phase2Gate]"), 0u);
  EXPECT_EQ(count("[ThreadScan] hub handoff fields"), 0u);
  EXPECT_THAT(lines(), Contains("[startWithStandardCommissioning] IP commissioning failed: Thread "
                                "dataset decode failed"));
  EXPECT_FALSE((*settled)->resolved);
  EXPECT_EQ((*settled)->code, "IOS_STANDARD_FLOW_INTERRUPTED");
  EXPECT_EQ((*settled)->message, "The device-setup extension failed: Thread dataset decode failed");
}

// A Wi-Fi light with the hub's Thread dataset: Tessarin is never asked for a Thread network, so
// its flag never comes, and phase 2 goes on after 45 s without it.
TEST_F(MatterCommissionerSystemPathTest, ReadyHandlerWaitsUpToFortyFiveSecondsForTheThreadChoice) {
  onboardWithTheHub();
  const sim::DeviceConfig light = wifiLight("Porch", 0x301, 20202041);
  auto device = world_.addDevice(light);
  ScopedSetupScreensScript screens(SetupScreensScript{});
  json options = threadOptions(labelCode(light));
  options.erase("extendedAddress");  // no credential store step
  auto settled = call("startWithStandardCommissioning", {options});
  auto second = call("startWithStandardCommissioning", {options});
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ((*second)->code, "STANDARD_COMMISSIONING_ERROR");
  EXPECT_EQ((*second)->message, "Standard commissioning already in progress");
  const std::string waiting =
      "[Phase2Gate] Thread device detected; waiting for selectThreadNetwork flag (up to 45 s)";
  ASSERT_TRUE(runWithExtension([&] { return count(waiting) > 0; }));
  executor_.advance(44.9);
  EXPECT_EQ(count("[Phase2Gate] poll done"), 0u);
  executor_.advance(0.1);
  EXPECT_THAT(lines(), Contains("[Phase2Gate] poll done: flagSet=false"));
  EXPECT_THAT(lines(), Contains("[Phase2Transport] resolving: hasThreadDataset=true "
                                "extensionLastPhase=commissionDevice extensionUsedThread=false "
                                "threadFirstHint=false → transport=onNetwork"));
  ASSERT_TRUE(runWithExtension([&] { return settled->has_value(); })) << "flow ended";
  EXPECT_TRUE((*settled)->resolved) << (*settled)->code << " " << (*settled)->message;
  EXPECT_EQ(device->committedFabricCount(), 1u);
}

// "startStandardCommissioning" runs the screens alone and hands back what the extension left;
// it never answers the extension. The screens' test extension accepts every operation; the test
// leaves the payload and the name in the App Group while the screens are up.
TEST_F(MatterCommissionerSystemPathTest, StandardCommissioningResolvesWithWhatTheExtensionLeft) {
  environment_.set("CORVANA_MATTER_EXTENSION", TEST_EXTENSION_PATH);
  const sim::DeviceConfig light = wifiLight("Porch", 0x301, 20202041);
  world_.addDevice(light);
  ScopedSetupScreensScript screens(SetupScreensScript{});
  auto settled = call("startStandardCommissioning", {json{{"setupHint", labelCode(light)}}});
  const auto extensionLog =
      home_.path() / "AppGroups" / "group.com.corvana.hub.matter" / "test-extension.log";
  // Once the extension has answered its first operation the screens are up, and they go on only
  // as the queues run.
  ASSERT_TRUE(executor_.runUntil([&] { return std::filesystem::exists(extensionLog); }, 20s));
  EXPECT_EQ(readyObservers(), 0u);
  ASSERT_TRUE(Handoff::storeOnboardingPayload("MT:PAYLOAD", kCommissioningId).has_value());
  Handoff::storeStandardDeviceName(" Porch light ");
  Bridge::signalCommissioningReady();  // nobody listens

  ASSERT_TRUE(runWithExtension([&] { return settled->has_value(); }));
  executor_.runUntil([] { return false; }, 200ms);
  EXPECT_THAT(bridgeLines(), Not(Contains(::testing::HasSubstr("Darwin ready"))));
  ASSERT_TRUE((*settled)->resolved) << (*settled)->code << " " << (*settled)->message;
  EXPECT_EQ((*settled)->value, (json{{"onboardingPayload", "MT:PAYLOAD"},
                                     {"commissioningId", "123E4567-E89B-12D3-A456-426614174000"},
                                     {"deviceName", "Porch light"}}));
  EXPECT_EQ(Handoff::readCommissionPayload(), std::nullopt) << "taken";
  EXPECT_FALSE(Handoff::sharedDefaults()->object(Bridge::kSuccessKey).has_value())
      << "no answer to the extension";
  EXPECT_EQ(module_->commissioner(), nullptr);
}

TEST_F(MatterCommissionerSystemPathTest, StandardCommissioningPutsTheCodeBeforeTheMessage) {
  SetupScreensScript cancel;
  cancel.outcome = SetupScreensScript::Outcome::userCancel;
  ScopedSetupScreensScript screens(cancel);
  auto settled = call("startStandardCommissioning", {nullptr});
  ASSERT_TRUE(settled->has_value());
  EXPECT_FALSE((*settled)->resolved);
  EXPECT_EQ((*settled)->code, "STANDARD_COMMISSIONING_ERROR");
  EXPECT_EQ((*settled)->message,
            "IOS_STANDARD_CANCELLED: The operation was cancelled by the user.");
  EXPECT_EQ(module_->commissioner(), nullptr);
}

}  // namespace
}  // namespace corvana
