/*
 * Tests the shared HotspotConfigurationManager and HotspotNetwork::fetchCurrent against a
 * ScopedAccessoryWorld. In that world the hotspot "Hub-Setup" answers joins with a scripted list
 * of outcomes, and the current SSID starts as "Home". The join and fetchCurrentSsid helpers first
 * check that their callback does not run inside the call, then run the executor and return what
 * was delivered. The tests cover how outcomes map to errors, refused SSIDs, how the current
 * network follows joins and configuration removal, and a join held back until the test answers it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/accessory/AccessoryErrors.h"
#include "platform/accessory/HotspotConfigurationManager.h"
#include "platform/accessory/HotspotNetwork.h"
#include "platform/accessory/testing/ScopedAccessoryWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "tests/support/Matchers.h"

namespace platform::accessory {
namespace {

using corvana::testing::HasError;
using ::testing::ElementsAre;

// What one join answered, and whether the answer came off the main queue.
struct Answer {
  bool answered = false;
  std::optional<Error> error;
  bool onMainQueue = true;
};

class HotspotConfigurationManagerTest : public ::testing::Test {
 protected:
  // The callback writes to a local through a reference, which is sound only because the executor
  // runs it before join returns.
  Answer join(std::optional<std::string> ssid) {
    Answer answer;
    HotspotConfigurationManager::shared().joinAccessoryHotspotWithoutSecurity(
        {"Hub", std::move(ssid)}, [&answer](std::optional<Error> error) {
          // Records whether the answer came on the main queue; the tests expect it not to.
          answer = {true, std::move(error), dispatch::Queue::main().isCurrent()};
        });
    EXPECT_FALSE(answer.answered) << "answered inside the call";
    executor_.runUntilIdle();
    return answer;
  }

  std::optional<std::string> fetchCurrentSsid() {
    bool answered = false;
    std::optional<HotspotNetwork> current;
    HotspotNetwork::fetchCurrent([&](std::optional<HotspotNetwork> network) {
      answered = true;
      current = std::move(network);
    });
    EXPECT_FALSE(answered);
    executor_.runUntilIdle();
    EXPECT_TRUE(answered);
    // Reduces the fetched network to its SSID, giving nullopt when there is no current network.
    return current ? std::optional(current->ssid) : std::nullopt;
  }

  dispatch::DeterministicExecutor executor_;
};

// The scripted join outcomes are used in order, and the world starts out on "Home".
AccessoryWorldConfig hotspot(std::vector<JoinOutcome> joins) {
  AccessoryWorldConfig config;
  config.hotspots = {{"Hub-Setup", PickerAnswer::pick, std::move(joins)}};
  config.currentSsid = "Home";
  return config;
}

// The first scripted failure must arrive as kHotspotAlreadyAssociated, with its description. The
// next failure keeps code 7, and the third join succeeds. A fourth join reuses the last outcome,
// and every attempt is recorded.
TEST_F(HotspotConfigurationManagerTest, AnswersEachJoinInTurnOnItsOwnQueue) {
  ScopedAccessoryWorld world(
      hotspot({JoinOutcome::failed(13), JoinOutcome::failed(7), JoinOutcome::joined()}));
  Answer first = join("Hub-Setup");
  EXPECT_TRUE(first.answered);
  EXPECT_FALSE(first.onMainQueue);
  EXPECT_THAT(first.error, HasError(kHotspotConfigurationErrorDomain, kHotspotAlreadyAssociated));
  EXPECT_EQ(first.error->localizedDescription(),
            "The device is already associated with this network.");
  EXPECT_THAT(join("Hub-Setup").error, HasError(kHotspotConfigurationErrorDomain, 7));
  EXPECT_FALSE(join("Hub-Setup").error);
  EXPECT_FALSE(join("Hub-Setup").error);  // the last answer stands
  EXPECT_THAT(world.joinAttempts(),
              ElementsAre("Hub-Setup", "Hub-Setup", "Hub-Setup", "Hub-Setup"));
}

// A join without an SSID gives kHotspotInvalidSSID, and an SSID with no hotspot gives
// kHotspotUnknown. Neither one moves the device off "Home".
TEST_F(HotspotConfigurationManagerTest, RefusesHotspotsItCannotJoin) {
  ScopedAccessoryWorld world(hotspot({JoinOutcome::joined()}));
  EXPECT_THAT(join(std::nullopt).error,
              HasError(kHotspotConfigurationErrorDomain, kHotspotInvalidSSID));
  EXPECT_THAT(join("Out-of-range").error,
              HasError(kHotspotConfigurationErrorDomain, kHotspotUnknown));
  EXPECT_EQ(world.currentSsid(), "Home");
}

// A successful join makes the hotspot current and stores its configuration. Removing a name that
// was never configured changes nothing but is still recorded. Removing the joined configuration
// puts the device back on "Home".
TEST_F(HotspotConfigurationManagerTest, AJoinedHotspotIsTheNetworkUntilItsConfigurationGoes) {
  ScopedAccessoryWorld world(hotspot({JoinOutcome::joined()}));
  EXPECT_EQ(fetchCurrentSsid(), "Home");
  ASSERT_FALSE(join("Hub-Setup").error);
  EXPECT_EQ(fetchCurrentSsid(), "Hub-Setup");
  EXPECT_THAT(world.configurations(), ElementsAre("Hub-Setup"));

  HotspotConfigurationManager::shared().removeConfiguration("Never-configured");
  EXPECT_EQ(fetchCurrentSsid(), "Hub-Setup");
  HotspotConfigurationManager::shared().removeConfiguration("Hub-Setup");
  EXPECT_EQ(fetchCurrentSsid(), "Home");
  EXPECT_TRUE(world.configurations().empty());
  EXPECT_THAT(world.removedConfigurations(), ElementsAre("Never-configured", "Hub-Setup"));

  world.setCurrentSsid(std::nullopt);
  EXPECT_EQ(fetchCurrentSsid(), std::nullopt);
}

// A join scripted with no answer holds its callback even after 600 simulated seconds. A later join
// takes the next outcome at once. answerOldestJoin answers the held join once and returns false
// when none is left, and the answer is still delivered off the main queue.
TEST_F(HotspotConfigurationManagerTest, AJoinTheSystemNeverAnswersWaitsForTheTest) {
  ScopedAccessoryWorld world(hotspot({JoinOutcome::noAnswer(), JoinOutcome::joined()}));
  std::optional<Answer> held;
  HotspotConfigurationManager::shared().joinAccessoryHotspotWithoutSecurity(
      {"Hub", "Hub-Setup"}, [&held](std::optional<Error> error) {
        held = Answer{true, std::move(error), dispatch::Queue::main().isCurrent()};
      });
  executor_.advance(600);
  EXPECT_FALSE(held);
  EXPECT_EQ(world.unansweredJoins(), 1u);

  EXPECT_FALSE(join("Hub-Setup").error);  // the next join is answered at once
  ASSERT_TRUE(world.answerOldestJoin(hotspotConfigurationError(kHotspotInternal)));
  EXPECT_FALSE(world.answerOldestJoin(std::nullopt));
  executor_.runUntilIdle();
  ASSERT_TRUE(held);
  EXPECT_FALSE(held->onMainQueue);
  EXPECT_THAT(held->error, HasError(kHotspotConfigurationErrorDomain, kHotspotInternal));
}

}  // namespace
}  // namespace platform::accessory
