/*
 * Checks MatterACLHelper in two parts: the static hubNodeId, which reads a hub's node id from
 * credentials JSON, and addHubToDeviceACL, which reads a device's access control list, appends an
 * entry for the hub unless some entry already names it, and writes the list back. The device tests
 * commission a device through MatterDeviceFixture and set up its list with writeACL. They then run
 * the helper through addHub and compare readACL and the log lines with what is expected.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "controller/MatterACLHelper.h"
#include "platform/dispatch/Queue.h"
#include "platform/matter/BaseClusterAccessControl.h"
#include "platform/matter/Errors.h"
#include "tests/controller/MatterDeviceFixture.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using nlohmann::json;
using platform::dispatch::Queue;
using platform::matter::AccessControlClusterAccessControlEntryStruct;
using platform::matter::AccessControlClusterAccessControlTargetStruct;
using ::testing::ElementsAre;
using ::testing::Field;
using testing::HasError;
using ::testing::Optional;
using Entry = AccessControlClusterAccessControlEntryStruct;

constexpr std::uint64_t kHubNodeId = 42;  // not the controller's own node id

// The snake_case key decides as soon as it is present: even a null value hides the camelCase key.
// Values must be positive; decimal text is parsed, and any other text yields none.
TEST(MatterACLHelperHubNodeIdTest, SnakeCaseKeyDecidesByPresence) {
  struct Case {
    std::string_view name;
    json credentials;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"snake null hides camel", {{"controller_node_id", nullptr}, {"controllerNodeId", 7}}, {}},
      {"camel alone", {{"controllerNodeId", 7}}, 7},
      {"snake wins", {{"controller_node_id", 5}, {"controllerNodeId", 7}}, 5},
      {"zero", {{"controller_node_id", 0}}, {}},
      {"negative", {{"controller_node_id", -3}}, {}},
      {"decimal text", {{"controller_node_id", "12"}}, 12},
      {"not a number", {{"controller_node_id", "twelve"}}, {}},
      {"neither key", {{"fabric_id", "1"}}, {}},
      {"not an object", json::array({7}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatterACLHelper::hubNodeId(&c.credentials), c.expected);
  }
  // Missing credentials yield none rather than failing.
  EXPECT_EQ(MatterACLHelper::hubNodeId(nullptr), std::nullopt);
}

class MatterACLHelperTest : public testing::MatterDeviceFixture {
 protected:
  // Runs the helper for kNodeId on its own serial queue until it has answered; fails the test
  // unless it answers exactly once, on that queue and never inside the call.
  std::optional<platform::Error> addHub(std::uint64_t deviceNodeId = kNodeId) {
    Queue queue("com.corvana.matter.acl");
    std::vector<std::optional<platform::Error>> answers;
    MatterACLHelper::addHubToDeviceACL(controller_, deviceNodeId, kHubNodeId, queue,
                                       [&](std::optional<platform::Error> error) {
                                         EXPECT_TRUE(queue.isCurrent());
                                         answers.push_back(std::move(error));
                                       });
    EXPECT_TRUE(answers.empty());
    executor_.advance(60);
    EXPECT_EQ(answers.size(), 1u);
    // With no answer, nullopt is returned, which on its own would read as success; the count check
    // above is what catches that case.
    return answers.empty() ? std::nullopt : answers.front();
  }
};

// A View entry for one subject, limited to endpoint 1, so it stays distinguishable from the hub's
// entry, which is expected to have no targets.
Entry viewEntry(std::uint64_t subject) {
  Entry entry;
  entry.privilege = platform::matter::AccessControlEntryPrivilege::kView;
  entry.authMode = platform::matter::AccessControlEntryAuthMode::kCASE;
  entry.subjects = std::vector<std::uint64_t>{subject};
  AccessControlClusterAccessControlTargetStruct target;
  target.endpoint = 1;
  entry.targets = std::vector{target};
  return entry;
}

TEST_F(MatterACLHelperTest, AppendsHubAsCaseAdministratorAfterTheEntriesRead) {
  commission(testing::light());
  std::vector<Entry> before = readACL();
  ASSERT_EQ(before.size(), 1u);  // the commissioner's own
  before.push_back(viewEntry(0x99));
  writeACL(before);

  EXPECT_EQ(addHub(), std::nullopt);

  // The earlier entries must keep their order, with the hub's entry added last, naming only
  // kHubNodeId.
  std::vector<Entry> after = readACL();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[0]);
  // Only subjects and targets are compared for this entry, because the list read back holds
  // entries as the device keeps them, with its fabric index.
  EXPECT_EQ(after[1].subjects, before[1].subjects);
  EXPECT_EQ(after[1].targets, before[1].targets);
  EXPECT_EQ(after[2].privilege, 5);
  EXPECT_EQ(after[2].authMode, 2);
  EXPECT_THAT(after[2].subjects, Optional(ElementsAre(kHubNodeId)));
  EXPECT_EQ(after[2].targets, std::nullopt);
  EXPECT_EQ(countLogged("[ACLHelper] Added hub (node 42) to device 17 ACL"), 1);
}

// Presence is judged by the subjects of any entry, whatever its privilege. A View entry naming the
// hub is enough to skip the write, so the list stays the same.
TEST_F(MatterACLHelperTest, HubNamedInAnyEntryCountsAsPresent) {
  commission(testing::light());
  std::vector<Entry> entries = readACL();
  entries.push_back(viewEntry(kHubNodeId));
  writeACL(entries);
  const std::vector<Entry> before = readACL();

  EXPECT_EQ(addHub(), std::nullopt);

  EXPECT_EQ(readACL(), before);
  EXPECT_EQ(countLogged("[ACLHelper] Hub (node 42) already in device 17 ACL, skipping"), 1);
}

TEST_F(MatterACLHelperTest, DeviceErrorsArePassedOnUnchanged) {
  commission(testing::light());
  // Four entries fill the fabric's share of the list, so the hub's cannot be added.
  std::vector<Entry> full = readACL();
  while (full.size() < 4) full.push_back(viewEntry(0x90 + full.size()));
  writeACL(full);
  full = readACL();  // as the device keeps them, with its fabric index
  // The device's refusal reaches the callback with its own domain and code, and the list is left
  // exactly as it was read.
  EXPECT_THAT(addHub(), HasError(platform::matter::kMTRInteractionErrorDomain,
                                 platform::matter::MTRInteractionErrorCode::kResourceExhausted));
  EXPECT_EQ(countLogged("[ACLHelper] Failed to write ACL for device 17: "), 1);
  EXPECT_EQ(readACL(), full);

  // A node that does not answer fails the read, and nothing is written.
  EXPECT_THAT(addHub(kAbsentNodeId), HasError(platform::matter::kCHIPErrorDomain,
                                              platform::matter::CHIPErrorCode::kTimeout));
  EXPECT_EQ(countLogged("[ACLHelper] Failed to read ACL from device 119: "), 1);
  EXPECT_EQ(countLogged("[ACLHelper] Failed to write ACL for device 119"), 0);
}

TEST_F(MatterACLHelperTest, UnreachableClusterGivesItsOwnError) {
  // For kInvalidNodeId the helper reports an error of its own, domain MatterACLHelper with code 1,
  // instead of a device error.
  std::optional<platform::Error> error = addHub(kInvalidNodeId);
  EXPECT_THAT(error, HasError("MatterACLHelper", 1));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "Failed to create Access Control cluster");
  EXPECT_EQ(countLogged("[ACLHelper] Failed to create Access Control cluster for device 0"), 1);
}

}  // namespace
}  // namespace corvana
