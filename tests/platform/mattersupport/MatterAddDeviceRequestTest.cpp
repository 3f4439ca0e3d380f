/*
 * Drives MatterAddDeviceRequest::perform against a simulated Matter world and scripted setup
 * screens on a DeterministicExecutor. The first tests end before any extension runs and check the
 * error code and text that each scripted ending or missing precondition yields. PhaseOneTest
 * launches the real extension host with the test extension, which appends every call it receives
 * to a log in the App Group container. Those tests read the log back to check the order and
 * arguments of the calls, then query the world to see whether the device joined its network and
 * became commissionable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/appgroup/Container.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/matter/sim/World.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "platform/mattersupport/MatterAddDeviceRequest.h"
#include "platform/mattersupport/MatterSupportErrors.h"
#include "platform/mattersupport/SetupScreensWorld.h"
#include "platform/mattersupport/testing/ScopedSetupScreensScript.h"
#include "tests/platform/appgroup/TemporaryHome.h"
#include "tests/support/Matchers.h"

namespace platform::mattersupport {
namespace {

using corvana::testing::HasError;
using Outcome = SetupScreensScript::Outcome;
using matter::sim::DeviceConfig;
using matter::sim::Transport;

// Its SSID matches the single Wi-Fi entry in scannedWorld, and its passcode 20202021 and
// discriminator 3840 are what the tests put in their payloads.
DeviceConfig wifiLight() {
  DeviceConfig light;
  light.name = "Porch light";
  light.discriminator = 3840;
  light.passcode = 20202021;
  light.wifi = matter::sim::WiFiNetworkConfig{"CorvanaHome", "corvana-demo"};
  return light;
}

// These bytes are 0xDEAD00BEEF00CAFE, the id of the second Thread network in scannedWorld's scan;
// the failure test shows that when another network is chosen, the sensor stays off.
DeviceConfig threadSensor() {
  DeviceConfig sensor;
  sensor.name = "Door sensor";
  sensor.discriminator = 3841;
  sensor.passcode = 20202022;
  sensor.thread =
      matter::sim::ThreadNetworkConfig{{0xDE, 0xAD, 0x00, 0xBE, 0xEF, 0x00, 0xCA, 0xFE}};
  return sensor;
}

matter::sim::WorldConfig worldOf(std::vector<DeviceConfig> devices) {
  matter::sim::WorldConfig config;
  config.devices = std::move(devices);
  return config;
}

// The Thread scan lists another mesh first on purpose: the test extension picks the first entry,
// so the tests that need the sensor to join reorder or trim this list.
SetupScreensScript scannedWorld(Outcome outcome = Outcome::complete) {
  SetupScreensScript script;
  script.outcome = outcome;
  script.deviceName = "Front door";
  script.wifiScan = {{{'C', 'o', 'r', 'v', 'a', 'n', 'a', 'H', 'o', 'm', 'e'}, 2, -48}};
  script.threadScan = {{"OtherMesh", 0x1111111111111111, {1, 2, 3, 4, 5, 6, 7, 8}},
                       {"CorvanaThread", 0xDEAD00BEEF00CAFE, {8, 7, 6, 5, 4, 3, 2, 1}}};
  return script;
}

// The single home "Corvana Hub" is what the extension's rooms call receives.
MatterAddDeviceRequest hubRequest(std::optional<matter::SetupPayload> payload) {
  MatterAddDeviceRequest request(
      MatterAddDeviceRequest::Topology{"Corvana", {MatterAddDeviceRequest::Home{"Corvana Hub"}}});
  request.setupPayload = std::move(payload);
  request.shouldScanNetworks = true;
  return request;
}

class MatterAddDeviceRequestTest : public ::testing::Test {
 protected:
  // Performs `request` and returns its outcome once it came: nothing if it did not within a
  // virtual hour, or, with an extension host process, the real time that process may take.
  std::optional<std::optional<Error>> perform(const MatterAddDeviceRequest& request,
                                              bool withHost = false) {
    // The callback holds its own copy of the shared_ptr, so a callback that fires after perform
    // returns still writes to live storage. The outer optional stays empty until the callback
    // runs, and the inner one is empty on success.
    auto outcome = std::make_shared<std::optional<std::optional<Error>>>();
    request.perform([outcome](std::optional<Error> error) { outcome->emplace(std::move(error)); });
    if (withHost)
      executor_.runUntil([&] { return outcome->has_value(); }, std::chrono::seconds(20));
    executor_.advance(3600);
    return *outcome;
  }

  dispatch::DeterministicExecutor executor_;
  corvana::testing::TemporaryHome home_;
  foundation::testing::ScopedEnvironment env_;
};

TEST_F(MatterAddDeviceRequestTest, ScriptedScreensEndWithTheirErrorsWithoutAnExtension) {
  matter::ScopedMatterWorld world(worldOf({wifiLight()}));
  struct Case {
    const char* name;
    Outcome outcome;
    std::int64_t code;
    const char* description;
  };
  const Case cases[] = {{"user cancel", Outcome::userCancel, kUserCancelled,
                         "The operation was cancelled by the user."},
                        {"device not found", Outcome::deviceNotFound, kDeviceNotFound,
                         "No matching accessory was found."},
                        {"extension error", Outcome::extensionError, kExtensionFailed,
                         "The device-setup extension failed: Hub Thread network is not visible"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupScreensScript script = scannedWorld(c.outcome);
    // The extension-error case's expected description ends with this text.
    script.extensionError = "Hub Thread network is not visible";
    testing::ScopedSetupScreensScript scripted(script);
    auto outcome = perform(hubRequest(std::nullopt));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_THAT(*outcome, HasError("MatterSupportErrorDomain", c.code));
    EXPECT_EQ((*outcome)->localizedDescription(), c.description);
  }
  // None of the scripted endings commissions anything, so the light never reaches its network.
  EXPECT_FALSE(world.device("Porch light")->isOnNetwork());
}

TEST_F(MatterAddDeviceRequestTest, ScreensThatNeverReturnNeverComplete) {
  matter::ScopedMatterWorld world(worldOf({wifiLight()}));
  testing::ScopedSetupScreensScript scripted(scannedWorld(Outcome::neverReturns));
  // A script that never returns leaves the callback unrun, so perform reports no outcome even
  // after the virtual hour.
  EXPECT_EQ(perform(hubRequest(std::nullopt)), std::nullopt);
}

TEST_F(MatterAddDeviceRequestTest, NoDeviceNoExtensionOrAnUntrustedDeviceFailBeforePhaseOne) {
  testing::ScopedSetupScreensScript scripted(scannedWorld());
  DeviceConfig untrusted = wifiLight();
  untrusted.attestationTrusted = false;
  matter::ScopedMatterWorld world(worldOf({untrusted}));

  // The passcode 20202022 differs from the light's 20202021, so no device matches and the request
  // ends with kDeviceNotFound.
  auto other = perform(hubRequest(matter::SetupPayload(20202022, 3840)));
  ASSERT_TRUE(other.has_value());
  EXPECT_THAT(*other, HasError("MatterSupportErrorDomain", kDeviceNotFound));

  // This payload finds the light, but its attestation is untrusted, so setup fails with
  // kSetupFailed wrapping an MTRErrorDomain error.
  auto attestation = perform(hubRequest(matter::SetupPayload(20202021, 3840)));
  ASSERT_TRUE(attestation.has_value());
  ASSERT_THAT(*attestation, HasError("MatterSupportErrorDomain", kSetupFailed));
  ASSERT_NE((*attestation)->underlying(), nullptr);
  EXPECT_THAT(*(*attestation)->underlying(), HasError("MTRErrorDomain", 1));

  matter::ScopedMatterWorld trusted(worldOf({wifiLight()}));
  // With CORVANA_MATTER_EXTENSION unset there is no extension to launch, and the request ends with
  // kExtensionUnavailable.
  env_.unset("CORVANA_MATTER_EXTENSION");
  auto noExtension = perform(hubRequest(std::nullopt));
  ASSERT_TRUE(noExtension.has_value());
  EXPECT_THAT(*noExtension, HasError("MatterSupportErrorDomain", kExtensionUnavailable));
}

TEST(SetupScreensWorldTest, ReadsItsSectionOfTheWorldFile) {
  // The setupScreens section is read from the same world-file text, and the devices key beside it
  // is accepted.
  auto script = parseSetupScreensScript(R"({"devices": [], "setupScreens": {
      "outcome": "userCancel", "deviceName": "Porch",
      "wifiScan": [{"ssid": "CorvanaHome", "band": 2, "rssi": -48}],
      "threadScan": [{"networkName": "Mesh", "extendedPanId": "DEAD00BEEF00CAFE",
                      "extendedAddress": "1a2b3c4d5e6f7081"}],
      "commissioningWindow": {"discriminator": 1234, "passcode": 11223344}}})");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->outcome, Outcome::userCancel);
  EXPECT_EQ(script->deviceName, "Porch");
  ASSERT_EQ(script->wifiScan.size(), 1u);
  EXPECT_EQ(script->wifiScan[0].rssi, -48);
  ASSERT_EQ(script->threadScan.size(), 1u);
  EXPECT_EQ(script->threadScan[0].extendedPANID, 0xDEAD00BEEF00CAFEu);
  EXPECT_EQ(script->windowDiscriminator, 1234);
  EXPECT_EQ(script->windowPasscode, 11223344u);

  // Each input breaks one rule: an unknown outcome, a non-string SSID, a 4-digit extended PAN id,
  // a discriminator of 5000 where 1234 passed above, and an unknown key. All of them end in
  // kSetupFailed.
  for (const char* bad : {R"({"setupScreens": {"outcome": "later"}})",
                          R"({"setupScreens": {"wifiScan": [{"ssid": 5}]}})",
                          R"({"setupScreens": {"threadScan": [{"extendedPanId": "DEAD"}]}})",
                          R"({"setupScreens": {"commissioningWindow": {"discriminator": 5000,
                                                                       "passcode": 1}}})",
                          R"({"setupScreens": {"screens": 2}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(parseSetupScreensScript(bad), HasError("MatterSupportErrorDomain", kSetupFailed));
  }
}

// Phase 1 with the real extension host process and the test extension library.
class PhaseOneTest : public MatterAddDeviceRequestTest {
 protected:
  PhaseOneTest() {
    // EXTENSION_HOST_PATH and TEST_EXTENSION_PATH are macros supplied by the build, so these tests
    // run the built host and the test extension library.
    env_.set("CORVANA_MATTER_EXTENSION_HOST", EXTENSION_HOST_PATH);
    env_.set("CORVANA_MATTER_EXTENSION", TEST_EXTENSION_PATH);
  }

  std::vector<std::string> extensionCalls() const {
    std::vector<std::string> lines;
    // The test extension writes its log in this container, the only place both processes share,
    // one line per call in the order the calls arrived.
    auto container = appgroup::containerURL("group.com.corvana.hub.matter");
    std::ifstream in(*container / "test-extension.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Checks that the device is on its network and commissionable there under the payload the
  // extension was given, and only under it.
  void expectCommissionableOnNetwork(const std::shared_ptr<matter::sim::SimulatedDevice>& device,
                                     const std::string& commissionLine) {
    // A commission line reads "commissionDevice <payload> <uuid>", so the payload is the word
    // between the first and second spaces.
    auto words = commissionLine.substr(commissionLine.find(' ') + 1);
    auto payload =
        matter::SetupPayload::setupPayloadWithOnboardingPayload(words.substr(0, words.find(' ')));
    ASSERT_TRUE(payload.has_value()) << commissionLine;
    EXPECT_EQ(payload->discoveryCapabilities(), matter::DiscoveryCapabilities::kOnNetwork);
    EXPECT_TRUE(device->isOnNetwork());
    // Looking up the payload's discriminator on the network must return this device and no other.
    EXPECT_EQ(matter::sim::World::shared().findCommissionable(Transport::onNetwork,
                                                              payload->discriminator(), false),
              std::vector<std::shared_ptr<matter::sim::SimulatedDevice>>{device});
    // When the extension got a new passcode, the one on the label must no longer open a PASE
    // session.
    if (payload->setupPasscode() != device->config().passcode) {
      EXPECT_FALSE(device->establishPASE(device->config().passcode).has_value());  // the label's
    }
    EXPECT_TRUE(device->establishPASE(payload->setupPasscode()).has_value());
  }
};

TEST_F(PhaseOneTest, WiFiDeviceJoinsAndIsCommissionableOnNetworkWithTheNewPayload) {
  testing::ScopedSetupScreensScript scripted(scannedWorld());
  matter::ScopedMatterWorld world(worldOf({threadSensor(), wifiLight()}));

  // Only the light matches 20202021/3840, so the sensor in the same world must stay off its
  // network.
  auto outcome = perform(hubRequest(matter::SetupPayload(20202021, 3840)), true);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(*outcome, std::nullopt) << (*outcome)->localizedDescription();

  auto calls = extensionCalls();
  // The five calls come in the flow's order: the credential check, the network choice with the
  // scan, rooms for the request's home, configuration with the screens' device name and the
  // extension's "Devices" room, then commissioning with an MT: onboarding payload.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], "validateDeviceCredential");
  EXPECT_EQ(calls[1], "selectWiFiNetwork CorvanaHome/2/-48");
  EXPECT_EQ(calls[2], "rooms Corvana Hub");
  EXPECT_EQ(calls[3], "configureDevice Front door in Devices");
  EXPECT_TRUE(calls[4].starts_with("commissionDevice MT:")) << calls[4];
  expectCommissionableOnNetwork(world.device("Porch light"), calls[4]);
  EXPECT_FALSE(world.device("Door sensor")->isOnNetwork());
}

TEST_F(PhaseOneTest, ThreadDeviceJoinsTheNetworkTheExtensionChose) {
  SetupScreensScript script = scannedWorld();
  std::swap(script.threadScan[0], script.threadScan[1]);  // the hub's network first
  testing::ScopedSetupScreensScript scripted(script);
  matter::ScopedMatterWorld world(worldOf({threadSensor()}));

  auto outcome = perform(hubRequest(std::nullopt), true);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(*outcome, std::nullopt) << (*outcome)->localizedDescription();

  auto calls = extensionCalls();
  ASSERT_EQ(calls.size(), 5u);
  // The extension logs extended PAN ids in decimal: 16045481867444538110 is 0xDEAD00BEEF00CAFE,
  // and 1229782938247303441 is 0x1111111111111111, which now comes second.
  EXPECT_EQ(calls[1],
            "selectThreadNetwork CorvanaThread/16045481867444538110 "
            "OtherMesh/1229782938247303441");
  expectCommissionableOnNetwork(world.device("Door sensor"), calls[4]);
}

TEST_F(PhaseOneTest, ANetworkTheDeviceCannotJoinOrAFailedOperationEndsTheFlow) {
  matter::ScopedMatterWorld world(worldOf({threadSensor()}));
  {
    testing::ScopedSetupScreensScript scripted(scannedWorld());  // another mesh listed first
    auto wrongMesh = perform(hubRequest(std::nullopt), true);
    ASSERT_TRUE(wrongMesh.has_value());
    // The extension chose the first mesh, which the sensor cannot join, so the flow ends with
    // kNetworkUnavailable.
    EXPECT_THAT(*wrongMesh, HasError("MatterSupportErrorDomain", kNetworkUnavailable));
    EXPECT_FALSE(world.device("Door sensor")->isOnNetwork());
  }

  SetupScreensScript script = scannedWorld();
  // Dropping the other mesh leaves the sensor's network first, so the flow gets as far as
  // configureDevice, which the environment variable makes fail.
  script.threadScan.erase(script.threadScan.begin());
  testing::ScopedSetupScreensScript scripted(script);
  env_.set("TEST_EXTENSION_FAIL", "configureDevice");
  auto refused = perform(hubRequest(std::nullopt), true);
  ASSERT_TRUE(refused.has_value());
  ASSERT_THAT(*refused, HasError("MatterSupportErrorDomain", kExtensionFailed));
  EXPECT_EQ((*refused)->localizedDescription(),
            "The device-setup extension failed: configureDevice refused");
  ASSERT_NE((*refused)->underlying(), nullptr);
  // The wrapped error keeps the errorCode the extension attached to its failure.
  EXPECT_EQ((*refused)->underlying()->errorCode(), "IOS_THREAD_HANDOFF_INVALID");
  EXPECT_FALSE(world.device("Door sensor")->isOnNetwork());
}

}  // namespace
}  // namespace platform::mattersupport
