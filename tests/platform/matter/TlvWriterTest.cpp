/*
 * Checks the bytes TlvWriter produces: unsigned integers and string lengths take the narrowest
 * width that holds them, and structures, lists and arrays close with endContainer, innermost
 * first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/matter/TlvWriter.h"

namespace platform::matter {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TlvWriterTest, WritesIntegersAndLengthsInTheFewestBytes) {
  struct Case {
    const char* name;
    std::uint64_t value;
    Bytes encoded;
  };
  // Each value sits at the edge of a width, so the width steps up at 0x100, 0x10000 and
  // 0x100000000; the value's bytes follow lowest first, so 0x100 ends 00 01.
  const Case cases[] = {
      {"zero", 0, {0x24, 0x07, 0x00}},
      {"one byte", 0xFF, {0x24, 0x07, 0xFF}},
      {"two bytes", 0x100, {0x25, 0x07, 0x00, 0x01}},
      {"four bytes", 0x10000, {0x26, 0x07, 0x00, 0x00, 0x01, 0x00}},
      {"eight bytes", 0x100000000, {0x27, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlvWriter writer;
    writer.putUnsigned(7, c.value);
    EXPECT_EQ(writer.bytes(), c.encoded);
  }
  TlvWriter writer;
  // A length of 256 is one more than a single byte holds, so it takes two bytes, 00 01, after the
  // two leading bytes.
  writer.putUtf8String(1, std::string(256, 'a'));
  ASSERT_EQ(writer.bytes().size(), 4u + 256u);
  EXPECT_EQ(Bytes(writer.bytes().begin(), writer.bytes().begin() + 4),
            (Bytes{0x2D, 0x01, 0x00, 0x01}));  // UTF-8 string with a 2-byte length
}

TEST(TlvWriterTest, NestsContainersWithAnonymousAndContextTags) {
  TlvWriter writer;
  writer.startStructure(TlvWriter::kAnonymous);
  writer.startList(3);
  writer.putBoolean(1, true);
  writer.putBoolean(2, false);
  writer.endContainer();
  writer.startArray(4);
  writer.putUnsigned(TlvWriter::kAnonymous, 2);
  writer.endContainer();
  writer.putOctetString(9, Bytes{0xAB});
  writer.endContainer();
  EXPECT_EQ(writer.bytes(), (Bytes{0x15, 0x37, 0x03, 0x29, 0x01, 0x28, 0x02, 0x18, 0x36, 0x04, 0x04,
                                   0x02, 0x18, 0x30, 0x09, 0x01, 0xAB, 0x18}));
}

}  // namespace
}  // namespace platform::matter
