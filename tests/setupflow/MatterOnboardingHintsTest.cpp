/*
 * Tests MatterOnboardingHints::useHubThreadNetwork, which reads the discovery capabilities from a
 * Matter QR payload and logs one line saying whether the hub's Thread network is handed off.
 * qrCode builds payloads that differ only in those capability bits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/SetupPayload.h"
#include "setupflow/MatterOnboardingHints.h"
#include "tests/commissioning/LogLines.h"

namespace corvana {
namespace {

using platform::matter::SetupPayload;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string qrCode(std::uint8_t capabilities) {
  SetupPayload payload(20202021, 3840);
  payload.setDiscoveryCapabilities(capabilities);
  return payload.qrCodeString().value();
}

TEST(MatterOnboardingHintsTest, ThreadFirstOnlyForBluetoothWithoutIpOrSoftAp) {
  struct Case {
    std::uint8_t caps;
    bool hint;
    std::string line;
  };
  // In these cases the hint is on when 0x2 is set without 0x1 or 0x4; 0x8 beside 0x2 does not stop
  // it, and 0 gives the unknown line.
  const Case cases[] = {
      {0x2, true,
       "[OnboardingHints] Thread-first accessory (discoveryCapabilities=0x2) — hub Thread "
       "handoff enabled"},
      {0xa, true,
       "[OnboardingHints] Thread-first accessory (discoveryCapabilities=0xa) — hub Thread "
       "handoff enabled"},
      {0x6, false,
       "[OnboardingHints] Wi\u2011Fi/IP-capable accessory (discoveryCapabilities=0x6) — hub "
       "Thread handoff skipped"},
      {0x3, false,
       "[OnboardingHints] Wi\u2011Fi/IP-capable accessory (discoveryCapabilities=0x3) — hub "
       "Thread handoff skipped"},
      {0x0, false, "[OnboardingHints] Discovery capabilities unknown — hub Thread handoff skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.caps));
    platform::log::testing::CaptureSink log;
    EXPECT_EQ(MatterOnboardingHints::useHubThreadNetwork(qrCode(c.caps)), c.hint);
    EXPECT_THAT(testing::loggedLines(log), ElementsAre(c.line));
  }
}

// Surrounding whitespace is trimmed before parsing. A manual code and an empty string return false
// without logging, while an unparsable MT: string logs the parse failure.
TEST(MatterOnboardingHintsTest, TrimsQrTextAndIgnoresOtherCodes) {
  platform::log::testing::CaptureSink log;
  EXPECT_TRUE(MatterOnboardingHints::useHubThreadNetwork("  " + qrCode(0x2) + "\n"));

  platform::log::testing::CaptureSink quiet;
  EXPECT_FALSE(MatterOnboardingHints::useHubThreadNetwork("34970112332"));
  EXPECT_FALSE(MatterOnboardingHints::useHubThreadNetwork(""));
  EXPECT_THAT(testing::loggedLines(quiet), IsEmpty()) << "manual codes are never parsed";

  platform::log::testing::CaptureSink unparsable;
  EXPECT_FALSE(MatterOnboardingHints::useHubThreadNetwork("MT:not-a-payload"));
  EXPECT_THAT(testing::loggedLines(unparsable),
              ElementsAre("[OnboardingHints] Could not parse Matter onboarding payload"));
}

}  // namespace
}  // namespace corvana
