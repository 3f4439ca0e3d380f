/*
 * Tests the UTF-8 string helpers in Unicode.h. Two trimmers strip different character sets.
 * prefixGraphemeClusters and graphemeClusterCount cut and count user-perceived characters.
 * isValidUTF8 and decodingUTF8Lossy check and repair byte sequences, replacing each bad run with
 * U+FFFD. lowercased applies the default case mapping. The trimming, cluster and lowercasing
 * helpers carry an invalid byte through as an ordinary unit rather than failing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Unicode.h"

namespace platform::foundation {
namespace {

// A text paired with its expected result, also reused for the lowercasing cases.
struct TrimCase {
  std::string text, expected;
};

// Strips ASCII space controls, no-break and ideographic spaces, line and paragraph separators and
// U+0085 at both ends only. Zero-width space is not stripped. A combining mark left at the front
// after its space goes stays as it is, and an invalid 0xFF byte counts as non-space.
TEST(UnicodeTest, TrimsWhiteSpaceAndLineBreaksAtBothEnds) {
  const TrimCase cases[] = {
      {"  hello  ", "hello"},
      {"\t\n\r\v\f x \n", "x"},
      {"\u00A0\u2003name\u3000", "name"},
      {"\u2028para\u2029", "para"},
      {"\u0085next line", "next line"},
      {"in  side\n\nkept", "in  side\n\nkept"},
      {"", ""},
      {" \n\t ", ""},
      {"\u200Bzero width is no space\u200B", "\u200Bzero width is no space\u200B"},
      {" \u0301mark", "\u0301mark"},
      {" \xFF ", "\xFF"},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(trimmingWhitespacesAndNewlines(c.text), c.expected);
  }
}

// Only space separators and tabs are stripped. A line break of any form stops trimming, so "
// line\r\n" loses just its leading space.
TEST(UnicodeTest, TrimsOnlySpaceSeparatorsAndTabs) {
  const TrimCase cases[] = {
      {" \t 0a1b \t ", "0a1b"},
      {"\u00A0x\u202F", "x"},
      {"\u3000\u2009wide and thin\u205F", "wide and thin"},
      {"\n x \n", "\n x \n"},
      {" line\r\n", "line\r\n"},
      {"\u2028x", "\u2028x"},
      {"\u0085x", "\u0085x"},
      {" \t ", ""},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(trimmingWhitespaces(c.text), c.expected);
  }
}

// Asking for more clusters than exist returns the whole text. An unpaired regional indicator forms
// a cluster of its own, and an invalid byte counts as one cluster. Each emoji here is four bytes,
// so 32 clusters are the first 128 bytes.
TEST(UnicodeTest, CutsAndCountsWholeGraphemeClusters) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  const std::string germany = "\U0001F1E9\U0001F1EA";
  const std::string france = "\U0001F1EB\U0001F1F7";
  const std::string japan = "\U0001F1EF\U0001F1F5";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "\U0001F600";
  struct Case {
    const char* name;
    std::string text;
    std::size_t n;
    std::string prefix;
    std::size_t count;
  };
  const Case cases[] = {
      {"ASCII", "hello", 3, "hel", 5},
      {"ZWJ family", family + "\U0001F44D", 1, family, 2},
      {"flags", germany + france + japan, 2, germany + france, 3},
      {"odd regional indicator", germany + "\U0001F1EB", 1, germany, 2},
      {"skin tone", "\U0001F44D\U0001F3FDx", 1, "\U0001F44D\U0001F3FD", 2},
      {"keycap", "1\uFE0F\u20E3#", 1, "1\uFE0F\u20E3", 2},
      {"combining acute", "e\u0301e\u0301", 1, "e\u0301", 2},
      {"stacked marks", "a\u0308\u0323b", 1, "a\u0308\u0323", 2},
      {"Hangul jamo", "\u1100\u1161\u11A8\u1100", 1, "\u1100\u1161\u11A8", 2},
      {"CR LF", "\r\nx", 1, "\r\n", 2},
      {"32 of 40 emoji", forty, 32, forty.substr(0, 32 * 4), 40},
      {"more than there is", "ab", 5, "ab", 2},
      {"none", "abc", 0, "", 3},
      {"empty", "", 3, "", 0},
      {"invalid byte",
       "\xFF"
       "ab",
       1, "\xFF", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prefixGraphemeClusters(c.text, c.n), c.prefix);
    EXPECT_EQ(graphemeClusterCount(c.text), c.count);
  }
}

// A truncated but well-started sequence such as E2 82 becomes one U+FFFD. Bytes that can never
// continue validly (overlong C0 or F0 80, surrogate ED A0, F4 90 past U+10FFFF) each become their
// own U+FFFD. NUL and the noncharacter U+FFFF count as valid here.
TEST(UnicodeTest, ValidatesAndDecodesUtf8ReplacingEachMaximalSubpart) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool valid;
    std::string decoded;
  };
  const std::string r = "\uFFFD";
  const Case cases[] = {
      {"ASCII", {'a', 'b', 'c'}, true, "abc"},
      {"two and four bytes", {0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}, true, "\u00e9\U0001F600"},
      {"NUL is valid", {'a', 0x00}, true, std::string("a\0", 2)},
      {"lone lead byte", {0xC3}, false, r},
      {"stray byte", {'a', 0xFF, 'b'}, false, "a" + r + "b"},
      {"truncated three-byte sequence", {0xE2, 0x82}, false, r},
      {"truncated then ASCII", {0xE2, 0x82, 'A'}, false, r + "A"},
      {"overlong two bytes", {0xC0, 0xAF}, false, r + r},
      {"overlong four bytes", {0xF0, 0x80, 0x80}, false, r + r + r},
      {"surrogate", {0xED, 0xA0, 0x80}, false, r + r + r},
      {"past U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false, r + r + r + r},
      {"noncharacter is valid", {0xEF, 0xBF, 0xBF}, true, "\uFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUTF8(std::string(c.bytes.begin(), c.bytes.end())), c.valid);
    EXPECT_EQ(decodingUTF8Lossy(c.bytes), c.decoded);
  }
}

// U+0130 lowers to i plus a combining dot above, so the result has more code points than the
// input. The invalid 0xFF byte passes through unchanged between lowered letters.
TEST(UnicodeTest, LowerCasesByTheDefaultMapping) {
  const TrimCase cases[] = {
      {"Wi-Fi PASSWORD Incorrect", "wi-fi password incorrect"},
      {"\u00C4\u00D6\u00DC", "\u00E4\u00F6\u00FC"},
      {"\u0130", "i\u0307"},
      {"\u0391\u0392\u0393", "\u03B1\u03B2\u03B3"},
      {"already lower 123", "already lower 123"},
      {"", ""},
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(lowercased(c.text), c.expected);
  }
}

}  // namespace
}  // namespace platform::foundation
