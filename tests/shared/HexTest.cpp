/*
 * Checks the two hex helpers: hexByteStrings turns each byte into a two-digit lower-case string,
 * and dataFromHexString turns text back into bytes or gives nullopt. The decode table fixes which
 * inputs count as hex, and a last test joins the strings for all 256 byte values and decodes them
 * back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/Hex.h"

namespace corvana {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(HexTest, ByteStringsAreTwoLowerCaseDigitsEach) {
  EXPECT_THAT(hexByteStrings(Bytes{0x00, 0x0A, 0xFF, 0x9C}), ElementsAre("00", "0a", "ff", "9c"));
  EXPECT_THAT(hexByteStrings(Bytes{}), IsEmpty());
}

TEST(HexTest, DecodesOnlyValidHex) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<Bytes> bytes;
  };
  // These cases require the following rules. Blanks, tabs and other Unicode space separators may
  // surround the digits, but line breaks and the line separator may not. A pair may be a sign and
  // one digit, with minus allowed only before 0: "-0" gives 0x00 and "-1" fails.
  const Case cases[] = {
      {"mixed case", "0A0b", Bytes{0x0A, 0x0B}},
      {"blank before, tab after", " 0A0b\t", Bytes{0x0A, 0x0B}},
      {"line break after is kept", "0A0b\n", std::nullopt},
      {"blank inside a pair", "0a 0bc", std::nullopt},
      {"empty", "", Bytes{}},
      {"only blanks", "   ", Bytes{}},
      {"odd count", "abc", std::nullopt},
      {"not digits", "zz", std::nullopt},
      {"prefix", "0x12", std::nullopt},
      {"plus and a digit", "+a", Bytes{0x0A}},
      {"minus zero", "-0", Bytes{0x00}},
      {"minus one", "-1", std::nullopt},
      {"signs in later pairs", "ff+F-0", Bytes{0xFF, 0x0F, 0x00}},
      {"sign without digit", "+-", std::nullopt},
      {"other space separators", "\u3000\u00A0 0a\u2009\u202F", Bytes{0x0A}},
      {"line separator is not space", "0a\u2028", std::nullopt},
      {"non-ASCII digit-like", "０a", std::nullopt},
      {"non-ASCII of even bytes", "é0", std::nullopt},
      {"invalid UTF-8", "\xff\xfe", std::nullopt},
      {"carriage return and line feed", "0a\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dataFromHexString(c.text), c.bytes);
  }
}

TEST(HexTest, RoundTripsEveryByte) {
  Bytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  std::string text;
  for (const std::string& pair : hexByteStrings(all)) text += pair;
  EXPECT_EQ(dataFromHexString(text), all);
}

}  // namespace
}  // namespace corvana
