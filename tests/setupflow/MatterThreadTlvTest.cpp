/*
 * Tests MatterThreadTlv::extendedPanId, which walks a hex Thread dataset as type-length-value
 * records and returns the value of the first type-2 record that is exactly eight bytes long.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "setupflow/MatterThreadTlv.h"

namespace corvana {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MatterThreadTlvTest, FindsTheFirstEightByteExtendedPanIdTlv) {
  struct Case {
    const char* name;
    const char* datasetHex;
    std::optional<Bytes> expected;
  };
  // A 16-byte type-2 record is skipped whole. A lone trailing type byte, a length running past the
  // end, bad hex or an empty string each give nullopt. In the 0e0a case the type-14 record claims
  // ten bytes and swallows the type-2 record, which is never read as one.
  const Case cases[] = {
      {"type 14 first, then type 2", "0e08000000000001000002081111111111111111",
       Bytes{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
      {"type 2 of 16 bytes skipped", "021000112233445566778899aabbccddeeff0208dead00beef00cafe",
       Bytes{0xde, 0xad, 0x00, 0xbe, 0xef, 0x00, 0xca, 0xfe}},
      {"first of two", "0208010203040506070802080807060504030201", Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
      {"lone type byte at the end",
       "0e0100"
       "02",
       std::nullopt},
      {"length beyond the end",
       "0e0100"
       "0208deadbeef",
       std::nullopt},
      {"type 2 inside another value is not read",
       "0e0a"
       "0208dead00beef00cafe",
       std::nullopt},
      {"exhausted exactly", "0e0100", std::nullopt},
      {"empty", "", std::nullopt},
      {"not hex", "0208dead00beef00cafz", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatterThreadTlv::extendedPanId(std::string_view(c.datasetHex)), c.expected);
  }
}

}  // namespace
}  // namespace corvana
