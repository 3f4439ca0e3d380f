/*
 * Tests that MatterOperationalCheck::run answers its callback once per check: with the vendor ID
 * read from a simulated light, with its own time-out error, with the read's error, or, when the
 * cluster cannot be created, during the call itself. Before each test the fixture commissions the
 * light on a simulated fabric. Virtual time moves only when a test advances the
 * DeterministicExecutor, so each test can check both whether an answer has arrived and when it
 * arrived. results_ collects every answer, and onMain_ records whether any of them arrived on the
 * main queue.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "commissioning/MatterOperationalCheck.h"
#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/Queue.h"
#include "platform/matter/BaseClusterAccessControl.h"
#include "platform/matter/Errors.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "tests/commissioning/SimulatedFabric.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

namespace matter = platform::matter;
using platform::dispatch::Queue;
using ::testing::ElementsAre;
using testing::HasError;
using ::testing::IsEmpty;

// The light is commissioned under this node ID and each check reads it, so both sides must use the
// same value.
constexpr std::uint64_t kNodeID = 0x21;

matter::sim::DeviceConfig light() {
  matter::sim::DeviceConfig config;
  config.name = "Light";
  config.vendorID = 0x1234;
  config.wifi = matter::sim::WiFiNetworkConfig{"Home", "secret"};
  return config;
}

class MatterOperationalCheckTest : public ::testing::Test {
 protected:
  // Every member is constructed before this body runs. SimulatedFabric needs the executor, the
  // Bluetooth world and the Matter world to outlive it, and declaring fabric_ after them makes it
  // the first of these to be destroyed.
  MatterOperationalCheckTest() { fabric_.commission(light(), kNodeID, executor_); }

  // Runs a check and records each answer, and whether it came off the main queue.
  void check(double timeoutSeconds = 10.0) {
    MatterOperationalCheck::run(kNodeID, fabric_.controller, timeoutSeconds,
                                [this](MatterOperationalCheck::Result result) {
                                  results_.push_back(std::move(result));
                                  // Once this is true it stays true, so a single answer delivered
                                  // on the main queue fails the queue check.
                                  onMain_ = onMain_ || Queue::main().isCurrent();
                                });
  }

  platform::dispatch::DeterministicExecutor executor_;
  platform::bluetooth::ScopedBluetoothWorld bluetooth_;
  // The world has to hold the same light() device that the fabric commissions, and its vendorID
  // 0x1234 is the value the first test expects to read back.
  matter::ScopedMatterWorld world_{[] {
    matter::sim::WorldConfig config;
    config.devices = {light()};
    return config;
  }()};
  testing::SimulatedFabric fabric_;
  std::vector<MatterOperationalCheck::Result> results_;
  bool onMain_ = false;
};

TEST_F(MatterOperationalCheckTest, AnswersWithTheVendorIdOnItsOwnQueue) {
  check();
  EXPECT_THAT(results_, IsEmpty());
  // In simulated time 0.1 s is long enough for the read to finish and far short of the 10 s
  // default time-out, so this answer can only come from the read.
  executor_.advance(0.1);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0], 0x1234);
  EXPECT_FALSE(onMain_);
  // Moving well past the 10 s time-out shows that the timer adds no second answer after a
  // successful read.
  executor_.advance(20);
  EXPECT_EQ(results_.size(), 1u) << "the time-out never answers too";
}

TEST_F(MatterOperationalCheckTest, TimesOutOnceAndIgnoresTheLateAnswer) {
  // With the device no longer answering, only the check's timer can produce an answer.
  world_.device("Light")->setAnswersInteractions(false);
  check();
  // The two advances bracket the 10.0 s time-out: nothing has arrived at 9.99 s, and an answer has
  // arrived at 10.01 s.
  executor_.advance(9.99);
  EXPECT_THAT(results_, IsEmpty());
  executor_.advance(0.02);
  ASSERT_EQ(results_.size(), 1u);
  // Code 2 in this domain is the time-out error, while code 1 is the failure to create the
  // cluster, as the last test shows.
  EXPECT_THAT(results_[0], HasError("MatterOperationalCheck", 2));
  EXPECT_EQ(results_[0].error().localizedDescription(), "Operational check timed out after 10.0s");
  executor_.advance(30);  // the interaction's own time-out comes at 20 s
  EXPECT_EQ(results_.size(), 1u);

  results_.clear();
  // A 2.5 s check shows that the message reports the time-out as given, with one decimal: "2.5s"
  // here and "10.0s" above.
  check(2.5);
  executor_.advance(3);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].error().localizedDescription(), "Operational check timed out after 2.5s");
}

TEST_F(MatterOperationalCheckTest, ReadErrorBeforeTheTimeOutIsTheAnswer) {
  // The hub alone administers the device now: the phone may no longer read it.
  using Entry = matter::AccessControlClusterAccessControlEntryStruct;
  auto acl = matter::BaseClusterAccessControl::create(
      matter::BaseDevice(kNodeID, fabric_.controller), 0, Queue::main());
  ASSERT_TRUE(acl.has_value());
  // If the outer optional is set, the write callback ran. If the inner optional is empty, the
  // write succeeded with no error.
  std::optional<std::optional<platform::Error>> written;
  // The single entry names only subject 0x99, so the controller's own node loses read access. The
  // later check therefore fails with UnsupportedAccess.
  acl->writeAttributeACL({Entry{matter::AccessControlEntryPrivilege::kAdminister,
                                matter::AccessControlEntryAuthMode::kCASE,
                                std::vector<std::uint64_t>{0x99}, std::nullopt, 0}},
                         [&](std::optional<platform::Error> error) { written = error; });
  executor_.advance(1);
  ASSERT_TRUE(written.has_value());
  ASSERT_FALSE(written->has_value());

  check();
  // 30 s is past the check's 10 s time-out. Exactly one answer, carrying the interaction error,
  // shows that the read error arrived first and that the timer added nothing afterwards.
  executor_.advance(30);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_THAT(results_[0], HasError(matter::kMTRInteractionErrorDomain,
                                    matter::MTRInteractionErrorCode::kUnsupportedAccess));
}

TEST_F(MatterOperationalCheckTest, ClusterThatCannotBeAddressedFailsDuringTheCall) {
  // Once the controller is shut down, the cluster cannot be created. The answer then arrives
  // inside run(), before any time is advanced.
  fabric_.controller->shutdown();
  check();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_THAT(results_[0], HasError("MatterOperationalCheck", 1));
  EXPECT_EQ(results_[0].error().localizedDescription(),
            "Could not create BasicInformation cluster");
  executor_.advance(20);
  EXPECT_EQ(results_.size(), 1u);
}

}  // namespace
}  // namespace corvana
