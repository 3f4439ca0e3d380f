/*
 * Builds a controller for each test and drives commissioning and ACL access against the simulated
 * Matter world. It steps the deterministic executor far enough that each asynchronous answer has
 * arrived before it is checked. SetUp starts the shared controller factory with in-memory storage
 * and the test attestation authority's certificate. It then creates controller_ on a new fabric
 * whose operational certificates come from issuer_. commission, readACL and writeACL all go
 * through controller_, so they need SetUp to have succeeded, while the log helpers only read what
 * the capture sink has collected.
 */
#include "tests/controller/MatterDeviceFixture.h"

#include <gmock/gmock.h>

#include <optional>
#include <utility>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/matter/CommissioningParameters.h"
#include "platform/matter/DeviceControllerDelegate.h"
#include "platform/matter/DeviceControllerFactory.h"
#include "platform/matter/SetupPayload.h"
#include "platform/matter/sim/TestAttestationAuthority.h"
#include "tests/support/Matchers.h"

namespace corvana::testing {
namespace {

using platform::Error;
using platform::dispatch::Queue;
namespace matter = platform::matter;

// The same network name and password go into light()'s Wi-Fi config and into the commissioning
// parameters, so the device is handed the network it is set up to join.
constexpr const char* kSSID = "Home";
constexpr const char* kPassword = "secret";

// Remembers how the last commissioning step the framework reported ended.
class OutcomeDelegate : public matter::DeviceControllerDelegate {
 public:
  // Each callback overwrites failure, so it holds the error of whichever step reported last;
  // commission checks it right after each step.
  void commissioningSessionEstablishmentDone(matter::DeviceController&,
                                             std::optional<Error> error) override {
    sessionDone = true;
    failure = std::move(error);
  }
  void commissioningComplete(matter::DeviceController&, std::optional<Error> error,
                             std::optional<std::uint64_t>) override {
    complete = true;
    failure = std::move(error);
  }

  bool sessionDone = false;
  bool complete = false;
  std::optional<Error> failure;
};

// Copies the characters byte for byte, with no terminator, because the Wi-Fi fields of the
// parameters take raw bytes.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

matter::sim::DeviceConfig light() {
  matter::sim::DeviceConfig config;
  config.name = "Light";
  config.productName = "Test Light";
  config.nodeLabel = "Porch";
  config.endpoints = {{1, {{0x0100, 1}}, {0x0006, 0x0008}}};
  config.wifi = matter::sim::WiFiNetworkConfig{kSSID, kPassword};
  return config;
}

void MatterDeviceFixture::SetUp() {
  auto& factory = matter::DeviceControllerFactory::sharedInstance();
  // A fatal failure here ends SetUp and gtest then skips the test body, so no test runs against a
  // missing controller.
  ASSERT_THAT(
      factory.startControllerFactory({std::make_shared<matter::InMemoryStorage>(),
                                      {matter::sim::testProductAttestationAuthorityCertificate()}}),
      IsOk());
  matter::DeviceControllerStartupParams params = fabric_.startupParams();
  params.operationalCertificateIssuer = issuer_;
  // The issuer is called on its own named queue rather than on the main queue.
  params.operationalCertificateIssuerQueue = Queue("com.corvana.matter.deviceNOCIssuer");
  auto controller = factory.createControllerOnNewFabric(params);
  ASSERT_THAT(controller, IsOk());
  // Only reached when creation succeeded, so controller_ is non-null in every test body.
  controller_ = *controller;
}

std::shared_ptr<matter::sim::SimulatedDevice> MatterDeviceFixture::commission(
    matter::sim::DeviceConfig config, std::uint64_t nodeId) {
  // Set first, so anything the issuer hands out while this device is commissioned carries nodeId;
  // tests that commission several devices call this with a new id each time.
  issuer_->setNodeID(nodeId);
  auto device = world_.addDevice(config);
  // A fresh delegate per call, so its flags start false and only this commissioning can set them.
  auto delegate = std::make_shared<OutcomeDelegate>();
  controller_->addDeviceControllerDelegate(delegate, Queue::main());

  // The payload is built from the device's own passcode and discriminator, with discovery limited
  // to Bluetooth LE.
  matter::SetupPayload payload(config.passcode, config.discriminator);
  payload.setDiscoveryCapabilities(matter::DiscoveryCapabilities::kBLE);
  EXPECT_THAT(controller_->setupCommissioningSession(payload, nodeId), IsOk());
  // 100 s of simulated time lets the session finish. The checks use EXPECT, so a failed step is
  // recorded, commissioning goes on and the device is still returned.
  executor_.advance(100);
  EXPECT_TRUE(delegate->sessionDone && !delegate->failure);

  matter::CommissioningParameters parameters;
  parameters.countryCode = "US";
  parameters.wifiSSID = bytes(kSSID);
  parameters.wifiCredentials = bytes(kPassword);
  EXPECT_THAT(controller_->commissionNode(nodeId, parameters), IsOk());
  // Commissioning gets 400 s, after which complete must be set with no error recorded.
  executor_.advance(400);
  EXPECT_TRUE(delegate->complete && !delegate->failure);
  return device;
}

std::vector<matter::AccessControlClusterAccessControlEntryStruct> MatterDeviceFixture::readACL() {
  // Always the ACL on endpoint 0 of kNodeId. If create yields nothing, no read is issued and the
  // check below fails.
  auto cluster = matter::BaseClusterAccessControl::create(matter::BaseDevice(kNodeId, controller_),
                                                          0, Queue::main());
  std::optional<
      std::expected<std::vector<matter::AccessControlClusterAccessControlEntryStruct>, Error>>
      read;
  // The callback writes into a local through a reference, so the clock must be advanced here,
  // before returning, for the answer to land while read still exists.
  if (cluster) cluster->readAttributeACL([&](auto entries) { read = std::move(entries); });
  executor_.advance(30);
  EXPECT_TRUE(read && *read) << "the ACL could not be read";
  // On any failure the caller gets an empty list, so a test that goes on past the failed check
  // sees no entries.
  return read && *read ? **read
                       : std::vector<matter::AccessControlClusterAccessControlEntryStruct>{};
}

void MatterDeviceFixture::writeACL(
    std::vector<matter::AccessControlClusterAccessControlEntryStruct> entries) {
  auto cluster = matter::BaseClusterAccessControl::create(matter::BaseDevice(kNodeId, controller_),
                                                          0, Queue::main());
  // The outer optional says whether an answer came at all, and the inner one holds the error it
  // carried; success is an answer holding no error.
  std::optional<std::optional<Error>> written;
  if (cluster) {
    cluster->writeAttributeACL(std::move(entries), [&](auto error) { written = std::move(error); });
  }
  executor_.advance(30);
  EXPECT_TRUE(written && !*written) << "the ACL could not be written";
}

std::vector<std::string> MatterDeviceFixture::messages() const {
  std::vector<std::string> messages;
  for (const auto& entry : log_.entries()) messages.push_back(entry.message);
  return messages;
}

int MatterDeviceFixture::countLogged(const std::string& text) const {
  int count = 0;
  for (const auto& entry : log_.entries()) {
    // Counts messages, not occurrences: a message containing text twice adds one.
    if (entry.message.find(text) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace corvana::testing
