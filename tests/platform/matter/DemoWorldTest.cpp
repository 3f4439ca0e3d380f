/*
 * Commissions the simulated demo world's light and sensor end to end through a device controller,
 * then reads each one's product name. SetUp reads the root certificate file from the resources
 * directory, starts the shared controller factory with that single root and fresh in-memory
 * storage, and creates a controller on a new test fabric whose operational certificates come from
 * a test issuer. The commission helper parses a setup code, opens a session, commissions the node
 * and reads BasicInformation. Between steps it advances the deterministic executor so that
 * callbacks queued on the main queue run. Delegate records what those callbacks reported and is
 * reset before each commissioning.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/Queue.h"
#include "platform/matter/BaseClusterBasicInformation.h"
#include "platform/matter/DeviceControllerFactory.h"
#include "platform/matter/sim/WorldFile.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "platform/matter/testing/TestFabric.h"
#include "platform/security/Certificate.h"
#include "tests/support/Matchers.h"

namespace platform::matter {
namespace {

using corvana::testing::IsOk;

// Reads the named file under the build's resources directory as raw bytes; if the file cannot be
// opened the result is empty, which SetUp's header check then rejects.
std::string resource(const std::string& name) {
  std::ifstream file(std::filesystem::path(CORVANA_RESOURCES_DIR) / name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Keeps the outcome of the two commissioning callbacks so a test can inspect them after stepping
// the executor; sessionDone tells a session that finished without error apart from one that never
// reported.
class Delegate : public DeviceControllerDelegate {
 public:
  void commissioningSessionEstablishmentDone(DeviceController&, std::optional<Error> e) override {
    sessionError = std::move(e);
    sessionDone = true;
  }
  // The reported id is later compared with the node ID the test asked for, and completeError must
  // stay empty for success.
  void commissioningComplete(DeviceController&, std::optional<Error> e,
                             std::optional<std::uint64_t> id) override {
    completeError = std::move(e);
    nodeID = id;
  }
  bool sessionDone = false;
  std::optional<Error> sessionError, completeError;
  std::optional<std::uint64_t> nodeID;
};

// The app's shipped trust roots and the demo world belong together: its devices pass attestation
// against the roots in "dcl-paa-roots.pem", and their setup codes commission them.
class DemoWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string roots = resource("dcl-paa-roots.pem");
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
    // 0 means the file opens with the root-count line.
    ASSERT_EQ(roots.rfind("# Roots: 1\n", 0), 0u) << "the file starts with its root count";
    auto certificates = security::Certificate::createFromPem(roots);
    ASSERT_THAT(certificates, IsOk());
    // The count in the header and the parsed certificates must agree on exactly one root, whose
    // data becomes the factory's only trust root.
    ASSERT_EQ(certificates->size(), 1u);
    // The storage is created anew in each SetUp, so no fabric written by one test is visible to
    // the next.
    ASSERT_THAT(factory_.startControllerFactory(
                    {std::make_shared<InMemoryStorage>(), {(*certificates)[0].data()}}),
                IsOk());
    DeviceControllerStartupParams params = fabric_.startupParams();
    // Operational certificates for commissioned devices come from issuer_ on its own queue; the
    // factory tests show that an issuer with no queue is refused.
    params.operationalCertificateIssuer = issuer_;
    params.operationalCertificateIssuerQueue = dispatch::Queue("issuer");
    auto controller = factory_.createControllerOnNewFabric(params);
    ASSERT_THAT(controller, IsOk());
    controller_ = *controller;
    // Delegate callbacks are delivered on the main queue, so commission must advance executor_
    // before it reads what the delegate saw.
    controller_->addDeviceControllerDelegate(delegate_, dispatch::Queue::main());
  }

  // Commissions the device of `code` as `nodeID` and returns its ProductName.
  std::string commission(const std::string& code, std::uint64_t nodeID,
                         const CommissioningParameters& parameters) {
    *delegate_ = Delegate();
    // The issuer gets the node ID before the session starts, and the same ID goes to
    // setupCommissioningSession and commissionNode, so all three agree.
    issuer_->setNodeID(nodeID);
    auto payload = SetupPayload::setupPayloadWithOnboardingPayload(code);
    EXPECT_THAT(payload, IsOk());
    // With no payload none of the later steps can run; the empty name that is returned also fails
    // the caller's product-name comparison.
    if (!payload) return {};
    EXPECT_THAT(controller_->setupCommissioningSession(*payload, nodeID), IsOk());
    // Advancing the executor lets session establishment run and its callback arrive, so
    // sessionDone can be checked on the next line.
    executor_.advance(10);
    EXPECT_TRUE(delegate_->sessionDone);
    EXPECT_EQ(delegate_->sessionError, std::nullopt);
    // Commissioning begins only once the session is up, and it needs the network credentials in
    // parameters to bring the device onto Wi-Fi or Thread.
    EXPECT_THAT(controller_->commissionNode(nodeID, parameters), IsOk());
    executor_.advance(60);
    EXPECT_EQ(delegate_->completeError, std::nullopt);
    EXPECT_EQ(delegate_->nodeID, nodeID);

    std::string name;
    // The BasicInformation cluster is read on endpoint 0 of the new node; a missing value leaves
    // the name empty instead of failing.
    auto info = BaseClusterBasicInformation::create(BaseDevice(nodeID, controller_), 0,
                                                    dispatch::Queue::main());
    EXPECT_THAT(info, IsOk());
    if (info) info->readAttributeProductName([&](auto value) { name = value.value_or(""); });
    // A single step delivers the read's callback; if it does not arrive, name stays empty and the
    // caller's comparison fails.
    executor_.advance(1);
    return name;
  }

  // Members are built in declaration order and destroyed in reverse: the executor and both scoped
  // worlds exist before any controller, and issuer_ is built from fabric_, which therefore has to
  // be declared first.
  dispatch::DeterministicExecutor executor_;
  bluetooth::ScopedBluetoothWorld bluetooth_;
  ScopedMatterWorld world_{sim::demoWorldConfig()};
  DeviceControllerFactory& factory_ = DeviceControllerFactory::sharedInstance();
  TestFabric fabric_ = TestFabric::create();
  std::shared_ptr<TestCertificateIssuer> issuer_ = std::make_shared<TestCertificateIssuer>(fabric_);
  std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
  std::shared_ptr<DeviceController> controller_;
};

TEST_F(DemoWorldTest, LightJoinsTheDemoWiFi) {
  CommissioningParameters parameters;
  parameters.countryCode = "US";
  // The SSID and the credentials are passed as raw bytes, not as strings; the password is copied
  // byte for byte from the std::string.
  parameters.wifiSSID =
      std::vector<std::uint8_t>{'C', 'o', 'r', 'v', 'a', 'n', 'a', 'H', 'o', 'm', 'e'};
  std::string password = "corvana-demo";
  parameters.wifiCredentials = std::vector<std::uint8_t>(password.begin(), password.end());
  // The Matter standard's example code: passcode 20202021, discriminator 3840.
  EXPECT_EQ(commission("34970112332", 0x21, parameters), "Corvana Demo Light");
}

TEST_F(DemoWorldTest, SensorJoinsTheDemoThreadNetwork) {
  // Builds the sensor's payload from its fields (passcode 20202022, discriminator 3841) instead of
  // a literal code, so the QR encoder is exercised before commission parses the result.
  SetupPayload payload(20202022, 3841);
  payload.setVendorID(0xFFF1);
  payload.setProductID(0x8002);
  // Bluetooth LE is the only discovery capability set on this payload.
  payload.setDiscoveryCapabilities(DiscoveryCapabilities::kBLE);
  CommissioningParameters parameters;
  parameters.countryCode = "US";
  parameters.threadOperationalDataset =
      std::vector<std::uint8_t>{0x02, 0x08, 0xDE, 0xAD, 0x00, 0xBE, 0xEF, 0x00, 0xCA, 0xFE};
  EXPECT_EQ(commission(*payload.qrCodeString(), 0x22, parameters), "Corvana Demo Sensor");
}

// The sensor is commissioned first so that its manual code must get past the light; commission
// resets the delegate, so the results of the second call are not mixed with the first.
TEST_F(DemoWorldTest, ManualCodesFindEitherDeviceThoughTheyShareAShortDiscriminator) {
  // Light (3840) and sensor (3841) share the upper four bits, 15: the sensor's manual code first
  // meets the light, whose secure session refuses the passcode, and goes on to the sensor.
  CommissioningParameters thread;
  thread.countryCode = "US";
  thread.threadOperationalDataset =
      std::vector<std::uint8_t>{0x02, 0x08, 0xDE, 0xAD, 0x00, 0xBE, 0xEF, 0x00, 0xCA, 0xFE};
  // Passcode 20202022, discriminator 3841 (tools/manual-pairing-code.py).
  EXPECT_EQ(commission("34970212338", 0x22, thread), "Corvana Demo Sensor");

  // With the sensor already on the Thread network, the light's manual code must still reach the
  // light and bring it onto the Wi-Fi network.
  CommissioningParameters wifi;
  wifi.countryCode = "US";
  wifi.wifiSSID = std::vector<std::uint8_t>{'C', 'o', 'r', 'v', 'a', 'n', 'a', 'H', 'o', 'm', 'e'};
  std::string password = "corvana-demo";
  wifi.wifiCredentials = std::vector<std::uint8_t>(password.begin(), password.end());
  EXPECT_EQ(commission("34970112332", 0x21, wifi), "Corvana Demo Light");
}

}  // namespace
}  // namespace platform::matter
