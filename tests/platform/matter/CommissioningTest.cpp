/*
 * Drives end-to-end commissioning of simulated Matter devices through a DeviceController and then
 * reads and writes their clusters. The fixture starts the shared factory, creates a controller on
 * a new test fabric with a TestCertificateIssuer, and registers a RecordingDelegate on the main
 * queue. A DeterministicExecutor runs simulated time, so callbacks arrive only while a test calls
 * advance or runUntilIdle. A test sets up a session, waits for the session callback, calls
 * commissionNode and waits for the completion callback, and commission() wraps that sequence.
 * Between cases the tests reset the shared simulated world to get fresh devices, inject step
 * faults or delays into a device, or swap in other issuers and storage delegates.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/Queue.h"
#include "platform/matter/BaseClusterAccessControl.h"
#include "platform/matter/BaseClusterBasicInformation.h"
#include "platform/matter/BaseClusterDescriptor.h"
#include "platform/matter/BaseClusterNetworkCommissioning.h"
#include "platform/matter/Certificates.h"
#include "platform/matter/DeviceControllerFactory.h"
#include "platform/matter/Errors.h"
#include "platform/matter/sim/TestAttestationAuthority.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "platform/matter/testing/TestFabric.h"
#include "platform/security/SecKey.h"
#include "tests/support/Matchers.h"

namespace platform::matter {
namespace {

using bluetooth::ManagerState;
using corvana::testing::HasError;
using corvana::testing::IsOk;
using sim::CommissioningStep;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The node id the issuer assigns and the controller commissions; the fixture's BaseDevice, node(),
// refers to it.
constexpr std::uint64_t kNodeID = 0x11;
// The passcode and discriminator blePayload() carries; they must match wifiLight() for discovery
// and PASE to succeed.
constexpr std::uint32_t kPasscode = 20202021;
constexpr std::uint16_t kDiscriminator = 3840;

// Records what a controller's delegate is told, in order.
class RecordingDelegate : public DeviceControllerDelegate {
 public:
  // One record per delegate callback, appended in the order the callbacks run.
  struct Event {
    bool sessionDone;  // else commissioning complete
    std::optional<Error> error;
    // Filled only by commissioningComplete; a session callback never carries a node id.
    std::optional<std::uint64_t> nodeID;
  };

  void commissioningSessionEstablishmentDone(DeviceController&,
                                             std::optional<Error> error) override {
    // Errors are moved in as given, so a test can compare domain, code and description with what
    // the controller produced.
    events.push_back({true, std::move(error), std::nullopt});
  }
  void commissioningComplete(DeviceController&, std::optional<Error> error,
                             std::optional<std::uint64_t> nodeID) override {
    events.push_back({false, std::move(error), nodeID});
  }

  // Grows for the controller's whole life; tests that run several commissionings clear it in
  // between so that back() is the latest outcome.
  std::vector<Event> events;
};

// A storage delegate kept in a map, recording the keys it is asked for.
class MapStorageDelegate : public StorageDelegate {
 public:
  std::optional<StorageValue> valueForKey(DeviceController&, const std::string& key,
                                          StorageSecurityLevel, StorageSharingType) override {
    auto it = values.find(key);
    // A missing key gives nullopt, which the controller sees as nothing stored.
    return it == values.end() ? std::nullopt : std::optional<StorageValue>(it->second);
  }
  bool storeValue(DeviceController&, const StorageValue& value, const std::string& key,
                  StorageSecurityLevel, StorageSharingType) override {
    // Overwrites any earlier value, so the storage tests see only the controller's last write of a
    // key.
    values[key] = value;
    return true;
  }
  bool removeValueForKey(DeviceController&, const std::string& key, StorageSecurityLevel,
                         StorageSharingType) override {
    // Erasing a key that is not there still reports success.
    values.erase(key);
    return true;
  }
  // Public so tests can seed values before commissioning and inspect them after.
  std::map<std::string, StorageValue> values;
};

// A step fault that makes the step fail outright.
sim::StepFault failing() {
  sim::StepFault fault;
  fault.fail = true;
  return fault;
}

// A step fault after which the device does not answer, so the controller runs into its timeout.
sim::StepFault silent() {
  sim::StepFault fault;
  fault.noResponse = true;
  return fault;
}

// The device reports this networking status for the step; with joinsAnyway it also joins the
// network despite reporting the error.
sim::StepFault networkingStatus(std::uint8_t status, bool joinsAnyway = false) {
  sim::StepFault fault;
  fault.networkingStatus = status;
  fault.joinsAnyway = joinsAnyway;
  return fault;
}

// With localNetworkAccess false, on-network discovery cannot work, which the session refusal test
// relies on.
sim::WorldConfig worldWith(std::vector<sim::DeviceConfig> devices, bool localNetworkAccess = true) {
  sim::WorldConfig config;
  config.devices = std::move(devices);
  config.localNetworkAccess = localNetworkAccess;
  return config;
}

// The value of a read that answered with one; fails the test otherwise.
template <typename T>
T valueOf(const std::optional<std::expected<T, Error>>& result) {
  // A read that never answered and one that answered with an error both fail the test here; a
  // default T is returned so the caller's comparison can still run.
  EXPECT_TRUE(result.has_value()) << "the read never answered";
  if (!result) return T{};
  EXPECT_THAT(*result, IsOk());
  return result->value_or(T{});
}

// One light on Wi-Fi "Home" with password "secret", a single endpoint 1 carrying one device type
// and two server clusters, and identifiers the basic information reads check.
sim::DeviceConfig wifiLight() {
  sim::DeviceConfig config;
  config.name = "Light";
  config.discriminator = kDiscriminator;
  config.passcode = kPasscode;
  config.vendorID = 0xFFF1;
  config.productID = 0x8001;
  config.productName = "Test Light";
  config.endpoints = {{1, {{0x0100, 1}}, {0x0006, 0x0008}}};
  config.wifi = sim::WiFiNetworkConfig{"Home", "secret"};
  return config;
}

// Copies the characters byte for byte, with no terminator, as the Wi-Fi parameters take them.
std::vector<std::uint8_t> bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

CommissioningParameters wifiParameters() {
  CommissioningParameters parameters;
  parameters.countryCode = "US";
  // 120 seconds of fail-safe, the window the fail-safe tests measure against.
  parameters.failSafeTimeout = 120;
  // The SSID and password match wifiLight()'s network; cases change them to provoke networking
  // statuses 5 and 7.
  parameters.wifiSSID = bytes("Home");
  parameters.wifiCredentials = bytes("secret");
  return parameters;
}

SetupPayload blePayload() {
  SetupPayload payload(kPasscode, kDiscriminator);
  // Bluetooth LE as the only discovery capability, so the session goes through the simulated
  // Bluetooth world.
  payload.setDiscoveryCapabilities(DiscoveryCapabilities::kBLE);
  return payload;
}

class CommissioningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory keeps its data in memory and trusts the simulated attestation authority's
    // certificate, so wifiLight() passes attestation unless a case marks it untrusted.
    ASSERT_THAT(
        factory_.startControllerFactory({std::make_shared<InMemoryStorage>(),
                                         {sim::testProductAttestationAuthorityCertificate()}}),
        IsOk());
    issuer_->setNodeID(kNodeID);
    DeviceControllerStartupParams params = fabric_.startupParams();
    params.operationalCertificateIssuer = issuer_;
    // The issuer gets its own queue; IssuerIsCalledOnItsQueue checks that the controller honours
    // this setting.
    params.operationalCertificateIssuerQueue =
        dispatch::Queue("com.corvana.matter.deviceNOCIssuer");
    auto controller = factory_.createControllerOnNewFabric(params);
    ASSERT_THAT(controller, IsOk());
    controller_ = *controller;
    // Delegate callbacks are posted to the main queue, so they run only when the executor
    // advances, never inside the controller's calls.
    controller_->addDeviceControllerDelegate(delegate_, dispatch::Queue::main());
  }

  // Runs a whole commissioning of `payload` with `parameters`, giving the device and the
  // framework all the time they need.
  void commission(const SetupPayload& payload, const CommissioningParameters& parameters) {
    // The session call itself only starts the work: 100 seconds covers discovery, including the
    // 60-second discovery timeout.
    ASSERT_THAT(controller_->setupCommissioningSession(payload, kNodeID), IsOk());
    executor_.advance(100);
    ASSERT_FALSE(delegate_->events.empty());
    // A failed session ends the run, so commissionNode is never called without a session.
    if (delegate_->events.back().error) return;
    ASSERT_THAT(controller_->commissionNode(kNodeID, parameters), IsOk());
    // 400 seconds is long past the 120-second fail-safe and every step timeout, so each case has
    // reached its final callback.
    executor_.advance(400);
  }

  // The error the commissioning ended with, from whichever callback ended it.
  std::optional<Error> outcome() const {
    // With no callbacks yet there is no outcome; otherwise the last callback's error, nullopt on
    // success.
    if (delegate_->events.empty()) return std::nullopt;
    return delegate_->events.back().error;
  }

  // Built on each call from the current controller_, so tests that replace the controller address
  // the new one.
  BaseDevice node() const { return BaseDevice(kNodeID, controller_); }

  template <typename T>
  std::optional<std::expected<T, Error>> read(
      std::function<void(std::function<void(std::expected<T, Error>)>)> start) {
    // Stays nullopt if the callback never runs in the 30 seconds, which is longer than the
    // 20-second interaction timeout.
    std::optional<std::expected<T, Error>> result;
    start([&](std::expected<T, Error> value) { result = std::move(value); });
    executor_.advance(30);
    return result;
  }

  std::optional<Error> write(std::function<void(std::function<void(std::optional<Error>)>)> start) {
    // The outer optional records whether the write answered at all; the inner one is the write's
    // own result, nullopt on success.
    std::optional<std::optional<Error>> result;
    start([&](std::optional<Error> error) { result = std::move(error); });
    executor_.advance(30);
    EXPECT_TRUE(result.has_value()) << "the write never answered";
    return result.value_or(std::nullopt);
  }

  dispatch::DeterministicExecutor executor_;
  // Bluetooth starts powered on; tests switch it off through this object.
  bluetooth::ScopedBluetoothWorld bluetooth_{ManagerState::poweredOn};
  // Starts with one wifiLight(). Tests later reset the shared world and still look devices up
  // through world_, which then returns the reset world's devices.
  ScopedMatterWorld world_{worldWith({wifiLight()})};
  DeviceControllerFactory& factory_ = DeviceControllerFactory::sharedInstance();
  TestFabric fabric_ = TestFabric::create();
  // Built from fabric_, so it must be declared after fabric_ to be constructed after it.
  std::shared_ptr<TestCertificateIssuer> issuer_ = std::make_shared<TestCertificateIssuer>(fabric_);
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  // Replaced by tests that start controllers on the existing fabric; the fixture's delegate is
  // registered on each.
  std::shared_ptr<DeviceController> controller_;
};

TEST_F(CommissioningTest, CommissionsFromPayloadToReadableDevice) {
  ASSERT_THAT(controller_->setupCommissioningSession(blePayload(), kNodeID), IsOk());
  EXPECT_TRUE(delegate_->events.empty());  // never inside the call
  executor_.advance(1.9);                  // discovery 1 s, PASE 1 s
  EXPECT_TRUE(delegate_->events.empty());
  // The session callback arrives at exactly two seconds, after discovery and PASE.
  executor_.advance(0.1);
  ASSERT_EQ(delegate_->events.size(), 1u);
  EXPECT_TRUE(delegate_->events[0].sessionDone);
  EXPECT_EQ(delegate_->events[0].error, std::nullopt);

  ASSERT_THAT(controller_->commissionNode(kNodeID, wifiParameters()), IsOk());
  executor_.advance(60);
  ASSERT_EQ(delegate_->events.size(), 2u);
  EXPECT_FALSE(delegate_->events[1].sessionDone);
  EXPECT_EQ(delegate_->events[1].error, std::nullopt);
  EXPECT_EQ(delegate_->events[1].nodeID, kNodeID);
  // The issuer was asked for exactly one certificate in the whole commissioning.
  EXPECT_EQ(issuer_->requestCount(), 1);

  auto info = BaseClusterBasicInformation::create(node(), 0, dispatch::Queue::main());
  ASSERT_THAT(info, IsOk());
  EXPECT_EQ(valueOf(read<std::uint16_t>([&](auto done) { info->readAttributeVendorID(done); })),
            0xFFF1);
  EXPECT_EQ(valueOf(read<std::string>([&](auto done) { info->readAttributeProductName(done); })),
            "Test Light");

  auto light = world_.device("Light");
  EXPECT_EQ(light->committedFabricCount(), 1u);
  // Once commissioned, the light has one fabric and no longer advertises for commissioning over
  // Bluetooth LE.
  EXPECT_FALSE(light->isAdvertising(sim::Transport::ble, kDiscriminator, false));
}

TEST_F(CommissioningTest, CommissionedDeviceKeepsItsLabelAndAccessControlList) {
  commission(blePayload(), wifiParameters());
  ASSERT_EQ(outcome(), std::nullopt);
  auto info = *BaseClusterBasicInformation::create(node(), 0, dispatch::Queue::main());
  // A successful write answers with no error.
  EXPECT_EQ(write([&](auto done) { info.writeAttributeNodeLabel("Porch", done); }), std::nullopt);
  EXPECT_EQ(valueOf(read<std::string>([&](auto done) { info.readAttributeNodeLabel(done); })),
            "Porch");
  // The standard's limit is 32 bytes of UTF-8, not 32 characters.
  std::string thirtyThree(33, 'x');
  EXPECT_THAT(write([&](auto done) { info.writeAttributeNodeLabel(thirtyThree, done); }),
              HasError(kMTRInteractionErrorDomain, MTRInteractionErrorCode::kConstraintError));
  // The refused write left the earlier label in place.
  EXPECT_EQ(world_.device("Light")->nodeLabel(), "Porch");

  auto acl = *BaseClusterAccessControl::create(node(), 0, dispatch::Queue::main());
  using Entry = AccessControlClusterAccessControlEntryStruct;
  auto entries = read<std::vector<Entry>>([&](auto done) { acl.readAttributeACL(done); });
  // The read answered, and answered without an error.
  ASSERT_TRUE(entries && *entries);
  // The commissioner is the new fabric's administrator, over CASE, for the whole node.
  ASSERT_EQ((*entries)->size(), 1u);
  Entry admin = (**entries)[0];
  EXPECT_EQ(admin.privilege, AccessControlEntryPrivilege::kAdminister);
  EXPECT_EQ(admin.authMode, AccessControlEntryAuthMode::kCASE);
  // The subject is the controller's own node id from the test fabric.
  EXPECT_EQ(admin.subjects, std::vector<std::uint64_t>{TestFabric::kDefaultControllerNodeID});
  EXPECT_EQ(admin.targets, std::nullopt);
  // The device assigns a non-zero fabric index to each entry it stores.
  EXPECT_NE(admin.fabricIndex, 0);

  // A write replaces the fabric's whole list.
  Entry hub{AccessControlEntryPrivilege::kAdminister, AccessControlEntryAuthMode::kCASE,
            std::vector<std::uint64_t>{0x99}, std::nullopt, 0};
  EXPECT_EQ(write([&](auto done) { acl.writeAttributeACL({admin, hub}, done); }), std::nullopt);
  entries = read<std::vector<Entry>>([&](auto done) { acl.readAttributeACL(done); });
  ASSERT_TRUE(entries && *entries);
  // Sets the expected index to the one the device assigned, so the comparison checks the rest of
  // the entry.
  hub.fabricIndex = admin.fabricIndex;
  EXPECT_THAT(**entries, ElementsAre(admin, hub));

  // A PASE entry is refused with a constraint error, and the list keeps its previous entries.
  Entry pase{AccessControlEntryPrivilege::kView, AccessControlEntryAuthMode::kPASE, std::nullopt,
             std::nullopt, 0};
  EXPECT_THAT(write([&](auto done) {
                acl.writeAttributeACL({admin, pase}, done);
              }),
              HasError(kMTRInteractionErrorDomain, MTRInteractionErrorCode::kConstraintError));
  // Five entries are more than the device will hold for one fabric, so the whole write is refused
  // as resource exhaustion.
  EXPECT_THAT(write([&](auto done) {
                acl.writeAttributeACL({admin, hub, hub, hub, hub}, done);
              }),
              HasError(kMTRInteractionErrorDomain, MTRInteractionErrorCode::kResourceExhausted));
  // Without its administrator entry the controller locks itself out.
  EXPECT_EQ(write([&](auto done) { acl.writeAttributeACL({hub}, done); }), std::nullopt);
  // value() unwraps the answer; the read itself is now denied because no entry grants this
  // controller access.
  EXPECT_THAT(read<std::vector<Entry>>([&](auto done) { acl.readAttributeACL(done); }).value(),
              HasError(kMTRInteractionErrorDomain, MTRInteractionErrorCode::kUnsupportedAccess));
}

TEST_F(CommissioningTest, DescriptorDescribesEndpointsAndClusters) {
  commission(blePayload(), wifiParameters());
  ASSERT_EQ(outcome(), std::nullopt);
  auto root = *BaseClusterDescriptor::create(node(), 0, dispatch::Queue::main());
  auto light = *BaseClusterDescriptor::create(node(), 1, dispatch::Queue::main());
  // The root endpoint lists endpoint 1 as its only part.
  EXPECT_THAT(valueOf(read<std::vector<std::uint16_t>>(
                  [&](auto done) { root.readAttributePartsList(done); })),
              ElementsAre(1));
  auto types = read<std::vector<DescriptorClusterDeviceTypeStruct>>(
      [&](auto done) { light.readAttributeDeviceTypeList(done); });
  ASSERT_TRUE(types && *types);
  EXPECT_THAT(**types, ElementsAre(DescriptorClusterDeviceTypeStruct{0x0100, 1}));
  auto servers =
      read<std::vector<std::uint32_t>>([&](auto done) { light.readAttributeServerList(done); });
  ASSERT_TRUE(servers && *servers);
  // The server list holds the two configured clusters followed by 0x001D.
  EXPECT_THAT(**servers, ElementsAre(0x0006, 0x0008, 0x001D));

  // Creating a cluster object for an endpoint the device lacks succeeds; only the read reports the
  // missing endpoint.
  auto missing = *BaseClusterDescriptor::create(node(), 7, dispatch::Queue::main());
  EXPECT_THAT(read<std::vector<std::uint16_t>>([&](auto done) {
                missing.readAttributePartsList(done);
              }).value(),
              HasError(kMTRInteractionErrorDomain, MTRInteractionErrorCode::kUnsupportedEndpoint));
  // Creating a Network Commissioning cluster object on endpoint 0 succeeds on a commissioned node.
  EXPECT_THAT(BaseClusterNetworkCommissioning::create(node(), 0, dispatch::Queue::main()), IsOk());
}

TEST_F(CommissioningTest, DeviceThatNeverAnswersGetsTheInteractionTimeout) {
  commission(blePayload(), wifiParameters());
  ASSERT_EQ(outcome(), std::nullopt);
  // The device is still commissioned but stops answering any interaction.
  world_.device("Light")->setAnswersInteractions(false);
  auto info = *BaseClusterBasicInformation::create(node(), 0, dispatch::Queue::main());
  std::optional<std::expected<std::uint16_t, Error>> vendor;
  info.readAttributeVendorID([&](auto value) { vendor = std::move(value); });
  // No answer at 19.9 seconds, then the timeout at exactly 20.
  executor_.advance(19.9);
  EXPECT_FALSE(vendor.has_value());
  executor_.advance(0.1);
  ASSERT_TRUE(vendor.has_value());
  EXPECT_THAT(*vendor, HasError(kCHIPErrorDomain, CHIPErrorCode::kTimeout));

  // A node that is not on the fabric at all is answered the same way.
  auto stranger = *BaseClusterBasicInformation::create(BaseDevice(0x77, controller_), 0,
                                                       dispatch::Queue::main());
  std::optional<std::optional<Error>> written;
  stranger.writeAttributeNodeLabel("x", [&](auto error) { written = std::move(error); });
  executor_.advance(20);
  ASSERT_TRUE(written.has_value());
  EXPECT_THAT(*written, HasError(kCHIPErrorDomain, CHIPErrorCode::kTimeout));
}

TEST_F(CommissioningTest, ClusterObjectsCannotBeMadeForAStoppedControllerOrABadNode) {
  // Node id 0 is refused when the object is created.
  EXPECT_THAT(
      BaseClusterBasicInformation::create(BaseDevice(0, controller_), 0, dispatch::Queue::main()),
      HasError(kMTRErrorDomain, MTRErrorCode::kInvalidArgument));
  // After shutdown, creation is refused for every cluster type tried, with kIncorrectState.
  controller_->shutdown();
  EXPECT_THAT(BaseClusterAccessControl::create(node(), 0, dispatch::Queue::main()),
              HasError(kCHIPErrorDomain, CHIPErrorCode::kIncorrectState));
  EXPECT_THAT(BaseClusterNetworkCommissioning::create(node(), 0, dispatch::Queue::main()),
              HasError(kCHIPErrorDomain, CHIPErrorCode::kIncorrectState));
}

TEST_F(CommissioningTest, AccessToAMissingClusterOrThroughAStoppedControllerIsRefused) {
  commission(blePayload(), wifiParameters());
  ASSERT_EQ(outcome(), std::nullopt);
  // Basic Information lives on endpoint 0 only.
  auto elsewhere = *BaseClusterBasicInformation::create(node(), 1, dispatch::Queue::main());
  EXPECT_THAT(
      read<std::uint16_t>([&](auto done) { elsewhere.readAttributeVendorID(done); }).value(),
      HasError(kMTRInteractionErrorDomain, MTRInteractionErrorCode::kUnsupportedCluster));

  auto info = *BaseClusterBasicInformation::create(node(), 0, dispatch::Queue::main());
  // Shutdown after the object was made: its reads and writes then fail at once with
  // kIncorrectState.
  controller_->shutdown();
  EXPECT_THAT(read<std::string>([&](auto done) { info.readAttributeNodeLabel(done); }).value(),
              HasError(kCHIPErrorDomain, CHIPErrorCode::kIncorrectState));
  EXPECT_THAT(write([&](auto done) { info.writeAttributeNodeLabel("Porch", done); }),
              HasError(kCHIPErrorDomain, CHIPErrorCode::kIncorrectState));
}

// Each simulated failure ends the commissioning with the error Errors.h documents for it.
TEST_F(CommissioningTest, EachInjectedFailureGivesItsDocumentedError) {
  struct Case {
    const char* name;
    // Prepares one failure, either by faulting or delaying a step on the device or by changing the
    // parameters.
    std::function<void(sim::SimulatedDevice&, CommissioningParameters&)> arrange;
    const char* domain;
    std::int64_t code;
    // Text the error's localized description must contain.
    const char* words;
    bool inSession;  // the session callback carries it, else commissioning complete
  };
  // Builds an arrange function that puts fault f on one step and leaves the parameters alone.
  auto fault = [](CommissioningStep step, sim::StepFault f) {
    return [step, f](sim::SimulatedDevice& d, CommissioningParameters&) { d.setFault(step, f); };
  };
  const Case cases[] = {
      {"device does not advertise", fault(CommissioningStep::discovery, silent()), kCHIPErrorDomain,
       CHIPErrorCode::kTimeout, "Timeout", true},
      {"device stops answering", fault(CommissioningStep::csrRequest, silent()), kCHIPErrorDomain,
       CHIPErrorCode::kTimeout, "Timeout", false},
      {"PASE refused", fault(CommissioningStep::pase, failing()), kMTRErrorDomain,
       MTRErrorCode::kIntegrityCheckFailed, "PASE", true},
      {"fail-safe busy", fault(CommissioningStep::armFailSafe, failing()), kCHIPErrorDomain,
       CHIPErrorCode::kIncorrectState, "Incorrect state", false},
      {"country code too long",
       [](sim::SimulatedDevice&, CommissioningParameters& p) { p.countryCode = "USA"; },
       kMTRInteractionErrorDomain, MTRInteractionErrorCode::kConstraintError, "ConfigRegulatory",
       false},
      {"regulatory configuration refused", fault(CommissioningStep::configRegulatory, failing()),
       kMTRInteractionErrorDomain, MTRInteractionErrorCode::kConstraintError, "ConfigRegulatory",
       false},
      {"attestation signature broken", fault(CommissioningStep::attestation, failing()),
       kCHIPErrorDomain, CHIPErrorCode::kInvalidAttestation, "AttestationVerification", false},
      {"CSR signature broken", fault(CommissioningStep::csrRequest, failing()), kMTRErrorDomain,
       MTRErrorCode::kIntegrityCheckFailed, "Invalid NOCSRElements", false},
      {"chain refused", fault(CommissioningStep::addNOC, failing()), kCHIPErrorDomain,
       CHIPErrorCode::kOperationalCertificateRefused, "AddNOC", false},
      {"no Wi-Fi credentials",
       [](sim::SimulatedDevice&, CommissioningParameters& p) { p.wifiSSID.reset(); },
       kMTRErrorDomain, MTRErrorCode::kInvalidArgument, "network credentials", false},
      {"wrong Wi-Fi password",
       [](sim::SimulatedDevice&, CommissioningParameters& p) { p.wifiCredentials = bytes("nope"); },
       kCHIPErrorDomain, CHIPErrorCode::kNetworkCommissioningFailed, "networkingStatus=7", false},
      {"unknown Wi-Fi network",
       [](sim::SimulatedDevice&, CommissioningParameters& p) { p.wifiSSID = bytes("Other"); },
       kCHIPErrorDomain, CHIPErrorCode::kNetworkCommissioningFailed, "networkingStatus=5", false},
      {"network setup status", fault(CommissioningStep::networkSetup, networkingStatus(4)),
       kCHIPErrorDomain, CHIPErrorCode::kNetworkCommissioningFailed, "networkingStatus=4", false},
      {"connect status", fault(CommissioningStep::connectNetwork, networkingStatus(12)),
       kCHIPErrorDomain, CHIPErrorCode::kNetworkCommissioningFailed, "networkingStatus=12", false},
      {"not found operationally", fault(CommissioningStep::findOperational, failing()),
       kCHIPErrorDomain, CHIPErrorCode::kNetworkCommissioningFailed, "operational network", false},
      {"fail-safe runs out",
       [](sim::SimulatedDevice& d, CommissioningParameters& p) {
         // The fail-safe is cut to 10 seconds while connecting takes 12, so the fail-safe runs out
         // before the network step answers.
         p.failSafeTimeout = 10;
         d.setDelay(CommissioningStep::connectNetwork, 12);
       },
       kCHIPErrorDomain, CHIPErrorCode::kFailSafeExpired, "timed out", false},
      {"completion refused", fault(CommissioningStep::commissioningComplete, failing()),
       kCHIPErrorDomain, CHIPErrorCode::kIncorrectState, "Incorrect state", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world per case, so no fault, commissioning window or fabric carries over from the
    // previous case.
    sim::World::shared().reset(worldWith({wifiLight()}));
    auto device = world_.device("Light");
    CommissioningParameters parameters = wifiParameters();
    // Runs after the reset, so the fault lands on the new device and the parameter change on this
    // case's copy.
    c.arrange(*device, parameters);
    delegate_->events.clear();
    commission(blePayload(), parameters);
    ASSERT_FALSE(delegate_->events.empty());
    const auto& last = delegate_->events.back();
    EXPECT_EQ(last.sessionDone, c.inSession);
    ASSERT_TRUE(last.error.has_value());
    EXPECT_THAT(last.error, HasError(c.domain, c.code));
    EXPECT_THAT(last.error->localizedDescription(), HasSubstr(c.words));
    // A failed commissioning reports no node id, and the device has kept no fabric.
    EXPECT_EQ(last.nodeID, std::nullopt);
    EXPECT_EQ(device->committedFabricCount(), 0u);
  }
}

TEST_F(CommissioningTest, UntrustedAttestationChainIsRefused) {
  sim::DeviceConfig untrusted = wifiLight();
  // The device's attestation chain does not lead to a trusted authority.
  untrusted.attestationTrusted = false;
  sim::World::shared().reset(worldWith({untrusted}));
  commission(blePayload(), wifiParameters());
  auto error = outcome();
  ASSERT_THAT(error, HasError(kMTRErrorDomain, MTRErrorCode::kGeneralError));
  // The specific CHIP code travels in the error's user info under kMTRErrorCodeKey, while the
  // error itself is general.
  EXPECT_EQ(error->userInfo().at(kMTRErrorCodeKey),
            ErrorInfoValue(CHIPErrorCode::kAttestationRootNotTrusted));
  EXPECT_THAT(error->localizedDescription(), HasSubstr("AttestationVerification"));
  EXPECT_THAT(error->localizedDescription(),
              ::testing::ContainsRegex("PAI's AKID: ([0-9A-F]{2}:)+[0-9A-F]{2}"));
  // Attestation fails before any certificate is requested.
  EXPECT_EQ(issuer_->requestCount(), 0);

  // An issuer that skips the check lets the same device through.
  sim::World::shared().reset(worldWith({untrusted}));
  // With the check skipped, the same untrusted device commissions.
  issuer_->setSkipAttestationCertificateValidation(true);
  delegate_->events.clear();
  commission(blePayload(), wifiParameters());
  EXPECT_EQ(outcome(), std::nullopt);
}

// Signs each device's certificate with the key and certificate it is given, and hands the device
// the fabric's intermediate and root with it.
class SigningIssuer : public OperationalCertificateIssuer {
 public:
  SigningIssuer(const TestFabric& fabric, std::shared_ptr<Keypair> signer,
                std::vector<std::uint8_t> signerCertificate)
      : fabric_(fabric),
        signer_(std::move(signer)),
        signerCertificate_(std::move(signerCertificate)) {}
  bool shouldSkipAttestationCertificateValidation() const override { return false; }
  void issueOperationalCertificate(const OperationalCSRInfo& csr, const DeviceAttestationInfo&,
                                   DeviceController&, Completion completion) override {
    // If no key can be read from the request, an empty point is passed on, so createPublicKey
    // fails and its error goes to the completion.
    auto point = Certificates::publicKeyFromCSR(csr.csr);
    auto key = security::SecKey::createPublicKey(point.value_or(std::vector<std::uint8_t>{}));
    if (!key) return completion(std::unexpected(key.error()));
    auto noc = Certificates::createOperationalCertificate(*signer_, signerCertificate_, *key,
                                                          fabric_.fabricID, kNodeID);
    if (!noc) return completion(std::unexpected(noc.error()));
    // The chain always carries the fabric's own intermediate and root, whoever signed, so a
    // certificate from another fabric's intermediate cannot be verified by the device.
    completion(OperationalCertificateChain{*noc, fabric_.intermediateCertificate,
                                           fabric_.rootCertificate, std::nullopt});
  }

 private:
  // A reference: the fabric must outlive the issuer, as the fixture's fabric_ does.
  const TestFabric& fabric_;
  std::shared_ptr<Keypair> signer_;
  std::vector<std::uint8_t> signerCertificate_;
};

TEST_F(CommissioningTest, DeviceTakesOnlyACertificateItsFabricSigned) {
  // Another fabric with the same id: its intermediate is a stranger to this root.
  TestFabric stranger = TestFabric::create(fabric_.fabricID, 0x22);
  struct Case {
    const char* name;
    std::shared_ptr<Keypair> signer;
    std::vector<std::uint8_t> signerCertificate;
    bool accepted;
  };
  const Case cases[] = {
      {"the intermediate", fabric_.intermediateKeypair, fabric_.intermediateCertificate, true},
      {"the root itself", fabric_.rootKeypair, fabric_.rootCertificate, true},
      {"another fabric's intermediate", stranger.intermediateKeypair,
       stranger.intermediateCertificate, false},
  };
  // The fixture's controller is stopped first, because each case starts its own controller on the
  // same fabric.
  controller_->shutdown();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::World::shared().reset(worldWith({wifiLight()}));
    auto issuer = std::make_shared<SigningIssuer>(fabric_, c.signer, c.signerCertificate);
    DeviceControllerStartupParams params = fabric_.startupParams();
    params.operationalCertificateIssuer = issuer;
    params.operationalCertificateIssuerQueue = dispatch::Queue("com.corvana.matter.issuer");
    // The fabric already exists, so the controller is started on it rather than on a new one.
    auto controller = factory_.createControllerOnExistingFabric(params);
    ASSERT_THAT(controller, IsOk());
    controller_ = *controller;
    controller_->addDeviceControllerDelegate(delegate_, dispatch::Queue::main());
    delegate_->events.clear();
    commission(blePayload(), wifiParameters());
    // The root and the intermediate may both sign; the stranger's intermediate, despite the same
    // fabric id, is refused at AddNOC.
    if (c.accepted) {
      EXPECT_EQ(outcome(), std::nullopt);
    } else {
      EXPECT_THAT(outcome(),
                  HasError(kCHIPErrorDomain, CHIPErrorCode::kOperationalCertificateRefused));
      EXPECT_THAT(outcome()->localizedDescription(), HasSubstr("AddNOC"));
    }
    EXPECT_EQ(world_.device("Light")->committedFabricCount(), c.accepted ? 1u : 0u);
    // Each controller is stopped before the next case starts another on the same fabric.
    controller_->shutdown();
  }
}

TEST_F(CommissioningTest, IssuerErrorIsHandedOnUnchanged) {
  // The issuer fails with its own domain, code, description and error code string.
  issuer_->failWith(
      Error::withDescription("DeviceNOCIssuer", 6, "Option B required",
                             {{Error::kErrorCodeKey, std::string("OPTION_B_REQUIRED")}}));
  commission(blePayload(), wifiParameters());
  auto error = outcome();
  // The controller passes the issuer's error through as is, without wrapping it.
  ASSERT_THAT(error, HasError("DeviceNOCIssuer", 6));
  EXPECT_EQ(error->errorCode(), "OPTION_B_REQUIRED");
  EXPECT_EQ(world_.device("Light")->committedFabricCount(), 0u);
}

TEST_F(CommissioningTest, SessionRequestsAreRefusedAtOnceWhenDiscoveryCannotWork) {
  SetupPayload softAP(kPasscode, kDiscriminator);
  softAP.setDiscoveryCapabilities(DiscoveryCapabilities::kSoftAP);
  // SoftAP discovery is refused at once, without starting a session.
  EXPECT_THAT(controller_->setupCommissioningSession(softAP, kNodeID),
              HasError(kCHIPErrorDomain, CHIPErrorCode::kNotSupported));

  // With Bluetooth off, a Bluetooth LE payload is refused at once.
  bluetooth_.setState(ManagerState::poweredOff);
  auto ble = controller_->setupCommissioningSession(blePayload(), kNodeID);
  ASSERT_THAT(ble, HasError(kMTRErrorDomain, MTRErrorCode::kBluetoothUnavailable));
  EXPECT_THAT(ble.error().localizedDescription(), HasSubstr("Bluetooth LE"));

  // A world without local network access makes on-network discovery impossible, reported as DNS-SD
  // unauthorized.
  sim::World::shared().reset(worldWith({wifiLight()}, false));
  SetupPayload onNetwork(kPasscode, kDiscriminator);
  onNetwork.setDiscoveryCapabilities(DiscoveryCapabilities::kOnNetwork);
  EXPECT_THAT(controller_->setupCommissioningSession(onNetwork, kNodeID),
              HasError(kMTRErrorDomain, MTRErrorCode::kDNSSDUnauthorized));

  // Node id 0 is refused before any discovery.
  EXPECT_THAT(controller_->setupCommissioningSession(blePayload(), 0),
              HasError(kMTRErrorDomain, MTRErrorCode::kInvalidArgument));
  // commissionNode without an established session is refused.
  EXPECT_THAT(controller_->commissionNode(kNodeID, wifiParameters()),
              HasError(kCHIPErrorDomain, CHIPErrorCode::kIncorrectState));
  executor_.advance(100);
  // None of the refused requests leads to a callback later either.
  EXPECT_TRUE(delegate_->events.empty());
}

TEST_F(CommissioningTest, DiscoveryGivesUpAfterSixtySeconds) {
  // Discriminator 1234 matches no device in the world, so discovery keeps looking.
  SetupPayload elsewhere(kPasscode, 1234);
  elsewhere.setDiscoveryCapabilities(DiscoveryCapabilities::kBLE);
  ASSERT_THAT(controller_->setupCommissioningSession(elsewhere, kNodeID), IsOk());
  executor_.advance(59.9);
  EXPECT_TRUE(delegate_->events.empty());
  // The timeout is reported through the session callback at 60 seconds.
  executor_.advance(1.1);
  ASSERT_EQ(delegate_->events.size(), 1u);
  EXPECT_TRUE(delegate_->events[0].sessionDone);
  EXPECT_THAT(delegate_->events[0].error, HasError(kCHIPErrorDomain, CHIPErrorCode::kTimeout));
}

TEST_F(CommissioningTest, DeviceFoundLaterIsCommissioned) {
  SetupPayload later(kPasscode, 1234);
  later.setDiscoveryCapabilities(DiscoveryCapabilities::kBLE);
  ASSERT_THAT(controller_->setupCommissioningSession(later, kNodeID), IsOk());
  executor_.advance(10);
  // Opens a window ten seconds into discovery with the discriminator and passcode the session is
  // looking for.
  world_.device("Light")->openCommissioningWindow(1234, kPasscode);
  executor_.advance(5);
  // Discovery still running picks the device up, and the session succeeds within five seconds.
  ASSERT_EQ(delegate_->events.size(), 1u);
  EXPECT_EQ(delegate_->events[0].error, std::nullopt);
}

TEST_F(CommissioningTest, ShutdownCancelsTheCommissioningInProgress) {
  ASSERT_THAT(controller_->setupCommissioningSession(blePayload(), kNodeID), IsOk());
  executor_.advance(5);
  ASSERT_THAT(controller_->commissionNode(kNodeID, wifiParameters()), IsOk());
  // Shutdown comes one second into commissioning, while steps are still under way.
  executor_.advance(1);
  controller_->shutdown();
  // Runs the callbacks shutdown posted, without advancing time.
  executor_.runUntilIdle();
  ASSERT_EQ(delegate_->events.size(), 2u);
  // The cancellation comes through commissioningComplete, as the second event.
  EXPECT_THAT(delegate_->events[1].error, HasError(kCHIPErrorDomain, CHIPErrorCode::kCancelled));
  EXPECT_THAT(delegate_->events[1].error->localizedDescription(), HasSubstr("cancelled"));
  executor_.advance(100);
  // No late callback arrives from the cancelled steps.
  EXPECT_EQ(delegate_->events.size(), 2u);
  EXPECT_THAT(controller_->setupCommissioningSession(blePayload(), kNodeID),
              HasError(kCHIPErrorDomain, CHIPErrorCode::kIncorrectState));
}

TEST_F(CommissioningTest, NewSessionReplacesOneThatWasNeverCommissioned) {
  ASSERT_THAT(controller_->setupCommissioningSession(blePayload(), kNodeID), IsOk());
  executor_.advance(5);
  // A second session before commissionNode replaces the first, and both sessions report success.
  ASSERT_THAT(controller_->setupCommissioningSession(blePayload(), kNodeID), IsOk());
  executor_.advance(5);
  ASSERT_EQ(delegate_->events.size(), 2u);
  EXPECT_EQ(delegate_->events[1].error, std::nullopt);
  ASSERT_THAT(controller_->commissionNode(kNodeID, wifiParameters()), IsOk());
  // A running commissioning is not given up for a new request.
  EXPECT_THAT(controller_->setupCommissioningSession(blePayload(), kNodeID),
              HasError(kCHIPErrorDomain, CHIPErrorCode::kIncorrectState));
  executor_.advance(60);
  // The running commissioning still completes with the node id.
  EXPECT_EQ(delegate_->events.back().nodeID, kNodeID);
}

TEST_F(CommissioningTest, DeviceThatJoinsDespiteItsErrorAnswersUntilItsFailSafeRunsOut) {
  // The device reports status 12 on connecting yet joins the network anyway.
  world_.device("Light")->setFault(CommissioningStep::connectNetwork, networkingStatus(12, true));
  commission(blePayload(), wifiParameters());
  ASSERT_THAT(outcome(), HasError(kCHIPErrorDomain, CHIPErrorCode::kNetworkCommissioningFailed));
  // commission() waited long past the 120 s fail-safe: the device has reverted by now.
  auto info = *BaseClusterBasicInformation::create(node(), 0, dispatch::Queue::main());
  // The same node object is reused; by now the device's fail-safe has run out and it no longer
  // answers.
  EXPECT_THAT(read<std::uint16_t>([&](auto done) { info.readAttributeVendorID(done); }).value(),
              HasError(kCHIPErrorDomain, CHIPErrorCode::kTimeout));

  sim::World::shared().reset(worldWith({wifiLight()}));
  world_.device("Light")->setFault(CommissioningStep::connectNetwork, networkingStatus(12, true));
  ASSERT_THAT(controller_->setupCommissioningSession(blePayload(), kNodeID), IsOk());
  executor_.advance(5);
  // This time only 15 seconds pass in all, well inside the 120-second fail-safe.
  ASSERT_THAT(controller_->commissionNode(kNodeID, wifiParameters()), IsOk());
  executor_.advance(10);
  ASSERT_THAT(outcome(), HasError(kCHIPErrorDomain, CHIPErrorCode::kNetworkCommissioningFailed));
  // Inside the fail-safe the device answers despite the failed commissioning; info is bound to the
  // node id, not to a world, so it reaches the reset device.
  EXPECT_EQ(valueOf(read<std::uint16_t>([&](auto done) { info.readAttributeVendorID(done); })),
            0xFFF1);
}

TEST_F(CommissioningTest, ThreadDeviceJoinsTheNetworkOfItsDataset) {
  sim::DeviceConfig sensor = wifiLight();
  sensor.name = "Sensor";
  sensor.wifi.reset();
  // The network the sensor is on, given by these eight bytes.
  sensor.thread = sim::ThreadNetworkConfig{{0xDE, 0xAD, 0x00, 0xBE, 0xEF, 0x00, 0xCA, 0xFE}};
  sim::World::shared().reset(worldWith({sensor}));
  CommissioningParameters parameters;
  parameters.countryCode = "GB";
  // Channel, then the extended PAN id the device looks for.
  parameters.threadOperationalDataset = std::vector<std::uint8_t>{
      0x00, 0x03, 0x00, 0x00, 0x0F, 0x02, 0x08, 0xDE, 0xAD, 0x00, 0xBE, 0xEF, 0x00, 0xCA, 0xFE};
  commission(blePayload(), parameters);
  EXPECT_EQ(outcome(), std::nullopt);

  sim::World::shared().reset(worldWith({sensor}));
  delegate_->events.clear();
  (*parameters.threadOperationalDataset)[14] = 0xFF;  // another network
  commission(blePayload(), parameters);
  EXPECT_THAT(outcome(), HasError(kCHIPErrorDomain, CHIPErrorCode::kNetworkCommissioningFailed));
  // An unknown network gives networkingStatus 5, as in the unknown Wi-Fi case.
  EXPECT_THAT(outcome()->localizedDescription(), HasSubstr("networkingStatus=5"));
}

// As the operating system's setup screens leave a device: on its network, with a window open
// under a new payload. It is found on-network (or over Bluetooth LE when forced) and needs no
// network credentials.
TEST_F(CommissioningTest, DeviceAlreadyOnItsNetworkIsCommissionedUnderItsNewPayload) {
  // The same device is commissioned once found on-network and once over Bluetooth LE.
  for (std::uint8_t capabilities :
       {DiscoveryCapabilities::kOnNetwork, DiscoveryCapabilities::kBLE}) {
    SCOPED_TRACE(static_cast<int>(capabilities));
    sim::DeviceConfig system = wifiLight();
    system.transports = {sim::Transport::ble, sim::Transport::onNetwork};
    system.onNetwork = true;
    // The open window's discriminator and passcode are the ones the new payload carries, not
    // wifiLight()'s.
    system.commissioningWindow = sim::CommissioningWindow{2000, 34567890};
    sim::World::shared().reset(worldWith({system}));
    delegate_->events.clear();
    SetupPayload payload(34567890, 2000);
    payload.setDiscoveryCapabilities(capabilities);
    // Only a country code; no Wi-Fi or Thread credentials, and commissioning still succeeds.
    CommissioningParameters parameters;
    parameters.countryCode = "US";
    commission(payload, parameters);
    EXPECT_EQ(outcome(), std::nullopt);
    EXPECT_EQ(delegate_->events.back().nodeID, kNodeID);
  }
}

TEST_F(CommissioningTest, ManualCodeFindsTheDeviceByItsShortDiscriminator) {
  // Round-trips through the manual entry code, which keeps only part of the discriminator, so the
  // parsed payload has a short discriminator.
  auto payload = SetupPayload::setupPayloadWithOnboardingPayload(
      *SetupPayload(kPasscode, kDiscriminator).manualEntryCode());
  ASSERT_THAT(payload, IsOk());
  ASSERT_TRUE(payload->hasShortDiscriminator());
  commission(*payload, wifiParameters());
  EXPECT_EQ(outcome(), std::nullopt);

  // The wrong passcode fails the session.
  sim::World::shared().reset(worldWith({wifiLight()}));
  delegate_->events.clear();
  // A passcode one off fails PASE, so only the session callback runs.
  commission(SetupPayload(kPasscode + 1, kDiscriminator), wifiParameters());
  EXPECT_THAT(outcome(), HasError(kMTRErrorDomain, MTRErrorCode::kIntegrityCheckFailed));
  EXPECT_TRUE(delegate_->events.back().sessionDone);
}

TEST_F(CommissioningTest, ManualCodeTriesEachDeviceSharingItsShortDiscriminator) {
  sim::DeviceConfig other = wifiLight();
  other.name = "Other";
  other.discriminator = kDiscriminator + 1;  // the same upper four bits
  other.passcode = kPasscode + 1;
  // The manual code is for kPasscode and kDiscriminator, but its short form also matches other's
  // discriminator.
  const SetupPayload manual = *SetupPayload::setupPayloadWithOnboardingPayload(
      *SetupPayload(kPasscode, kDiscriminator).manualEntryCode());
  // The first device in range refuses the passcode; the second is the one the code is for.
  sim::World::shared().reset(worldWith({other, wifiLight()}));
  delegate_->events.clear();
  commission(manual, wifiParameters());
  EXPECT_EQ(outcome(), std::nullopt);
  EXPECT_EQ(sim::World::shared().device("Light")->committedFabricCount(), 1u);
  EXPECT_EQ(sim::World::shared().device("Other")->committedFabricCount(), 0u);

  // When none accepts it, the session fails as with one device.
  sim::DeviceConfig third = other;
  third.name = "Third";
  sim::World::shared().reset(worldWith({other, third}));
  delegate_->events.clear();
  commission(manual, wifiParameters());
  EXPECT_THAT(outcome(), HasError(kMTRErrorDomain, MTRErrorCode::kIntegrityCheckFailed));
  // Only the session callback ran; commissioning never started.
  ASSERT_EQ(delegate_->events.size(), 1u);
  EXPECT_TRUE(delegate_->events.back().sessionDone);
}

TEST_F(CommissioningTest, BluetoothSwitchedOffMidwayEndsInATimeout) {
  ASSERT_THAT(controller_->setupCommissioningSession(blePayload(), kNodeID), IsOk());
  executor_.advance(5);
  ASSERT_THAT(controller_->commissionNode(kNodeID, wifiParameters()), IsOk());
  // Bluetooth goes off right after commissionNode, while steps still run over Bluetooth LE.
  bluetooth_.setState(ManagerState::poweredOff);
  executor_.advance(60);
  EXPECT_THAT(outcome(), HasError(kCHIPErrorDomain, CHIPErrorCode::kTimeout));
}

TEST_F(CommissioningTest, StorageDelegateKeepsTheCommissionedNodes) {
  auto storage = std::make_shared<MapStorageDelegate>();
  // Set before commissioning, so the controller writes through it; storageDelegate() returns the
  // same object.
  controller_->setStorageDelegate(storage, dispatch::Queue::main());
  EXPECT_EQ(controller_->storageDelegate(), storage);
  commission(blePayload(), wifiParameters());
  ASSERT_EQ(outcome(), std::nullopt);
  ASSERT_EQ(storage->values.count("nodeIndex"), 1u);
  // nodeIndex holds an array of the commissioned node ids as unsigned numbers.
  EXPECT_EQ(storage->values["nodeIndex"],
            StorageValue{StorageValue::Array{StorageValue{std::uint64_t{kNodeID}}}});
}

TEST_F(CommissioningTest, NodeReadBackAsASignedNumberIsNotListedTwice) {
  // The system's delegate archives integers as signed ones: what it gives back differs in type
  // from what it was given.
  auto storage = std::make_shared<MapStorageDelegate>();
  // Seeded with signed numbers, kNodeID among them.
  const StorageValue stored{
      StorageValue::Array{StorageValue{std::int64_t{0x5}}, StorageValue{std::int64_t{kNodeID}}}};
  storage->values["nodeIndex"] = stored;
  controller_->setStorageDelegate(storage, dispatch::Queue::main());
  commission(blePayload(), wifiParameters());
  ASSERT_EQ(outcome(), std::nullopt);
  // The seeded value is unchanged: the controller recognised kNodeID despite its signed type, and
  // did not drop the other entry.
  EXPECT_EQ(storage->values["nodeIndex"], stored);
}

TEST_F(CommissioningTest, ControllerWithoutIssuerCannotCommission) {
  // Startup parameters from a second fabric with no certificate issuer set.
  TestFabric other = TestFabric::create(0x0B0B, 0x22);
  auto bare = factory_.createControllerOnNewFabric(other.startupParams());
  ASSERT_THAT(bare, IsOk());
  (*bare)->addDeviceControllerDelegate(delegate_, dispatch::Queue::main());
  ASSERT_THAT((*bare)->setupCommissioningSession(blePayload(), kNodeID), IsOk());
  executor_.advance(5);
  ASSERT_THAT((*bare)->commissionNode(kNodeID, wifiParameters()), IsOk());
  executor_.advance(60);
  // Sessions work without an issuer; commissioning fails only when a certificate is needed.
  EXPECT_THAT(outcome(), HasError(kMTRErrorDomain, MTRErrorCode::kInvalidState));
  EXPECT_THAT(outcome()->localizedDescription(), HasSubstr("certificate issuer"));
}

// Asks the test issuer from the queue the controller was told to call it on, and says so.
class QueueCheckingIssuer : public OperationalCertificateIssuer {
 public:
  QueueCheckingIssuer(std::shared_ptr<TestCertificateIssuer> issuer, dispatch::Queue queue)
      : issuer_(std::move(issuer)), queue_(std::move(queue)) {}
  bool shouldSkipAttestationCertificateValidation() const override { return false; }
  void issueOperationalCertificate(const OperationalCSRInfo& csr,
                                   const DeviceAttestationInfo& attestation,
                                   DeviceController& controller, Completion completion) override {
    // Checked at the moment of the call, before forwarding, so it records the queue the controller
    // used.
    calledOnQueue = queue_.isCurrent();
    // The fixture's TestCertificateIssuer does the actual issuing, so commissioning still
    // succeeds.
    issuer_->issueOperationalCertificate(csr, attestation, controller, std::move(completion));
  }
  bool calledOnQueue = false;

 private:
  std::shared_ptr<TestCertificateIssuer> issuer_;
  dispatch::Queue queue_;
};

TEST_F(CommissioningTest, IssuerIsCalledOnItsQueue) {
  controller_->shutdown();
  // The same queue object goes to the issuer and to the startup parameters, so isCurrent answers
  // for exactly the queue the controller was told to use.
  dispatch::Queue queue("com.corvana.matter.deviceNOCIssuer");
  auto issuer = std::make_shared<QueueCheckingIssuer>(issuer_, queue);
  DeviceControllerStartupParams params = fabric_.startupParams();
  params.operationalCertificateIssuer = issuer;
  params.operationalCertificateIssuerQueue = queue;
  auto controller = factory_.createControllerOnExistingFabric(params);
  ASSERT_THAT(controller, IsOk());
  controller_ = *controller;
  controller_->addDeviceControllerDelegate(delegate_, dispatch::Queue::main());
  commission(blePayload(), wifiParameters());
  EXPECT_EQ(outcome(), std::nullopt);
  EXPECT_TRUE(issuer->calledOnQueue);
}

}  // namespace
}  // namespace platform::matter
