// The single reads and the write of MatterDeviceInfo: name, device type, capabilities, label.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/DeviceInfoText.h"
#include "controller/MatterDeviceInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/matter/Errors.h"
#include "tests/controller/MatterDeviceFixture.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using platform::dispatch::Queue;
using platform::matter::sim::DeviceConfig;
using ::testing::ElementsAre;
using ::testing::Eq;
using testing::HasError;
using ::testing::IsEmpty;

// Collects the answers of one operation, noting whether each came on the main queue.
template <typename T>
struct Answers {
  // The returned callback keeps a pointer to this Answers, so the Answers must outlive every
  // operation it is given; the tests keep it on the stack and advance the clock before it goes out
  // of scope.
  auto recorder() {
    return [this](T value) {
      // The queue is recorded before the value is stored, so onMain[i] always describes values[i].
      onMain.push_back(Queue::main().isCurrent());
      values.push_back(std::move(value));
    };
  }
  std::vector<T> values;
  std::vector<bool> onMain;
};

using TextAnswers = Answers<std::optional<std::string>>;

class MatterDeviceInfoReadsTest : public testing::MatterDeviceFixture {
 protected:
  // Handed to the calls that take a queue; the tests still expect every answer to arrive on the
  // main queue.
  Queue queue_{"com.corvana.matter.device-info"};
};

// Worked values: 0x0016 loses its leading zeros to "0x16", 266 is 0x10a, zero keeps one digit, and
// the largest 64-bit value gives sixteen f's.
TEST(DeviceInfoTextTest, DeviceTypeIsLowerCaseHexWithoutLeadingZeros) {
  EXPECT_EQ(deviceTypeText(0x0016), "0x16");
  EXPECT_EQ(deviceTypeText(266), "0x10a");
  EXPECT_EQ(deviceTypeText(0), "0x0");
  EXPECT_EQ(deviceTypeText(UINT64_MAX), "0xffffffffffffffff");
}

// Items are quoted and joined by ", " inside brackets, and an empty list is "[]". A whole number
// of seconds keeps one decimal, so 1 is "1.0".
TEST(DeviceInfoTextTest, ListsAndSecondsAreWrittenAsTheLogLinesShowThem) {
  EXPECT_EQ(quotedList({"color", "onoff"}), "[\"color\", \"onoff\"]");
  EXPECT_EQ(quotedList({}), "[]");
  EXPECT_EQ(secondsText(1), "1.0");
  EXPECT_EQ(secondsText(2.5), "2.5");
}

// --- Name

TEST_F(MatterDeviceInfoReadsTest, NameIsTheNodeLabelElseTheProductName) {
  struct Case {
    const char* name;
    std::string nodeLabel;
    std::string productName;
    std::optional<std::string> expected;
  };
  // The label wins when present, and a label of blanks is returned as it is rather than trimmed or
  // treated as missing. An empty label falls back to the product name, and with both empty there
  // is no name.
  const Case cases[] = {
      {"label", "Porch", "Test Light", "Porch"},
      {"blank label, unchanged", "   ", "Test Light", "   "},
      {"no label", "", "Test Light", "Test Light"},
      {"neither", "", "", std::nullopt},
  };
  // Each case commissions a fresh device under the next id (0x12, then 0x13 and so on), so devices
  // from earlier cases in the same world are not read again.
  std::uint64_t nodeId = kNodeId;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceConfig config = testing::light();
    config.nodeLabel = c.nodeLabel;
    config.productName = c.productName;
    commission(config, ++nodeId);
    TextAnswers answers;
    // Reads from endpoint 0 with a limit of 10 s per attribute read.
    MatterDeviceInfo::readDeviceNameFromCluster(controller_, nodeId, 0, 10.0, answers.recorder());
    executor_.advance(30);
    EXPECT_THAT(answers.values, ElementsAre(c.expected));
    EXPECT_THAT(answers.onMain, ElementsAre(true));
  }
}

TEST_F(MatterDeviceInfoReadsTest, NameReadErrorsAreLoggedPerAttribute) {
  commission(testing::light());
  TextAnswers answers;
  // The device has no endpoint 5: both reads fail.
  MatterDeviceInfo::readDeviceNameFromCluster(controller_, kNodeId, 5, 10.0, answers.recorder());
  executor_.advance(30);
  EXPECT_THAT(answers.values, ElementsAre(std::nullopt));
  // Each failed attribute is logged once, with the framework's description of the error.
  EXPECT_EQ(countLogged("Error reading NodeLabel: The device has no such endpoint"), 1);
  EXPECT_EQ(countLogged("Error reading ProductName: The device has no such endpoint"), 1);
}

TEST_F(MatterDeviceInfoReadsTest, SilentDeviceGivesNoNameAfterTwoTimeouts) {
  TextAnswers answers;
  // The label and product-name reads are made one after the other with 10 s each, so a silent node
  // gives its single empty answer at 20 s and not before.
  MatterDeviceInfo::readDeviceNameFromCluster(controller_, kAbsentNodeId, 0, 10.0,
                                              answers.recorder());
  executor_.advance(19.9);
  EXPECT_THAT(answers.values, IsEmpty());
  executor_.advance(0.1);
  EXPECT_THAT(answers.values, ElementsAre(std::nullopt));
  // The framework's own time-outs come later and change nothing.
  executor_.advance(60);
  EXPECT_EQ(answers.values.size(), 1u);
  // Neither the reader's own time-outs nor the framework's later ones produce an "Error reading"
  // line.
  EXPECT_EQ(countLogged("Error reading"), 0);
}

TEST_F(MatterDeviceInfoReadsTest, UnreachableBasicInformationGivesNoName) {
  TextAnswers answers;
  // No cluster object can be made for kInvalidNodeId. The empty answer is not given inside the
  // call; it comes only once queued work runs, and then on the main queue.
  MatterDeviceInfo::readBasicInfoStringAttribute(controller_, kInvalidNodeId, 0, 10.0, queue_, true,
                                                 answers.recorder());
  EXPECT_THAT(answers.values, IsEmpty());
  executor_.runUntilIdle();
  EXPECT_THAT(answers.values, ElementsAre(std::nullopt));
  EXPECT_THAT(answers.onMain, ElementsAre(true));
}

// --- Device type

TEST_F(MatterDeviceInfoReadsTest, TypeIsTheFirstEntryOfTheEndpointsDeviceTypeList) {
  DeviceConfig config = testing::light();
  // Endpoint 1 lists 0x010A before 0x0100, so the first entry decides; the simulated device's
  // endpoint 0 answers 0x16.
  config.endpoints = {{1, {{0x010A, 1}, {0x0100, 1}}, {0x0006}}};
  commission(config);
  TextAnswers answers;
  MatterDeviceInfo::queryDeviceTypeFromDescriptor(controller_, kNodeId, 0, queue_,
                                                  answers.recorder());
  MatterDeviceInfo::queryDeviceTypeFromDescriptor(controller_, kNodeId, 1, queue_,
                                                  answers.recorder());
  executor_.advance(30);
  EXPECT_THAT(answers.values, ElementsAre("0x16", "0x10a"));
  EXPECT_THAT(answers.onMain, ElementsAre(true, true));
  // The log gives the same number in both forms: 0x10a is 266.
  EXPECT_EQ(countLogged("Found device type ID: 0x10a (decimal: 266)"), 1);
}

TEST_F(MatterDeviceInfoReadsTest, TypeReadErrorIsLoggedWithDomainAndCode) {
  commission(testing::light());
  TextAnswers answers;
  MatterDeviceInfo::queryDeviceTypeFromDescriptor(controller_, kNodeId, 7, queue_,
                                                  answers.recorder());
  executor_.advance(30);
  EXPECT_THAT(answers.values, ElementsAre(std::nullopt));
  // The error text is followed by its domain and code in brackets.
  EXPECT_EQ(countLogged("Error reading deviceTypeList: The device has no such endpoint "
                        "[domain: MTRInteractionErrorDomain, code: 127]"),
            1);
}

TEST_F(MatterDeviceInfoReadsTest, TypeReadGivesUpAfterFifteenSeconds) {
  TextAnswers answers;
  MatterDeviceInfo::queryDeviceTypeFromDescriptor(controller_, kAbsentNodeId, 0, queue_,
                                                  answers.recorder());
  // The reader's own limit is 15 s, earlier than the framework's 20 s time-out, so the answer at
  // 15 s is the only one.
  executor_.advance(14.9);
  EXPECT_THAT(answers.values, IsEmpty());
  executor_.advance(0.1);
  EXPECT_THAT(answers.values, ElementsAre(std::nullopt));
  EXPECT_THAT(answers.onMain, ElementsAre(true));
  executor_.advance(60);  // the framework's time-out at 20 s is dropped
  EXPECT_EQ(answers.values.size(), 1u);
  // The limit is logged in secondsText's form, 15.0.
  EXPECT_EQ(countLogged("Timeout reading device type after 15.0 seconds"), 1);
  EXPECT_EQ(countLogged("Error reading deviceTypeList"), 0);
}

TEST_F(MatterDeviceInfoReadsTest, UnreachableDescriptorAnswersInsideTheCall) {
  TextAnswers answers;
  // Unlike the Basic Information route, a failed Descriptor cluster answers synchronously, before
  // any clock step.
  MatterDeviceInfo::queryDeviceTypeFromDescriptor(controller_, kInvalidNodeId, 0, queue_,
                                                  answers.recorder());
  EXPECT_THAT(answers.values, ElementsAre(std::nullopt));
  EXPECT_EQ(countLogged("Failed to create Descriptor cluster"), 1);
}

TEST_F(MatterDeviceInfoReadsTest, OtherEndpointsAnswerTheFirstUsableTypeOnce) {
  DeviceConfig config = testing::light();
  // Endpoint 1 holds 0x0100 and endpoint 2 holds 0x010A. Only endpoint 1's type is answered, so
  // the walk stops at the first endpoint with a type and answers once.
  config.endpoints = {{1, {{0x0100, 1}}, {0x0006}}, {2, {{0x010A, 1}}, {0x0006}}};
  commission(config);
  TextAnswers answers;
  MatterDeviceInfo::tryReadDeviceTypeFromOtherEndpoints(controller_, kNodeId, queue_,
                                                        answers.recorder());
  executor_.advance(30);
  EXPECT_THAT(answers.values, ElementsAre("0x100"));
  EXPECT_EQ(countLogged("Could not read device type from any discovered endpoint"), 0);
}

TEST_F(MatterDeviceInfoReadsTest, OtherEndpointsWithoutATypeAnswerNothingOnce) {
  struct Case {
    const char* name;
    std::vector<platform::matter::sim::EndpointConfig> endpoints;
    const char* warning;
  };
  // Two routes to an empty answer, each with its own warning: no endpoints listed at all, or
  // endpoints whose type lists are empty.
  const Case cases[] = {
      {"no other endpoint", {}, "PartsList is empty"},
      {"endpoints without types",
       {{1, {}, {0x0006}}, {2, {}, {0x0006}}},
       "Could not read device type from any discovered endpoint"},
  };
  // nodeId starts at kNodeId and is raised before each commission, as in the name test.
  std::uint64_t nodeId = kNodeId;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceConfig config = testing::light();
    config.endpoints = c.endpoints;
    commission(config, ++nodeId);
    TextAnswers answers;
    MatterDeviceInfo::tryReadDeviceTypeFromOtherEndpoints(controller_, nodeId, queue_,
                                                          answers.recorder());
    executor_.advance(30);
    EXPECT_THAT(answers.values, ElementsAre(std::nullopt));
    EXPECT_EQ(countLogged(c.warning), 1);
  }
}

// --- Capabilities

TEST_F(MatterDeviceInfoReadsTest, CapabilitiesAreNamedOnceAndSortedOverAllEndpoints) {
  DeviceConfig config = testing::light();
  // 0x0006 is on both endpoints, yet no name appears twice in the expected list and the names come
  // out sorted.
  config.endpoints = {{1, {{0x010D, 1}}, {0x0006, 0x0008, 0x0300}},
                      {2, {{0x0302, 1}}, {0x0006, 0x0402, 0x1234}}};
  commission(config);
  Answers<std::vector<std::string>> answers;
  MatterDeviceInfo::queryDeviceCapabilities(controller_, kNodeId, queue_, answers.recorder());
  executor_.advance(30);
  ASSERT_EQ(answers.values.size(), 1u);
  EXPECT_THAT(answers.values[0], ElementsAre("brightness", "color", "onoff", "temperature_sensor"));
  EXPECT_THAT(answers.onMain, ElementsAre(true));
  // Node 17 is kNodeId, 0x11, written in decimal.
  EXPECT_EQ(countLogged("Capability discovery complete for node 17: [\"brightness\", \"color\", "
                        "\"onoff\", \"temperature_sensor\"]"),
            1);
}

TEST_F(MatterDeviceInfoReadsTest, ClustersOutsideTheTableGiveNoCapabilities) {
  DeviceConfig config = testing::light();
  // Clusters that map to no capability still produce an answer: an empty list, not silence.
  config.endpoints = {{1, {{0x0100, 1}}, {0x0003, 0x0004}}};
  commission(config);
  Answers<std::vector<std::string>> answers;
  MatterDeviceInfo::queryDeviceCapabilities(controller_, kNodeId, queue_, answers.recorder());
  executor_.advance(30);
  EXPECT_THAT(answers.values, ElementsAre(IsEmpty()));
}

TEST_F(MatterDeviceInfoReadsTest, CapabilityDiscoveryGivesUpAfterFifteenSeconds) {
  Answers<std::vector<std::string>> answers;
  MatterDeviceInfo::queryDeviceCapabilities(controller_, kAbsentNodeId, queue_, answers.recorder());
  // Same 15 s limit as the type read: nothing at 14.9 s, an empty list at 15 s, and nothing more
  // after it.
  executor_.advance(14.9);
  EXPECT_THAT(answers.values, IsEmpty());
  executor_.advance(0.1);
  EXPECT_THAT(answers.values, ElementsAre(IsEmpty()));
  executor_.advance(60);
  EXPECT_EQ(answers.values.size(), 1u);
  EXPECT_EQ(countLogged("Timeout discovering capabilities after 15.0 seconds"), 1);

  // With no Descriptor cluster for kInvalidNodeId, a second, empty answer comes with its own
  // warning; answers keeps accumulating across both calls.
  MatterDeviceInfo::queryDeviceCapabilities(controller_, kInvalidNodeId, queue_,
                                            answers.recorder());
  executor_.advance(60);
  EXPECT_EQ(answers.values.size(), 2u);
  EXPECT_EQ(countLogged("Failed to create Descriptor cluster for capability discovery"), 1);
}

// --- Node label write

TEST_F(MatterDeviceInfoReadsTest, LabelIsTrimmedAndCutToThirtyTwoCharacters) {
  auto device = commission(testing::light());
  struct Case {
    const char* name;
    std::string written;
    std::string label;
  };
  // Blanks and line breaks go from the ends only, and the result is cut to 32 characters. For
  // example, 32 a's followed by eight more letters keeps just the 32 a's.
  const Case cases[] = {
      {"blanks and line break at the ends", "  Kitchen \n", "Kitchen"},
      {"inner blanks kept", "Living  room", "Living  room"},
      {"forty characters", std::string(32, 'a') + "bcdefghi", std::string(32, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answers<std::optional<platform::Error>> answers;
    MatterDeviceInfo::writeDeviceName(controller_, kNodeId, c.written, answers.recorder());
    // The write answers only once the clock moves, and then with no error and on the main queue.
    EXPECT_THAT(answers.values, IsEmpty());
    executor_.advance(30);
    EXPECT_THAT(answers.values, ElementsAre(Eq(std::nullopt)));
    EXPECT_THAT(answers.onMain, ElementsAre(true));
    EXPECT_EQ(device->nodeLabel(), c.label);
  }
}

TEST_F(MatterDeviceInfoReadsTest, BlankLabelSucceedsWithoutWriting) {
  auto device = commission(testing::light());
  Answers<std::optional<platform::Error>> answers;
  // A label that is blank after trimming succeeds inside the call without any write, leaving the
  // old label in place.
  MatterDeviceInfo::writeDeviceName(controller_, kNodeId, " \t\n ", answers.recorder());
  EXPECT_THAT(answers.values, ElementsAre(Eq(std::nullopt)));  // inside the call
  executor_.advance(30);
  EXPECT_EQ(answers.values.size(), 1u);
  EXPECT_EQ(device->nodeLabel(), "Porch");
}

TEST_F(MatterDeviceInfoReadsTest, LabelRefusalsArePassedOn) {
  auto device = commission(testing::light());
  // Thirty-two emoji are thirty-two characters, but more bytes than the device takes.
  std::string emoji;
  for (int i = 0; i < 32; ++i) emoji += "\xF0\x9F\x92\xA1";  // U+1F4A1
  Answers<std::optional<platform::Error>> answers;
  MatterDeviceInfo::writeDeviceName(controller_, kNodeId, emoji, answers.recorder());
  executor_.advance(30);
  ASSERT_EQ(answers.values.size(), 1u);
  // The device's refusal is handed back as its constraint error, and the label is left as it was.
  EXPECT_THAT(answers.values[0],
              HasError(platform::matter::kMTRInteractionErrorDomain,
                       platform::matter::MTRInteractionErrorCode::kConstraintError));
  EXPECT_EQ(device->nodeLabel(), "Porch");

  // Without a cluster for the node, the error comes inside the call, in MatterDeviceInfo's own
  // domain with code 1.
  MatterDeviceInfo::writeDeviceName(controller_, kInvalidNodeId, "Porch", answers.recorder());
  ASSERT_EQ(answers.values.size(), 2u);  // inside the call
  EXPECT_THAT(answers.values[1], HasError("MatterDeviceInfo", 1));
  EXPECT_EQ(answers.values[1]->localizedDescription(), "Basic Information cluster unavailable");
}

}  // namespace
}  // namespace corvana
