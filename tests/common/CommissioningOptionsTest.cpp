/*
 * Tests how CommissioningOptions::fromDictionary reads a JSON object into optional fields. A null
 * pointer and an empty object both give all-unset options. Known keys map onto their fields and
 * unknown keys are ignored. Secrets and the dataset appear in the log only as lengths or presence.
 * nodeId is accepted only as unsigned decimal text, and timeoutMs as an integral number or decimal
 * text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/CommissioningOptions.h"
#include "platform/log/testing/CaptureSink.h"
#include "tests/commissioning/LogLines.h"

namespace corvana {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// This line is logged only when nodeId is text that cannot be parsed. A value of another kind is
// left unset without logging it.
constexpr std::string_view kNodeIdError =
    "📋 CommissioningOptions: nodeId is not a decimal UInt64; the hub will refuse finish";

TEST(CommissioningOptionsTest, NoDictionaryAndEmptyObjectBothLeaveEveryFieldUnset) {
  platform::log::testing::CaptureSink log;
  // A null pointer logs a single "nil dictionary" line and gives default options.
  EXPECT_EQ(CommissioningOptions::fromDictionary(nullptr), CommissioningOptions{});
  EXPECT_THAT(testing::loggedLines(log),
              ElementsAre("CommissioningOptions.fromDictionary: nil dictionary provided"));

  platform::log::testing::CaptureSink emptyLog;
  const json empty = json::object();
  EXPECT_EQ(CommissioningOptions::fromDictionary(&empty), CommissioningOptions{});
  // For an empty object, the key list after the colon is empty.
  EXPECT_EQ(testing::loggedLines(emptyLog).front(),
            "CommissioningOptions.fromDictionary: received dictionary with keys: ");
}

TEST(CommissioningOptionsTest, ReadsEveryKeyIntoItsField) {
  platform::log::testing::CaptureSink log;
  // timeoutMs is given as text here. The "borderAgentIdHex" key is ignored, because that field is
  // filled from "borderAgentId". "setupHint" is not an option and is dropped.
  const json dictionary = {
      {"discriminator", 3840},
      {"timeoutMs", "45000"},
      {"countryCode", "DE"},
      {"wifiSSID", "Home 👨‍👩‍👧"},
      {"wifiPassword", "pa55w0rd!xyz"},
      {"threadDataset", "0e080000"},
      {"borderAgentId", "00112233445566778899aabbccddeeff"},
      {"extendedAddress", "0011223344556677"},
      {"extendedPanId", "dead00beef00cafe"},
      {"nodeId", "18446744073709551615"},
      {"borderAgentIdHex", "ignored"},
      {"setupHint", "not an option"},
  };
  const CommissioningOptions expected{
      .discriminator = 3840,
      .timeoutMs = 45000,
      .countryCode = "DE",
      .wifiSSID = "Home 👨‍👩‍👧",
      .wifiPassword = "pa55w0rd!xyz",
      .threadDataset = "0e080000",
      .borderAgentIdHex = "00112233445566778899aabbccddeeff",
      .extendedAddressHex = "0011223344556677",
      .extendedPanIdHex = "dead00beef00cafe",
      .nodeId = UINT64_C(18446744073709551615),
  };
  EXPECT_EQ(CommissioningOptions::fromDictionary(&dictionary), expected);

  const auto lines = testing::loggedLines(log);
  EXPECT_THAT(lines, Contains("🔐 CommissioningOptions: Extracted wifiSSID (length: 6)"));
  EXPECT_THAT(lines, Contains("🔐 CommissioningOptions: Extracted wifiPassword (length: 12)"));
  // "0e080000" is logged only as its decoded size of 4 bytes.
  EXPECT_THAT(lines, Contains("🧵 CommissioningOptions: threadDataset present (4 bytes)"));
  EXPECT_THAT(lines, Contains("🧵 CommissioningOptions: borderAgentId present"));
  EXPECT_THAT(lines, Contains("🧵 CommissioningOptions: extendedAddress present"));
  EXPECT_THAT(lines, Contains("🧵 CommissioningOptions: extendedPanId present"));
  for (const std::string& line : lines) {
    EXPECT_THAT(line, Not(HasSubstr("pa55w0rd"))) << "the password must never be logged";
    EXPECT_THAT(line, Not(HasSubstr("0e080000"))) << "the dataset must never be logged";
  }
}

TEST(CommissioningOptionsTest, NodeIdIsOnlyUnsignedDecimalText) {
  struct Case {
    std::string_view name;
    json value;
    std::optional<std::uint64_t> nodeId;
    bool logsError;
  };
  // "+7" and "-0" are accepted. Values at or above 2^64, negative values, surrounding blanks,
  // empty text and a "0x" prefix are refused and logged. A JSON number or null gives an unset
  // nodeId and logs no error.
  const Case cases[] = {
      {"plain", "123", 123, false},
      {"plus", "+7", 7, false},
      {"minus zero", "-0", 0, false},
      {"largest", "18446744073709551615", UINT64_C(18446744073709551615), false},
      {"2^64", "18446744073709551616", {}, true},
      {"negative", "-1", {}, true},
      {"leading blank", " 5", {}, true},
      {"trailing blank", "5 ", {}, true},
      {"empty", "", {}, true},
      {"hex", "0x10", {}, true},
      {"JavaScript number", 5, {}, false},
      {"null", nullptr, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::log::testing::CaptureSink log;
    const json dictionary = {{"nodeId", c.value}};
    EXPECT_EQ(CommissioningOptions::fromDictionary(&dictionary).nodeId, c.nodeId);
    // Matches turns the matcher into a bool, so one check covers both the cases that must log the
    // line and the cases that must not.
    EXPECT_EQ(::testing::Matches(Contains(std::string(kNodeIdError)))(testing::loggedLines(log)),
              c.logsError);
  }
}

TEST(CommissioningOptionsTest, TimeoutAcceptsIntegralNumbersAndDecimalText) {
  struct Case {
    std::string_view name;
    json value;
    std::optional<std::int64_t> timeoutMs;
  };
  // 45000.0 counts as integral and is accepted. A boolean or the fraction 1.5 leaves timeoutMs
  // unset.
  const Case cases[] = {{"integer", 45000, 45000},
                        {"integral float", 45000.0, 45000},
                        {"text", "45000", 45000},
                        {"boolean", true, {}},
                        {"fraction", 1.5, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json dictionary = {{"timeoutMs", c.value}};
    EXPECT_EQ(CommissioningOptions::fromDictionary(&dictionary).timeoutMs, c.timeoutMs);
  }
}

TEST(CommissioningOptionsTest, WrongKindOfSecretIsUnsetAndItsKindLogged) {
  platform::log::testing::CaptureSink log;
  const json dictionary = {{"wifiSSID", 42}};
  // An SSID that is a number is left unset, and its JSON kind is logged. The missing password gets
  // only the "not found" line, with no kind line.
  EXPECT_EQ(CommissioningOptions::fromDictionary(&dictionary).wifiSSID, std::nullopt);
  const auto lines = testing::loggedLines(log);
  EXPECT_THAT(lines, Contains("🔐 CommissioningOptions: wifiSSID not found or not a String"));
  EXPECT_THAT(lines, Contains("   - wifiSSID value exists but type is: number"));
  EXPECT_THAT(lines, Contains("🔐 CommissioningOptions: wifiPassword not found or not a String"));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("wifiPassword value exists"))));
}

}  // namespace
}  // namespace corvana
