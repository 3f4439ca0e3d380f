/*
 * Tests how shutdownAfterStartedDeviceWork times the controller's shutdown around a NodeLabel
 * write that has already started. When the device answers, the shutdown waits for the answer. When
 * the device stays silent, the shutdown gives up after 10 s. When no write was started, the
 * shutdown runs on the next pass of the queue. Each test first commissions a Wi-Fi device with
 * commissionedDevice(), which records the node id in node_ so the expected log lines can be built.
 * indexOf then checks the order in which those lines were logged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "commissioning/MatterCommissioner.h"
#include "platform/matter/sim/SimulatedDevice.h"
#include "tests/commissioning/CommissionerOnFabric.h"

namespace corvana {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class MatterCommissionerShutdownTest : public testing::CommissionerOnFabricTest {
 protected:
  // Commissions a Wi-Fi device onto the hub's fabric and returns it.
  std::shared_ptr<platform::matter::sim::SimulatedDevice> commissionedDevice() {
    auto device = world_.addDevice(testing::wifiDevice());
    start(testing::payloadFor(testing::wifiDevice()), testing::wifiOptions());
    // Sixty virtual seconds are enough for the whole commissioning to finish, so exactly one
    // outcome is expected.
    executor_.advance(60);
    EXPECT_EQ(outcomes_.size(), 1u);
    // With no node id this becomes "0", and the log lines below that end in node_ would then not
    // match.
    node_ = std::to_string(commissioner_->commissioningNodeId().value_or(0));
    return device;
  }

  // Returns where `line` is among the logged lines, or their count when it is not there.
  std::size_t indexOf(const std::string& line) const {
    const std::vector<std::string> all = lines();
    // std::find gives end() for a missing line, so the difference equals the count of lines.
    return std::find(all.begin(), all.end(), line) - all.begin();
  }

  std::string node_;
  // Set only by the shutdown callback, which tells the tests whether and when it ran.
  bool shutDown_ = false;
};

TEST_F(MatterCommissionerShutdownTest, ShutsTheControllerDownOnlyOnceAStartedLabelWriteIsAnswered) {
  auto device = commissionedDevice();
  commissioner_->writePostCommissioningNodeLabel("Den");
  commissioner_->shutdownAfterStartedDeviceWork([this] { shutDown_ = true; });
  // runUntilIdle does not move the virtual clock, so the write's answer is still pending and the
  // controller must still run.
  executor_.runUntilIdle();
  EXPECT_FALSE(shutDown_);
  EXPECT_TRUE(controller_->isRunning());

  // One virtual second lets the device answer the write, and the deferred shutdown follows within
  // the same advance.
  executor_.advance(1);
  EXPECT_TRUE(shutDown_);
  EXPECT_FALSE(controller_->isRunning());
  EXPECT_EQ(commissioner_->deviceController(), nullptr);
  EXPECT_EQ(device->nodeLabel(), "Den");
  const std::size_t waiting = indexOf(
      "[Commissioner] Letting started device work finish before shutting down the "
      "controller: the NodeLabel 'Den' write to node " +
      node_);
  const std::size_t written =
      indexOf("[Commissioner] Post-commissioning NodeLabel 'Den' written to node " + node_);
  const std::size_t shutting =
      indexOf("[Commissioner] Shutting down the Matter controller as the app ends");
  EXPECT_LT(waiting, written);
  EXPECT_LT(written, shutting);
  // indexOf returns lines().size() for an absent line, so this proves the shutdown line was
  // logged; with the two checks above, all three lines are then present and in order.
  EXPECT_LT(shutting, lines().size());
  EXPECT_THAT(lines(), Not(Contains(HasSubstr("Gave up"))));
}

TEST_F(MatterCommissionerShutdownTest, GivesUpOnAnUnansweredLabelWriteAfterTenSeconds) {
  auto device = commissionedDevice();
  device->setAnswersInteractions(false);
  commissioner_->writePostCommissioningNodeLabel("Den");
  commissioner_->shutdownAfterStartedDeviceWork([this] { shutDown_ = true; });
  const std::string gaveUp =
      "[Commissioner] Gave up after 10 s on started device work, shutting down the controller "
      "without: the NodeLabel 'Den' write to node " +
      node_;

  // 9.9 s is just short of the 10 s limit, so nothing may have given up yet.
  executor_.advance(9.9);
  EXPECT_FALSE(shutDown_);
  EXPECT_TRUE(controller_->isRunning());
  EXPECT_THAT(lines(), Not(Contains(gaveUp)));

  // The clock now reaches exactly 10 s, the point at which the give-up and the shutdown are
  // expected together.
  executor_.advance(0.1);
  EXPECT_TRUE(shutDown_);
  EXPECT_FALSE(controller_->isRunning());
  const std::vector<std::string> logged = lines();
  // The give-up line must be logged exactly once.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), gaveUp), 1);
  EXPECT_LT(indexOf(gaveUp),
            indexOf("[Commissioner] Shutting down the Matter controller as the app ends"));
}

TEST_F(MatterCommissionerShutdownTest, WithNothingStartedShutsTheControllerDownAtOnce) {
  commissionedDevice();
  commissioner_->shutdownAfterStartedDeviceWork([this] { shutDown_ = true; });
  // The callback is never run synchronously, even with nothing to wait for.
  EXPECT_FALSE(shutDown_);  // never inside the call
  executor_.runUntilIdle();
  EXPECT_TRUE(shutDown_);
  EXPECT_FALSE(controller_->isRunning());
  // With no work started, neither the waiting line nor the give-up line appears.
  EXPECT_THAT(lines(), Not(Contains(HasSubstr("started device work"))));
}

}  // namespace
}  // namespace corvana
