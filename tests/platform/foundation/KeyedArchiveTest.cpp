/*
 * Tests the keyed-archive encoding of property-list trees: exact round trips of a varied sample
 * tree and of edge values, the binary layout of numbers and archive keys, refusal of text and
 * nesting it cannot encode, and refusal of crafted or damaged archives on reading. craftedArchive
 * and arrayObjects use the test's binary plist writer to assemble archives by hand, so each reader
 * case can name exactly which UID an array member points at.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "tests/platform/foundation/BinaryPlistWriter.h"
#include "tests/support/Matchers.h"

namespace platform::foundation {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;
using Bytes = std::vector<std::uint8_t>;
using W = BinaryPlistWriter;

// Covers bytes at both ends of their range, text outside the Basic Multilingual Plane, control
// characters, an empty key and value, integers at the signed minimum and above the signed maximum,
// and equal strings repeated in arrays and as both key and value.
PropertyList sampleTree() {
  return PropertyList::Dictionary{
      {"f/fabric-1/n", Bytes{0x00, 0x01, 0xFE, 0xFF}},
      {"name", "Hall \U0001F6AA caf\u00e9"},
      {"controls\x01\x1f", "bell\x07 and escape\x1b"},
      {"", ""},
      {"count", std::int64_t{1} << 40},
      {"min", std::numeric_limits<std::int64_t>::min()},
      {"negative", -1},
      {"unsigned", std::uint64_t{0xFFFFFFEFFFFFFFFF}},
      {"unsigned max", std::numeric_limits<std::uint64_t>::max()},
      {"real", 0.1},
      {"flag", true},
      {"off", false},
      {"list",
       PropertyList::Array{"a", 2, 3.25, PropertyList::Array{}, PropertyList::Dictionary{}}},
      {"same text twice",
       PropertyList::Array{"dup", "dup", PropertyList::Dictionary{{"dup", "dup"}}}},
  };
}

TEST(KeyedArchiveTest, RoundTripsValueTreesExactly) {
  const PropertyList values[] = {sampleTree(), PropertyList("just text"), PropertyList(Bytes{}),
                                 PropertyList(PropertyList::Dictionary{}), PropertyList(-0.0)};
  for (const PropertyList& value : values) {
    auto archive = archivedData(value);
    ASSERT_THAT(archive, IsOk());
    EXPECT_EQ(unarchivedValue(*archive), value);
  }

  // NaN never equals itself, so it is checked with isnan instead of comparing values.
  auto nan = archivedData(std::numeric_limits<double>::quiet_NaN());
  ASSERT_THAT(nan, IsOk());
  auto back = unarchivedValue(*nan);
  ASSERT_TRUE(back && back->getIf<double>());
  EXPECT_TRUE(std::isnan(*back->getIf<double>()));
  // -0.0 equals 0.0 under ==, so the sign bit is checked to show the negative zero survived.
  auto negativeZero = unarchivedValue(archivedData(-0.0).value());
  ASSERT_TRUE(negativeZero && negativeZero->getIf<double>());
  EXPECT_TRUE(std::signbit(*negativeZero->getIf<double>()));
}

TEST(KeyedArchiveTest, NumbersHaveOneFormEach) {
  // An unsigned number within the signed range is the signed number of the same value.
  EXPECT_EQ(PropertyList(std::uint64_t{42}), PropertyList(std::int64_t{42}));
  // Above it, the binary form is a 16-byte big-endian integer (marker 0x14), whose upper half is
  // zero: what tells it from a negative 8-byte one (marker 0x13).
  const std::string text = [] {
    auto archive = archivedData(PropertyList::Array{std::uint64_t{0xFFFFFFEFFFFFFFFF}, -2});
    return std::string(archive->begin(), archive->end());
  }();
  EXPECT_THAT(text, ::testing::HasSubstr(std::string("\x14\0\0\0\0\0\0\0\0"
                                                     "\xFF\xFF\xFF\xEF\xFF\xFF\xFF\xFF",
                                                     17)));
  // -2 must stay an 8-byte signed integer, next to the unsigned value in the same array.
  EXPECT_THAT(text, ::testing::HasSubstr("\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"));
}

TEST(KeyedArchiveTest, UsesTheKeyedArchiverLayoutInBinaryForm) {
  auto archive = archivedData(PropertyList::Array{"x"});
  ASSERT_THAT(archive, IsOk());
  const std::string text(archive->begin(), archive->end());
  EXPECT_EQ(text.substr(0, 8), "bplist00");
  // These keys and class names must appear as text inside the binary output.
  for (const char* name : {"$archiver", "NSKeyedArchiver", "$top", "root", "$objects", "$null",
                           "NS.objects", "$class", "$classname", "NSArray"}) {
    EXPECT_THAT(text, ::testing::HasSubstr(name));
  }
}

TEST(KeyedArchiveTest, RefusesTextItCannotCarryExactly) {
  // A zero inside the text, kept by the explicit length of 10, a cut multibyte sequence, and a
  // byte never valid in UTF-8 are each refused, both as a value and as a dictionary key.
  const std::string bad[] = {std::string("nul\0inside", 10), "cut \xC3", "stray \xFF"};
  for (const std::string& text : bad) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_THAT(archivedData(text), HasError(kKeyedArchiveErrorDomain, kArchiveInvalidValue));
    EXPECT_THAT(archivedData(PropertyList::Dictionary{{text, 1}}),
                HasError(kKeyedArchiveErrorDomain, kArchiveInvalidValue));
  }
  PropertyList deep = 1;
  // 600 nested arrays around one integer, a depth that archivedData refuses instead of encoding.
  for (int i = 0; i < 600; ++i) deep = PropertyList::Array{deep};
  EXPECT_THAT(archivedData(deep), HasError(kKeyedArchiveErrorDomain, kArchiveInvalidValue));
}

// Builds {"$archiver": archiver, "$top": {"root": UID 1}, "$objects": [...]}; `objects` adds the
// archive's objects to the writer and returns their references in "$objects" order, so that UID n
// names the n-th of them.
Bytes craftedArchive(const std::function<std::vector<W::Ref>(W&)>& objects,
                     std::string_view archiver = "NSKeyedArchiver") {
  W w;
  std::vector<W::Ref> order = objects(w);
  // The order of the returned references becomes the order of "$objects", which is what the UIDs
  // index.
  auto objectList = w.add(W::array(order));
  auto rootUid = w.add(W::uid(1));
  auto top = w.add(W::dict({w.add(W::string("root"))}, {rootUid}));
  auto archiverName = w.add(W::string(archiver));
  // The outer dictionary is passed to build as the plist's top object.
  auto root = w.add(W::dict(
      {w.add(W::string("$archiver")), w.add(W::string("$top")), w.add(W::string("$objects"))},
      {archiverName, top, objectList}));
  return w.build(root);
}

// The objects of an NSArray at UID 1 whose members are the UIDs `members`, with its class at UID 2
// and plain text at UIDs 3 and 4.
std::function<std::vector<W::Ref>(W&)> arrayObjects(std::vector<std::uint8_t> members,
                                                    std::string_view className = "NSArray") {
  return [=](W& w) {
    auto null = w.add(W::string("$null"));
    std::vector<W::Ref> memberRefs;
    for (std::uint8_t uid : members) memberRefs.push_back(w.add(W::uid(uid)));
    auto array = w.add(W::dict({w.add(W::string("NS.objects")), w.add(W::string("$class"))},
                               {w.add(W::array(memberRefs)), w.add(W::uid(2))}));
    auto cls = w.add(W::dict({w.add(W::string("$classname"))}, {w.add(W::string(className))}));
    // Position in this list is the UID: 0 is "$null", 1 the array, 2 its class record, 3 and 4 the
    // texts.
    return std::vector<W::Ref>{null, array, cls, w.add(W::string("three")),
                               w.add(W::string("four"))};
  };
}

TEST(KeyedArchiveTest, ReadsOnlyWellFormedTreesOfAllowedClasses) {
  // Members 3, 4 and 3 resolve to the texts, and the repeated UID gives the same value twice.
  EXPECT_EQ(unarchivedValue(craftedArchive(arrayObjects({3, 4, 3}))),
            PropertyList(PropertyList::Array{"three", "four", "three"}));

  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each case breaks one rule: UID 0 is the null object, 9 lies beyond the five objects, 1 is the
  // array itself, 2 is a class record, not a value; the XML plist is readable but is no archive.
  const Case cases[] = {
      {"empty", {}},
      {"garbage", Bytes(64, 0xAB)},
      {"foreign archiver", craftedArchive(arrayObjects({3}), "SomethingElse")},
      {"class outside the allow-list", craftedArchive(arrayObjects({3}, "NSURL"))},
      {"member is the null object", craftedArchive(arrayObjects({0}))},
      {"member out of range", craftedArchive(arrayObjects({9}))},
      {"array containing itself", craftedArchive(arrayObjects({1}))},
      {"member is a class description", craftedArchive(arrayObjects({2}))},
      {"plain XML list", xmlDataFromPropertyList(PropertyList::Dictionary{{"a", "b"}}).value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unarchivedValue(c.bytes), std::nullopt);
  }
}

TEST(KeyedArchiveTest, DamagedArchiveReadsAsAbsent) {
  const Bytes archive = archivedData(sampleTree()).value();
  // Every proper prefix loses the trailer that locates the objects.
  for (std::size_t length = 0; length < archive.size(); ++length) {
    SCOPED_TRACE(length);
    // Each prefix, from empty to one byte short, must read as absent.
    EXPECT_EQ(unarchivedValue(std::span(archive).first(length)), std::nullopt);
  }
  // A flipped byte may still leave a readable archive; it must never crash.
  for (std::size_t i = 0; i < archive.size(); ++i) {
    Bytes damaged = archive;
    // XOR with a fixed nonzero value alters exactly one byte per pass, at every position in turn.
    damaged[i] ^= 0x5A;
    (void)unarchivedValue(damaged);
  }
}

}  // namespace
}  // namespace platform::foundation
