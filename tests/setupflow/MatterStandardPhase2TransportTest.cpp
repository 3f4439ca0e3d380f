/*
 * Tests resolveStandardPhase2Transport, which picks onNetwork or ble for the second phase from the
 * options, the setup hint, the extension's last phase and whether the extension used Thread. In
 * the table, ble results only when all of these hold: a non-blank dataset is present, the
 * extension did not use Thread, and either the hint is Thread-first or the trimmed last phase is
 * selectThreadNetwork. A second test shows the hint is parsed and logged even when it cannot
 * change the answer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/SetupPayload.h"
#include "setupflow/MatterStandardPhase2Transport.h"
#include "tests/commissioning/LogLines.h"

namespace corvana {
namespace {

using ::testing::ElementsAre;

// Builds a QR code whose only discovery capability is BLE, which the resolver logs as a
// Thread-first accessory.
std::string threadFirstCode() {
  platform::matter::SetupPayload payload(20202021, 3840);
  payload.setDiscoveryCapabilities(platform::matter::DiscoveryCapabilities::kBLE);
  return payload.qrCodeString().value();
}

TEST(MatterStandardPhase2TransportTest, RawValues) {
  EXPECT_EQ(rawValue(MatterStandardPhase2Transport::onNetwork), "onNetwork");
  EXPECT_EQ(rawValue(MatterStandardPhase2Transport::ble), "ble");
}

TEST(MatterStandardPhase2TransportTest, BluetoothOnlyForAHubThreadSetupTheExtensionDidNotRoute) {
  using enum MatterStandardPhase2Transport;
  platform::log::testing::CaptureSink log;
  const std::optional<std::string> hint = threadFirstCode();
  const CommissioningOptions dataset{.threadDataset = "0e08000000000001"};
  struct Case {
    const char* name;
    CommissioningOptions options;
    std::optional<std::string> setupHint;
    std::optional<std::string> lastPhase;
    bool usedThread;
    MatterStandardPhase2Transport transport;
  };
  const Case cases[] = {
      {"hint", dataset, hint, std::nullopt, false, ble},
      {"dataset of spaces", {.threadDataset = "   "}, hint, std::nullopt, false, onNetwork},
      {"no dataset", {}, hint, "selectThreadNetwork", false, onNetwork},
      {"extension used Thread", dataset, hint, "selectThreadNetwork", true, onNetwork},
      {"last phase, trimmed", dataset, std::nullopt, " selectThreadNetwork\n", false, ble},
      {"other last phase", dataset, std::nullopt, "rooms", false, onNetwork},
      {"no last phase", dataset, "34970112332", std::nullopt, false, onNetwork},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolveStandardPhase2Transport(c.options, c.setupHint, c.lastPhase, c.usedThread),
              c.transport);
  }
}

TEST(MatterStandardPhase2TransportTest, EvaluatesTheHintEvenWhenItCannotMatter) {
  platform::log::testing::CaptureSink log;
  // With no dataset and usedThread set the answer is onNetwork whatever the hint says, yet the
  // hint is still parsed and its log line written.
  EXPECT_EQ(resolveStandardPhase2Transport({}, threadFirstCode(), std::nullopt, true),
            MatterStandardPhase2Transport::onNetwork);
  EXPECT_THAT(testing::loggedLines(log),
              ElementsAre("[OnboardingHints] Thread-first accessory (discoveryCapabilities=0x2) "
                          "— hub Thread handoff enabled"));
}

}  // namespace
}  // namespace corvana
