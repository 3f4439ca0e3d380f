/*
 * Tests how MatterCommissioner finishes once a device has joined the fabric. The steps are writing
 * the hub into the device's ACL as administrator, turning a pending name into the node label,
 * reading device information, and storing a record and final progress events. Most tests run on
 * CommissionerOnFabricTest's simulated Matter world, driven through executor_.advance: start
 * begins commissioning, outcomes_ collects each completion, and sink_ records events as stage,
 * progress, message and code text. The last test uses real threads and a 60 s watchdog, so a
 * missing outcome fails instead of hanging.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commissioning/CommissioningProgress.h"
#include "commissioning/MatterCommissioner.h"
#include "controller/MatterControllerBackgroundTracker.h"
#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/Files.h"
#include "platform/matter/BaseClusterAccessControl.h"
#include "platform/matter/BaseDevice.h"
#include "platform/matter/sim/World.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "tests/commissioning/CommissionerOnFabric.h"
#include "tests/commissioning/MainLoopWithin.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

namespace matter = platform::matter;
namespace sim = platform::matter::sim;
using platform::Error;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::HasError;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::payloadFor;
using testing::TestHub;
using testing::wifiOptions;

// A light whose maker calls it "Test Light", with On/Off and Level Control on endpoint 1.
sim::DeviceConfig light() {
  sim::DeviceConfig config = testing::wifiDevice();
  config.vendorID = 0xFFF1;
  config.productID = 0x8000;
  config.productName = "Test Light";
  // These clusters are what the record later reports as the capabilities brightness and onoff.
  config.endpoints = {{1, {{0x0100, 1}}, {0x0006, 0x0008}}};
  return config;
}

// The code on the light's label, which names its maker and product.
matter::SetupPayload lightPayload() {
  // The vendor and product set on the payload are what the final progress event reports. With the
  // parsed payload reset, as in SilentDeviceIsStillAddedWithWhatIsKnown, that event has no
  // vendorId.
  matter::SetupPayload payload = payloadFor(light());
  payload.setVendorID(0xFFF1);
  payload.setProductID(0x8000);
  return payload;
}

class MatterCommissionerDeviceCompletionTest : public testing::CommissionerOnFabricTest {
 protected:
  // Returns the ACL entries of `nodeId` on the hub's fabric, as the phone reads them.
  std::vector<matter::AccessControlClusterAccessControlEntryStruct> readACL(std::uint64_t nodeId) {
    // Reads endpoint 0's ACL through the hub's controller, with answers delivered on the main
    // queue.
    auto cluster = matter::BaseClusterAccessControl::create(matter::BaseDevice(nodeId, controller_),
                                                            0, platform::dispatch::Queue::main());
    std::optional<
        std::expected<std::vector<matter::AccessControlClusterAccessControlEntryStruct>, Error>>
        read;
    if (cluster) cluster->readAttributeACL([&](auto entries) { read = std::move(entries); });
    // Gives the read 30 simulated seconds; if it never answers, read stays empty and the
    // expectation below fails.
    executor_.advance(30);
    EXPECT_TRUE(read && *read) << "the ACL could not be read";
    // Returns an empty list when the read failed, so the caller's check fails cleanly instead of
    // touching an empty value.
    return read && *read ? **read
                         : std::vector<matter::AccessControlClusterAccessControlEntryStruct>{};
  }

  static bool namesHubAsAdministrator(
      const std::vector<matter::AccessControlClusterAccessControlEntryStruct>& entries) {
    // True only if an entry grants Administer over CASE with the hub's controller node id as its
    // sole subject.
    return std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
      return entry.privilege == matter::AccessControlEntryPrivilege::kAdminister &&
             entry.authMode == matter::AccessControlEntryAuthMode::kCASE && entry.subjects &&
             *entry.subjects == std::vector<std::uint64_t>{TestHub::kControllerNodeId};
    });
  }

  // Gives 0 when the commissioner holds no commissioning node id.
  std::uint64_t nodeId() const { return commissioner_->commissioningNodeId().value_or(0); }
};

TEST_F(MatterCommissionerDeviceCompletionTest, AddedDeviceGetsTheHubAsAdministratorAndARecord) {
  auto device = world_.addDevice(light());
  start(lightPayload(), wifiOptions());
  executor_.advance(60);

  ASSERT_EQ(outcomes_.size(), 1u);
  // nullopt is the success outcome.
  EXPECT_EQ(outcomes_[0], std::nullopt);
  const std::string node = std::to_string(nodeId());
  EXPECT_THAT(commissioner_->commissionedDevices(),
              ElementsAre(nlohmann::json{{"nodeId", node},
                                         {"name", "Test Light"},
                                         {"type", "0x16"},  // endpoint 0 is the root node
                                         {"capabilities", {"brightness", "onoff"}},
                                         {"fabricId", "1"},
                                         {"isConnected", false},
                                         {"vendorId", 0xFFF1},
                                         {"productId", 0x8000}}));
  // The last four events are the finishing steps, from 80 to 100, in this order.
  const std::vector<std::string> tail(sink_->events.end() - 4, sink_->events.end());
  EXPECT_THAT(tail, ElementsAre("commissioning 80 Finishing setup, reading device…",
                                "commissioning 82 Linking device to hub…",
                                "commissioning 85 Retrieving device information...",
                                "completed 100 Device added successfully"));
  // The final event carries the node id and the payload's vendor and product, with every other
  // optional field unset.
  EXPECT_EQ(sink_->received.back(), (CommissioningProgress{.stage = CommissioningStage::completed,
                                                           .message = "Device added successfully",
                                                           .progress = 100,
                                                           .nodeId = node,
                                                           .vendorId = 0xFFF1,
                                                           .productId = 0x8000}));
  EXPECT_THAT(lines(), Contains("[Commissioner] device commissioned: name=Test Light type=0x16 "
                                "nodeId=" +
                                node));
  EXPECT_TRUE(namesHubAsAdministrator(readACL(nodeId())));
  EXPECT_EQ(device->nodeLabel(), "") << "no name was pending";
  // The generation stops running once its commissioning has completed.
  EXPECT_FALSE(commissioner_->isRunning(commissioner_->commissioningGeneration()));
}

TEST_F(MatterCommissionerDeviceCompletionTest, PendingNameBecomesTheNodeLabelOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> pending;   // set by the entry operation
    std::optional<std::string> appGroup;  // recorded by the setup screens
    std::string label;                    // on the device afterwards
    std::string recordName;
  };
  // Blanks around a pending name are trimmed. With no pending name, the name stored by the setup
  // screens is used. An empty pending name writes no label, and the record falls back to the
  // product name.
  const Case cases[] = {
      {"pending name", "  Kitchen  ", std::nullopt, "Kitchen", "Kitchen"},
      {"name from the setup screens", std::nullopt, "Hall", "Hall", "Hall"},
      {"empty pending name", "", std::nullopt, "", "Test Light"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::WorldConfig world;
    world.devices = {light()};
    // Resets the shared simulated world so each case commissions a fresh light.
    sim::World::shared().reset(world);
    if (c.appGroup) MatterAppGroupHandoff::storeStandardDeviceName(*c.appGroup);
    outcomes_.clear();

    start(lightPayload(), wifiOptions());
    // Set right after start, before advance runs any of the flow, so the completion steps find it.
    commissioner_->pendingStandardDeviceName_ = c.pending;
    executor_.advance(60);

    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0], std::nullopt);
    EXPECT_EQ(sim::World::shared().device("Light")->nodeLabel(), c.label);
    EXPECT_EQ(commissioner_->commissionedDevices().back()["name"], c.recordName);
    // Both sources are used up: the pending name is cleared and no handed-off name is left to
    // read.
    EXPECT_EQ(commissioner_->pendingStandardDeviceName_, std::nullopt);
    EXPECT_EQ(MatterAppGroupHandoff::readStandardDeviceName(), std::nullopt) << "taken";
  }
}

TEST_F(MatterCommissionerDeviceCompletionTest, MissingHubNodeIdLeavesTheDeviceUnrecorded) {
  // JavaScript's credentials win over a file that has the hub's node id.
  nlohmann::json credentials = *commissioner_->lastCredentialsFromBridge();
  // Removes the hub node id from the bridge's credentials while the file written next has one, so
  // the file must not be consulted.
  credentials.erase("controller_node_id");
  commissioner_->setLastCredentialsFromBridge(credentials);
  const std::string file = R"({"controller_node_id": 1})";
  ASSERT_THAT(
      platform::foundation::writeFileAtomically(
          commissioner_->credentialsFileURL(), std::vector<std::uint8_t>(file.begin(), file.end())),
      testing::IsOk());

  auto device = world_.addDevice(light());
  start(lightPayload(), wifiOptions());
  executor_.advance(60);

  ASSERT_EQ(outcomes_.size(), 1u);
  // Code 10 with the HUB_NODE_ID_MISSING code, and the error event's message is empty.
  EXPECT_THAT(outcomes_[0], HasError("MatterCommissioner", 10));
  EXPECT_EQ(outcomes_[0]->localizedDescription(), "Hub node ID not available for the device ACL");
  EXPECT_EQ(outcomes_[0]->errorCode(), "HUB_NODE_ID_MISSING");
  EXPECT_EQ(sink_->events.back(), "error 0  [HUB_NODE_ID_MISSING]") << "an empty message";
  // The error is marked as not retriable.
  EXPECT_EQ(sink_->received.back().retriable, false);
  EXPECT_THAT(lines(), Contains("[Commissioner] Hub node ID (controller_node_id) missing from "
                                "credentials; not writing device " +
                                std::to_string(nodeId()) +
                                " ACL. The device is on the fabric but the hub cannot control "
                                "it."));
  EXPECT_THAT(commissioner_->commissionedDevices(), IsEmpty());
  // The device did commit the fabric, but it gets no hub ACL entry and no record.
  EXPECT_EQ(device->committedFabricCount(), 1u);
  EXPECT_FALSE(namesHubAsAdministrator(readACL(nodeId())));
  EXPECT_FALSE(commissioner_->isRunning(commissioner_->commissioningGeneration()));
}

TEST_F(MatterCommissionerDeviceCompletionTest, SilentDeviceIsStillAddedWithWhatIsKnown) {
  auto device = world_.addDevice(light());
  device->setAnswersInteractions(false);  // the probe never finds it either
  // Holds back the framework's completion report, so the test can reset the payload and then
  // complete by hand.
  commissioner_->withholdFrameworkReport = true;
  start(lightPayload(), wifiOptions());
  commissioner_->currentSetupPayload_.reset();  // a code that gave no parsed payload
  executor_.advance(20);
  // The device has joined the fabric before the report is delivered.
  ASSERT_EQ(device->committedFabricCount(), 1u);

  commissioner_->withholdFrameworkReport = false;
  // Completes by hand with the node id and no error.
  commissioner_->handleCommissioningCompletion(nodeId(), std::nullopt);
  executor_.advance(120);

  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0], std::nullopt);
  // The ACL write fails because the device does not answer, and the flow carries on regardless.
  EXPECT_THAT(lines(), Contains(HasSubstr("[Commissioner] Failed to add hub to device ACL (hub may "
                                          "not control device): ")));
  const std::string node = std::to_string(nodeId());
  EXPECT_THAT(commissioner_->commissionedDevices(),
              ElementsAre(nlohmann::json{{"nodeId", node},
                                         {"name", "Device " + node},
                                         {"type", "unknown"},
                                         {"capabilities", nlohmann::json::array()},
                                         {"fabricId", "1"},
                                         {"isConnected", false}}));
  EXPECT_EQ(sink_->received.back().vendorId, std::nullopt);
  EXPECT_EQ(sink_->events.back(), "completed 100 Device added successfully");
}

TEST_F(MatterCommissionerDeviceCompletionTest, MissingNodeIdOrControllerEndsWithoutARecord) {
  // A success report without a node id, after a commissioning that kept none.
  const std::uint64_t generation = commissioner_->beginCommissioning(std::nullopt, record());
  commissioner_->storeCompletionHandler();
  // Neither a stored nor a reported node id, which ends with code 9 and NO_DEVICE_ID.
  commissioner_->setLastCommissionedNodeId(std::nullopt);
  commissioner_->handleCommissioningCompletion(std::nullopt, std::nullopt, generation);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_THAT(outcomes_[0], HasError("MatterCommissioner", 9));
  EXPECT_EQ(outcomes_[0]->localizedDescription(), "Device ID not available after commissioning");
  EXPECT_EQ(sink_->events.back(),
            "error 0 Device ID not available after commissioning [NO_DEVICE_ID]");
  // The failed generation no longer runs.
  EXPECT_FALSE(commissioner_->isRunning(generation));

  // A commissioner whose controller was never brought up.
  auto bare = std::make_shared<testing::TestCommissioner>();
  bare->attachEventEmitter(sink_);
  const std::size_t events = sink_->events.size();
  bare->beginCommissioning(std::nullopt, nullptr);
  bare->setLastCommissionedNodeId(9);
  // Completing with node id 9 but no controller fails with code 9 and "Controller not available",
  // without emitting any event.
  bare->completeCommissioning(record());
  executor_.runUntilIdle();
  ASSERT_EQ(outcomes_.size(), 2u);
  EXPECT_THAT(outcomes_[1], HasError("MatterCommissioner", 9));
  EXPECT_EQ(outcomes_[1]->localizedDescription(), "Controller not available");
  EXPECT_EQ(sink_->events.size(), events) << "no event";
  EXPECT_FALSE(bare->isRunning(bare->commissioningGeneration()));
  EXPECT_THAT(commissioner_->commissionedDevices(), IsEmpty());
}

TEST_F(MatterCommissionerDeviceCompletionTest, CancelDuringTheDeviceReadDropsTheRest) {
  world_.addDevice(light());
  start(lightPayload(), wifiOptions());
  const auto reading = "commissioning 85 Retrieving device information...";
  // Advances in 0.1 s steps, at most 600 of them, until the device-read event appears, so the
  // cancel lands during the read.
  for (int step = 0; step < 600 && !std::count(sink_->events.begin(), sink_->events.end(), reading);
       ++step) {
    executor_.advance(0.1);
  }
  ASSERT_THAT(sink_->events, Contains(reading));
  // Cancelling during the read ends with code 10; answers that arrive later are ignored, so no
  // completed event or record follows.
  EXPECT_TRUE(commissioner_->cancelCommissioning());
  executor_.advance(60);

  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_THAT(outcomes_[0], HasError("MatterCommissioner", 10));
  EXPECT_THAT(sink_->events, Not(Contains(HasSubstr("completed"))));
  EXPECT_THAT(commissioner_->commissionedDevices(), IsEmpty());
  EXPECT_THAT(lines(), Contains("[Commissioner] Ignoring the device information: its "
                                "commissioning is no longer running"));
}

TEST_F(MatterCommissionerDeviceCompletionTest, PostCommissioningLabelGoesToTheLastDevice) {
  // Counts lines first, so only those logged by this call are compared.
  const std::size_t before = lines().size();
  // Before any commissioning there is no last node id, so the write is skipped with a single log
  // line.
  commissioner_->writePostCommissioningNodeLabel("Den");
  executor_.runUntilIdle();
  const std::vector<std::string> all = lines();
  const std::vector<std::string> written(all.begin() + before, all.end());
  EXPECT_THAT(written, ElementsAre("[Commissioner] writePostCommissioningNodeLabel: no "
                                   "lastCommissionedNodeId, skipping"));

  auto device = world_.addDevice(light());
  start(lightPayload(), wifiOptions());
  executor_.advance(60);
  ASSERT_EQ(outcomes_.size(), 1u);
  // After a commissioning, the label goes to the last commissioned node.
  commissioner_->writePostCommissioningNodeLabel("Den");
  executor_.advance(30);
  EXPECT_EQ(device->nodeLabel(), "Den");
  const std::string node = std::to_string(nodeId());
  EXPECT_THAT(
      lines(),
      Contains("[Commissioner] Writing post-commissioning NodeLabel 'Den' to node " + node));
  EXPECT_THAT(
      lines(),
      Contains("[Commissioner] Post-commissioning NodeLabel 'Den' written to node " + node));
}

// With real threads: the operational check, the ACL update and the device reads answer on queues
// of their own, and every answer reaches the commissioning state on the main queue.
TEST(MatterCommissionerThreadedCompletionTest, EarlyCompletedDeviceIsRecordedAcrossQueues) {
  // Installed as the current executor, so main-queue work runs on its loop.
  platform::dispatch::ThreadedExecutor executor(/*installAsCurrent=*/true);
  platform::bluetooth::ScopedBluetoothWorld bluetooth(platform::bluetooth::ManagerState::poweredOn);
  sim::DeviceConfig quick = light();
  // Shortens every commissioning step to 0.02 s so the run stays quick.
  for (sim::CommissioningStep step : sim::kCommissioningSteps) quick.delays[step] = 0.02;
  // The framework reports long after the probe finds the device 2 s after acceptance.
  quick.delays[sim::CommissioningStep::commissioningComplete] = 60;
  sim::WorldConfig config;
  config.devices = {quick};
  matter::ScopedMatterWorld world(config);
  platform::foundation::testing::ScopedEnvironment environment;
  platform::foundation::testing::TemporaryDirectory home;
  environment.set("CORVANA_HOME", home.path().string());
  // Consumes any background mark left in the shared tracker before this run.
  MatterControllerBackgroundTracker::shared()->consumeBackgrounded();
  auto sink = std::make_shared<testing::RecordingSink>();
  auto commissioner = MatterCommissioner::create();
  commissioner->attachEventEmitter(sink);
  TestHub hub(0x1F);
  // Credentials for fabric 0x1F, stored under the commissioner's storage path.
  const auto credentials = hub.credentialsFor(commissioner->storagePath(), "0x1F");

  std::optional<std::optional<Error>> outcome;  // main queue
  std::string lastEvent;                        // main queue
  // All setup runs on the main queue once the loop is running.
  platform::dispatch::Queue::main().async([&] {
    commissioner->initializeController(credentials, false, [&](std::optional<Error> error) {
      ASSERT_EQ(error, std::nullopt);
      commissioner->beginCommissioning(wifiOptions(), [&](std::optional<Error> result) {
        outcome = std::move(result);
        // Events are delivered on the main queue after the one that emitted them.
        platform::dispatch::Queue::main().async([&] {
          lastEvent = sink->events.back();
          executor.stopMainLoop(0);
        });
      });
      // Stores the completion handler, then takes a node id and records it as the last
      // commissioned one before the flow starts, so the completion path can find it.
      commissioner->storeCompletionHandler();
      const std::uint64_t nodeId = commissioner->takeNodeId(std::nullopt);
      commissioner->setLastCommissionedNodeId(nodeId);
      commissioner->commissioningFlow()->startCommissioningWithSetupSession(
          commissioner->deviceController(), lightPayload(), "MT:", nodeId, wifiOptions(),
          std::nullopt, nullptr);
    });
  });

  // The loop ends with 0 when the outcome stops it, or with -1 when the watchdog stops it after 60
  // s.
  const int status = corvana::testing::runMainLoopWithin(executor, std::chrono::seconds(60));

  ASSERT_EQ(status, 0) << "no outcome within 60 s";
  EXPECT_EQ(*outcome, std::nullopt);
  auto devices = commissioner->commissionedDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["name"], "Test Light");
  EXPECT_EQ(lastEvent, "completed 100 Device added successfully");
  // Shuts the controller down and clears the foreground handler, so the shared tracker keeps
  // nothing from this test.
  if (auto controller = commissioner->deviceController()) controller->shutdown();
  MatterControllerBackgroundTracker::shared()->setForegroundHandler(nullptr);
}

}  // namespace
}  // namespace corvana
