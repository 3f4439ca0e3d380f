/*
 * Tests MatterThreadHandoff. bigEndianUInt64 accepts exactly eight bytes. store refuses, with
 * IOS_THREAD_HANDOFF_INVALID and without writing, any extended PAN ID other than eight bytes or
 * border agent ID other than 16 bytes. A valid record is read back through MatterAppGroupHandoff
 * with its dataset lower-cased, until clearThreadHandoff removes it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "setupflow/MatterAppGroupHandoff.h"
#include "setupflow/MatterThreadHandoff.h"
#include "tests/platform/appgroup/TemporaryHome.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MatterThreadHandoffTest, BigEndianUInt64TakesExactlyEightBytes) {
  // The first byte is the most significant: {1,…,8} gives 0x0102030405060708.
  EXPECT_EQ(MatterThreadHandoff::bigEndianUInt64(Bytes{1, 2, 3, 4, 5, 6, 7, 8}),
            0x0102030405060708u);
  EXPECT_EQ(MatterThreadHandoff::bigEndianUInt64(Bytes{1, 2, 3, 4, 5, 6, 7}), std::nullopt);
  EXPECT_EQ(MatterThreadHandoff::bigEndianUInt64(Bytes{}), std::nullopt);
  EXPECT_EQ(MatterThreadHandoff::bigEndianUInt64(Bytes(9, 0)), std::nullopt);
}

TEST(MatterThreadHandoffTest, StoreRefusesIdentifiersOfTheWrongSizeAndWritesNothing) {
  testing::TemporaryHome home;
  const Bytes epan(8, 0xAA), ba(16, 0xBB);
  struct Case {
    const char* name;
    Bytes epan, ba;
  };
  const Case cases[] = {{"short epan", Bytes(7, 1), ba},
                        {"empty epan", Bytes{}, ba},
                        {"long border agent", epan, Bytes(17, 1)},
                        {"empty border agent", epan, Bytes{}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = MatterThreadHandoff::store({"0208aaaaaaaaaaaaaaaa", c.epan, c.ba});
    EXPECT_THAT(stored, testing::HasError("MatterStandardCommissioning", 1));
    if (!stored) {
      EXPECT_EQ(stored.error().errorCode(), "IOS_THREAD_HANDOFF_INVALID");
    }
    // Each refused store leaves no record behind.
    EXPECT_EQ(MatterAppGroupHandoff::readThreadHandoff(), std::nullopt);
  }
  ASSERT_THAT(MatterThreadHandoff::store({"AB", epan, ba}), testing::IsOk());
  // "AB" is read back as "ab": the dataset is lower-cased when stored.
  EXPECT_EQ(MatterAppGroupHandoff::readThreadHandoff(),
            (MatterThreadHandoff::Snapshot{"ab", epan, ba}));
  MatterThreadHandoff::clearThreadHandoff();
  EXPECT_EQ(MatterAppGroupHandoff::readThreadHandoff(), std::nullopt);
}

}  // namespace
}  // namespace corvana
