/*
 * Tests PropertyListSerialization. xmlDataFromPropertyList writes a PropertyList as XML, failing
 * with kPropertyListWriteInvalid in kPropertyListErrorDomain for text XML cannot hold or nesting
 * it refuses. propertyListFromData reads XML or binary lists and gives nullopt for anything it
 * cannot read. BinaryPlistWriter builds binary lists object by object: add returns the new
 * object's index, arrays and dictionaries refer to objects by index, and build takes the root's
 * index. This lets the tests lay out shared, cyclic, dangling and deeply chained structures that a
 * value alone cannot express.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "tests/platform/foundation/BinaryPlistWriter.h"
#include "tests/support/Matchers.h"

namespace platform::foundation {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;
using Bytes = std::vector<std::uint8_t>;

// Copies the characters as bytes, for inputs written as text.
Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// One dictionary holding every value kind at its edges. It has XML-special characters in a key and
// a value, multi-code-point emoji, empty text, data and containers, both int64 extremes, unsigned
// values above the int64 maximum, the smallest subnormal and the most negative finite double, and
// mixed nesting.
PropertyList everyKind() {
  return PropertyList::Dictionary{
      {"text", "MT:Y.K9042C00KA0648G00"},
      {"markup", "a & b < c > d ]]> \"quoted\" 'single'"},
      {"whitespace", "tab\there\nline\r\nend"},
      {"unicode", "caf\u00e9 \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1E9\U0001F1EA"},
      {"empty text", ""},
      {"key & <odd>", true},
      {"false", false},
      {"zero", 0},
      {"negative", std::int64_t{-42}},
      {"min", std::numeric_limits<std::int64_t>::min()},
      {"max", std::numeric_limits<std::int64_t>::max()},
      {"unsigned", std::uint64_t{0xFFFFFFEFFFFFFFFF}},
      {"unsigned max", std::numeric_limits<std::uint64_t>::max()},
      {"real", 0.1},
      {"tiny", 5e-324},
      {"huge", -1.7976931348623157e308},
      {"bytes", Bytes{0x00, 0xFF, 0x10, 0x80}},
      {"no bytes", Bytes{}},
      {"empty array", PropertyList::Array{}},
      {"empty dictionary", PropertyList::Dictionary{}},
      {"nested",
       PropertyList::Array{1, "two",
                           PropertyList::Array{3.5, PropertyList::Dictionary{{"deep", "yes"}}}}},
  };
}

TEST(PropertyListSerializationTest, RoundTripsEveryKindThroughXml) {
  const PropertyList value = everyKind();
  auto xml = xmlDataFromPropertyList(value);
  ASSERT_THAT(xml, IsOk());
  std::string text(xml->begin(), xml->end());
  EXPECT_THAT(text, ::testing::StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  EXPECT_THAT(text, ::testing::HasSubstr("<key>key &amp; &lt;odd&gt;</key>"));
  // The unsigned value appears as its unsigned decimal rather than as a negative int64, and int64
  // min appears in full.
  EXPECT_THAT(text, ::testing::HasSubstr("<integer>18446744004990074879</integer>"));
  EXPECT_THAT(text, ::testing::HasSubstr("<integer>-9223372036854775808</integer>"));

  auto back = propertyListFromData(*xml);
  ASSERT_TRUE(back.has_value());
  // The whole dictionary must compare equal after reading back, including every number, string and
  // byte.
  EXPECT_EQ(*back, value);

  // A scalar at the root must round-trip too, not only a container.
  for (const PropertyList& scalar : {PropertyList("alone"), PropertyList(7), PropertyList(false)}) {
    auto scalarXml = xmlDataFromPropertyList(scalar);
    ASSERT_THAT(scalarXml, IsOk());
    EXPECT_EQ(propertyListFromData(*scalarXml), scalar);
  }
}

TEST(PropertyListSerializationTest, ReadsBinaryPropertyLists) {
  // {"blob": <00 01>, "count": -3, "flags": [true, false], "name": "Hub é", "ratio": 0.5}, as
  // another platform's writer lays it out (a shared boolean object, UTF-16 text).
  const Bytes binary = {
      0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd5, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
      0x07, 0x08, 0x0b, 0x0c, 0x54, 0x62, 0x6c, 0x6f, 0x62, 0x55, 0x63, 0x6f, 0x75, 0x6e, 0x74,
      0x55, 0x66, 0x6c, 0x61, 0x67, 0x73, 0x54, 0x6e, 0x61, 0x6d, 0x65, 0x55, 0x72, 0x61, 0x74,
      0x69, 0x6f, 0x42, 0x00, 0x01, 0x13, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfd, 0xa2,
      0x09, 0x0a, 0x09, 0x08, 0x65, 0x00, 0x48, 0x00, 0x75, 0x00, 0x62, 0x00, 0x20, 0x00, 0xe9,
      0x23, 0x3f, 0xe0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x13, 0x18, 0x1e, 0x24, 0x29,
      0x2f, 0x32, 0x3b, 0x3e, 0x3f, 0x40, 0x4b, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x54};
  const PropertyList expected = PropertyList::Dictionary{
      {"blob", Bytes{0x00, 0x01}}, {"count", -3},  {"flags", PropertyList::Array{true, false}},
      {"name", "Hub \u00e9"},      {"ratio", 0.5},
  };
  // The reader must give the same value a list written by this code would, though this layout is
  // not one BinaryPlistWriter produces.
  EXPECT_EQ(propertyListFromData(binary), expected);
}

// Every case, from empty input to hostile binary structures, must read as nullopt.
TEST(PropertyListSerializationTest, DamagedOrForeignDataReadsAsAbsent) {
  const Bytes xml = xmlDataFromPropertyList(everyKind()).value();
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"plain text", bytesOf("hello")},
      {"JSON", bytesOf("{\"a\": 1}")},
      {"half an XML list", Bytes(xml.begin(), xml.begin() + xml.size() / 2)},
      {"unknown element",
       bytesOf("<?xml version=\"1.0\"?><plist version=\"1.0\"><thing/></plist>")},
      {"unclosed array", bytesOf("<plist version=\"1.0\"><array><string>a</string></plist>")},
      {"a date", bytesOf("<plist version=\"1.0\"><date>2024-01-01T00:00:00Z</date></plist>")},
      {"binary magic only", bytesOf("bplist00")},
      {"binary garbage", bytesOf("bplist00 this is not what a binary list holds at all, no.")},
  };
  {
    // 100000 nested XML arrays must read as nullopt.
    std::string deep = "<plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    for (int i = 0; i < 100000; ++i) deep += "</array>";
    cases.push_back({"XML nested 100000 deep", bytesOf(deep + "</plist>")});
  }
  {
    BinaryPlistWriter writer;
    const std::uint32_t depth = 100000;
    // Object i is an array holding only i+1, so from root 0 the chain runs 99999 links down to the
    // empty array added last.
    for (std::uint32_t i = 0; i + 1 < depth; ++i) writer.add(BinaryPlistWriter::array({i + 1}));
    writer.add(BinaryPlistWriter::array({}));
    cases.push_back({"binary nested 100000 deep", writer.build(0)});
  }
  {
    // Each array refers twice to the next: 2^80 nodes once expanded.
    BinaryPlistWriter writer;
    for (std::uint32_t i = 0; i < 80; ++i) writer.add(BinaryPlistWriter::array({i + 1, i + 1}));
    writer.add(BinaryPlistWriter::string("leaf"));
    cases.push_back({"binary shared exponentially", writer.build(0)});
  }
  {
    // Objects 0 and 1 refer to each other, so following references never reaches a leaf.
    BinaryPlistWriter writer;
    writer.add(BinaryPlistWriter::array({1}));
    writer.add(BinaryPlistWriter::array({0}));
    cases.push_back({"binary cycle", writer.build(0)});
  }
  {
    BinaryPlistWriter writer;
    // The list holds one object, so reference 7 points past the object table.
    writer.add(BinaryPlistWriter::array({7}));
    cases.push_back({"binary reference out of range", writer.build(0)});
  }
  {
    // libplist itself aborts on text holding NUL; the reader must refuse it first.
    BinaryPlistWriter writer;
    writer.add(BinaryPlistWriter::array({1}));
    // Both texts pass an explicit length so the NUL counts as part of the string; 49 covers the
    // whole XML literal, NUL included.
    writer.add(BinaryPlistWriter::string(std::string_view("a\0b", 3)));
    cases.push_back({"binary text holding NUL", writer.build(0)});
    cases.push_back(
        {"XML holding NUL",
         bytesOf(std::string_view("<plist version=\"1.0\"><string>a\0b</string></plist>", 49))});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(propertyListFromData(c.bytes), std::nullopt);
  }
}

// Every prefix of each input, and every byte flipped with each of three masks, is read and the
// result discarded. Completing each call is the test.
TEST(PropertyListSerializationTest, SurvivesEveryTruncationAndByteFlip) {
  // Only surviving is checked: a flipped byte can leave a list that is still valid.
  BinaryPlistWriter writer;
  // Object 0 is the key, object 1 an array referring to it twice, and object 2 a dictionary
  // mapping that key to the array. build(2) makes the dictionary the root, so one key object is
  // shared three ways.
  auto key = writer.add(BinaryPlistWriter::string("k"));
  auto value = writer.add(BinaryPlistWriter::array({key, key}));
  writer.add(BinaryPlistWriter::dict({key}, {value}));
  const Bytes inputs[] = {writer.build(2), xmlDataFromPropertyList(everyKind()).value()};
  for (const Bytes& input : inputs) {
    for (std::size_t length = 0; length < input.size(); ++length) {
      (void)propertyListFromData(std::span(input).first(length));
    }
    for (std::size_t i = 0; i < input.size(); ++i) {
      for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        Bytes damaged = input;
        damaged[i] ^= flip;
        (void)propertyListFromData(damaged);
      }
    }
  }
}

TEST(PropertyListSerializationTest, RefusesTextXmlCannotHold) {
  // NUL and other C0 controls besides tab, LF and CR are refused, along with malformed UTF-8 (cut,
  // stray, overlong, surrogate) and a noncharacter.
  const std::string bad[] = {
      std::string("nul\0inside", 10),
      "bell\x07",
      "vertical\vtab",
      "escape\x1b[0m",
      "cut \xC3",
      "stray \xFF byte",
      "overlong \xC0\xAF",
      "surrogate \xED\xA0\x80",
      "noncharacter \xEF\xBF\xBF",
  };
  // Each bad text must be refused whether it is the root, a dictionary key or a value two arrays
  // deep.
  for (const std::string& text : bad) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_THAT(xmlDataFromPropertyList(text),
                HasError(kPropertyListErrorDomain, kPropertyListWriteInvalid));
    EXPECT_THAT(xmlDataFromPropertyList(PropertyList::Dictionary{{text, "value"}}),
                HasError(kPropertyListErrorDomain, kPropertyListWriteInvalid));
    EXPECT_THAT(xmlDataFromPropertyList(PropertyList::Array{"fine", PropertyList::Array{text}}),
                HasError(kPropertyListErrorDomain, kPropertyListWriteInvalid));
  }
  // Tab, LF, CR, DEL, U+0085 and empty text must all be accepted and read back unchanged.
  for (const char* fine : {"tab\t", "lf\n", "cr\r", "del\x7f", "next line \u0085", ""}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(fine)));
    auto xml = xmlDataFromPropertyList(fine);
    ASSERT_THAT(xml, IsOk());
    EXPECT_EQ(propertyListFromData(*xml), PropertyList(fine));
  }
}

TEST(PropertyListSerializationTest, RefusesNestingItCouldNotReadBack) {
  PropertyList value = "leaf";
  // Wraps the leaf in 600 arrays, which the writer must refuse with kPropertyListWriteInvalid
  // rather than produce XML.
  for (int i = 0; i < 600; ++i) value = PropertyList::Array{value};
  EXPECT_THAT(xmlDataFromPropertyList(value),
              HasError(kPropertyListErrorDomain, kPropertyListWriteInvalid));
}

}  // namespace
}  // namespace platform::foundation
