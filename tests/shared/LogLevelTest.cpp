/*
 * Checks that debug, info, warning and error have raw values 0 to 3 in that order, and that -1 and
 * 4 give no level.
 */
#include <gtest/gtest.h>

#include "shared/LogLevel.h"

namespace corvana {
namespace {

TEST(LogLevelTest, RawValuesRoundTripAndOthersMakeNoLevel) {
  const LogLevel levels[] = {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error};
  for (int raw = 0; raw < 4; ++raw) {
    EXPECT_EQ(rawValue(levels[raw]), raw);
    EXPECT_EQ(fromRawValue<LogLevel>(raw), levels[raw]);
  }
  EXPECT_EQ(fromRawValue<LogLevel>(-1), std::nullopt);
  EXPECT_EQ(fromRawValue<LogLevel>(4), std::nullopt);
}

}  // namespace
}  // namespace corvana
