// The device-information reader: its schedule, its waits and its single answer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "controller/MatterDeviceInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/matter/BaseClusterAccessControl.h"
#include "platform/matter/SetupPayload.h"
#include "platform/matter/sim/DeviceConfig.h"
#include "tests/controller/MatterDeviceFixture.h"

namespace corvana {
namespace {

using platform::dispatch::Queue;
using platform::matter::SetupPayload;
using platform::matter::sim::DeviceConfig;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The payload on the light's label.
SetupPayload labelPayload() { return SetupPayload(20202021, 3840); }

struct DeviceInfo {
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::vector<std::string> capabilities;
  bool onMain = false;
};

class MatterDeviceInfoTest : public testing::MatterDeviceFixture {
 protected:
  // Starts the reader for `nodeId`; its answers land in answers_.
  void start(std::uint64_t nodeId, std::optional<SetupPayload> payload = labelPayload()) {
    MatterDeviceInfo::getDeviceInfo(
        controller_, nodeId, std::move(payload),
        [this](std::optional<std::string> name, std::optional<std::string> type,
               std::vector<std::string> capabilities) {
          answers_.push_back({std::move(name), std::move(type), std::move(capabilities),
                              Queue::main().isCurrent()});
        });
  }

  std::vector<DeviceInfo> answers_;
};

TEST_F(MatterDeviceInfoTest, FallbackTypeDependsOnlyOnHavingASetupPayload) {
  EXPECT_EQ(MatterDeviceInfo::determineDeviceType(labelPayload()), "device");
  EXPECT_EQ(MatterDeviceInfo::determineDeviceType(std::nullopt), "unknown");
  EXPECT_EQ(MatterDeviceInfo::determineDeviceTypeFromProduct(0xFFF1, 0x8000), "device");
}

TEST_F(MatterDeviceInfoTest, PromptDeviceIsDescribedRightAfterTheFirstAttempts) {
  commission(testing::light());
  start(kNodeId);
  executor_.advance(1.0);  // capabilities are in; name and type are read from 1 s on
  EXPECT_THAT(answers_, IsEmpty());
  EXPECT_EQ(countLogged("Capability discovery returned: [\"brightness\", \"onoff\"]"), 1);
  executor_.advance(0.1);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].name, "Porch");
  EXPECT_EQ(answers_[0].type, "0x16");
  EXPECT_THAT(answers_[0].capabilities, ElementsAre("brightness", "onoff"));
  EXPECT_TRUE(answers_[0].onMain);

  executor_.advance(60);
  EXPECT_EQ(answers_.size(), 1u);
  EXPECT_EQ(countLogged("Overall timeout reached for getDeviceInfo"), 0);
  EXPECT_EQ(countLogged("Device info retrieval complete - name: Porch, type: 0x16, "
                        "capabilities: [\"brightness\", \"onoff\"]"),
            1);
}

TEST_F(MatterDeviceInfoTest, SilentDeviceIsAnsweredOnceAtTwentyFiveSeconds) {
  struct Case {
    const char* name;
    std::optional<SetupPayload> payload;
    std::string type;
  };
  const Case cases[] = {{"with a payload", labelPayload(), "device"},
                        {"without a payload", std::nullopt, "unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_.clear();
    start(kAbsentNodeId, c.payload);
    executor_.advance(24.9);
    EXPECT_THAT(answers_, IsEmpty());
    executor_.advance(0.1);
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].name, std::nullopt);
    EXPECT_EQ(answers_[0].type, c.type);
    EXPECT_THAT(answers_[0].capabilities, IsEmpty());
    EXPECT_TRUE(answers_[0].onMain);
    // The reads and retries still running end later without a second answer.
    executor_.advance(120);
    EXPECT_EQ(answers_.size(), 1u);
  }
  EXPECT_EQ(countLogged("Overall timeout reached for getDeviceInfo"), 2);
}

TEST_F(MatterDeviceInfoTest, NameIsGivenUpThreeSecondsAfterTheTypeWasRead) {
  DeviceConfig config = testing::light();
  config.nodeLabel = "";
  config.productName = "";
  commission(config);
  start(kNodeId);
  // Name attempt 2 starts 2 s after attempt 1 ended (two reads, at 1.10 s), not after it began.
  executor_.advance(3.05);
  EXPECT_EQ(countLogged("Device name not available yet, retrying..."), 1);
  EXPECT_EQ(countLogged("Attempt 2/3 to read device name (delay: 2.0s)"), 0);
  executor_.advance(0.1);
  EXPECT_EQ(countLogged("Attempt 2/3 to read device name (delay: 2.0s)"), 1);
  // The type was read at 1.05 s; the name wait ends 3 s later.
  executor_.advance(0.85);
  EXPECT_THAT(answers_, IsEmpty());
  EXPECT_EQ(countLogged("Device type ready, waiting for device name..."), 1);
  executor_.advance(0.1);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].name, std::nullopt);
  EXPECT_EQ(answers_[0].type, "0x16");
  EXPECT_EQ(countLogged("Timeout waiting for device name after type was ready"), 1);
  executor_.advance(60);
  EXPECT_EQ(answers_.size(), 1u);
  EXPECT_EQ(countLogged("All attempts failed to read device name"), 1);
}

TEST_F(MatterDeviceInfoTest, CapabilitiesAreGivenUpFiveSecondsAfterNameAndType) {
  auto device = commission(testing::light());
  // The device is silent while the capability discovery asks, and answers from 0.5 s on.
  device->setAnswersInteractions(false);
  start(kNodeId);
  executor_.advance(0.5);
  device->setAnswersInteractions(true);
  executor_.advance(5.5);  // name and type at 1.05 s
  EXPECT_THAT(answers_, IsEmpty());
  EXPECT_EQ(countLogged("Name and type ready, waiting for capabilities..."), 1);
  executor_.advance(0.1);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].name, "Porch");
  EXPECT_EQ(answers_[0].type, "0x16");
  EXPECT_THAT(answers_[0].capabilities, IsEmpty());
  EXPECT_EQ(countLogged("Timeout waiting for capabilities after name/type were ready"), 1);
  executor_.advance(60);  // the discovery's own time-out answers [] at 15 s, to nobody
  EXPECT_EQ(answers_.size(), 1u);
  EXPECT_EQ(countLogged("Timeout discovering capabilities after 15.0 seconds"), 1);
}

TEST_F(MatterDeviceInfoTest, TypeRouteRetriesThenFallsBackBeforeAnyAnswer) {
  commission(testing::light());
  // Only the Basic Information cluster stays readable: every Descriptor read is refused.
  std::vector<platform::matter::AccessControlClusterAccessControlEntryStruct> acl = readACL();
  ASSERT_EQ(acl.size(), 1u);
  platform::matter::AccessControlClusterAccessControlTargetStruct basicInformation;
  basicInformation.cluster = 0x0028;
  acl[0].targets = std::vector{basicInformation};
  writeACL(acl);

  start(kNodeId);
  // Each attempt ends 0.05 s after it starts; attempt n + 1 starts n + 1 seconds later.
  struct Step {
    double until;
    int attempts;
  };
  const Step steps[] = {{1.04, 1},  {3.04, 1},  {3.06, 2},  {6.09, 2}, {6.11, 3},
                        {10.14, 3}, {10.16, 4}, {15.19, 4}, {15.21, 5}};
  double now = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.until);
    executor_.advance(step.until - now);
    now = step.until;
    EXPECT_EQ(countLogged("to read device type (delay: "), step.attempts);
    EXPECT_THAT(answers_, IsEmpty());  // name and capabilities are in long before
  }
  EXPECT_EQ(countLogged("Attempt 5/5 to read device type (delay: 5.0s)"), 1);
  // Then the other endpoints, whose PartsList read is refused too.
  executor_.advance(0.2);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].name, "Porch");
  EXPECT_EQ(answers_[0].type, "device");
  EXPECT_THAT(answers_[0].capabilities, IsEmpty());
  EXPECT_EQ(countLogged("All attempts on endpoint 0 failed, trying to discover other endpoints..."),
            1);
  EXPECT_EQ(countLogged("Could not read device type from any endpoint, using fallback"), 1);
}

}  // namespace
}  // namespace corvana
