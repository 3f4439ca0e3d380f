/*
 * Checks the JSON readers. jsonInt gives an integer only from an integral number whose magnitude
 * stays below 2^53, or from decimal text within the int64 range. jsonString gives a string value
 * as it is, and jsonMember finds a key only in an object. The readers take a pointer, so a missing
 * member passed on from jsonMember reads as nullopt.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shared/JsonValues.h"

namespace corvana {
namespace {

using nlohmann::json;

TEST(JsonValuesTest, IntegersComeFromSafeIntegralNumbersAndDecimalText) {
  // For numbers, the safe range ends at 2^53 − 1, since above it a double no longer holds every
  // integer. So 2^53 is refused in signed, unsigned and floating form, while 9007199254740990.0
  // passes.
  struct Case {
    std::string_view name;
    json value;
    std::optional<std::int64_t> expected;
  };
  // For text, one sign and surrounding blanks, tabs, no-break or ideographic spaces are allowed. A
  // line break, inner blank, decimal point, hex prefix, trailing letter or a value past int64
  // gives nullopt.
  const Case cases[] = {
      {"null", nullptr, {}},
      {"true", true, {}},
      {"false", false, {}},
      {"integer", 45000, 45000},
      {"integral float", 45000.0, 45000},
      {"negative integer", -7, -7},
      {"fraction", 1.5, {}},
      {"half rounds away, still not integral", -2.5, {}},
      {"largest safe", 9007199254740991LL, 9007199254740991LL},
      {"2^53", 9007199254740992LL, {}},
      {"-2^53", -9007199254740992LL, {}},
      {"unsigned 2^53", 9007199254740992ULL, {}},
      {"float 2^53", 9007199254740992.0, {}},
      {"float just below 2^53", 9007199254740990.0, 9007199254740990LL},
      {"infinity", std::numeric_limits<double>::infinity(), {}},
      {"text", "45000", 45000},
      {"text with plus", "+5", 5},
      {"text with minus", "-7", -7},
      {"text minus zero", "-0", 0},
      {"text with leading blank", " 8", 8},
      {"text between blanks and tabs", " \t42 \t", 42},
      {"text between no-break and ideographic spaces",
       "\xC2\xA0"
       "42"
       "\xE3\x80\x80",
       42},
      {"text with line break", "42\n", {}},
      {"empty text", "", {}},
      {"blank text", "  ", {}},
      {"lone sign", "-", {}},
      {"two signs", "+-5", {}},
      {"inner blank", "4 2", {}},
      {"decimal point", "4.0", {}},
      {"hex", "0x10", {}},
      {"trailing letters", "12a", {}},
      {"largest int64 text", "9223372036854775807", 9223372036854775807LL},
      {"smallest int64 text", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"overflow text", "9223372036854775808", {}},
      {"negative overflow text", "-9223372036854775809", {}},
      {"array", json::array({1}), {}},
      {"object", json::object({{"a", 1}}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jsonInt(&c.value), c.expected);
  }
  EXPECT_EQ(jsonInt(nullptr), std::nullopt);
}

TEST(JsonValuesTest, TextComesOnlyFromStringsUnchanged) {
  struct Case {
    std::string_view name;
    json value;
    std::optional<std::string> expected;
  };
  // Strings come back untrimmed, unlike the text jsonInt reads, and no other JSON type becomes
  // text.
  const Case cases[] = {
      {"text", "Home", "Home"},
      {"empty text stays empty", "", ""},
      {"blanks are kept", " a ", " a "},
      {"number", 5, {}},
      {"boolean", true, {}},
      {"null", nullptr, {}},
      {"array", json::array({"a"}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jsonString(&c.value), c.expected);
  }
  EXPECT_EQ(jsonString(nullptr), std::nullopt);
}

TEST(JsonValuesTest, MemberIsAbsentForMissingKeysAndNonObjects) {
  // A key holding null is still present, and jsonMember points at the null value. Only a missing
  // key or a non-object container gives nullptr, and lookup is exact, so fabricId does not find
  // fabric_id.
  const json object = {{"fabric_id", "0x1"}, {"nothing", nullptr}};
  ASSERT_NE(jsonMember(object, "fabric_id"), nullptr);
  EXPECT_EQ(jsonString(jsonMember(object, "fabric_id")), "0x1");
  ASSERT_NE(jsonMember(object, "nothing"), nullptr);
  EXPECT_TRUE(jsonMember(object, "nothing")->is_null());
  EXPECT_EQ(jsonMember(object, "fabricId"), nullptr);
  EXPECT_EQ(jsonMember(json::array({"fabric_id"}), "fabric_id"), nullptr);
  EXPECT_EQ(jsonMember(json("fabric_id"), "fabric_id"), nullptr);
}

}  // namespace
}  // namespace corvana
