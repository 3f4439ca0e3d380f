/*
 * Tests MatterThreadProvisioning. applyDataset decodes a hex Thread dataset into the commissioning
 * parameters, returns whether it succeeded, and logs one line. The pre-commissioning read-back
 * logs sizes and whether each parameter is set, never the dataset bytes themselves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commissioning/MatterThreadProvisioning.h"
#include "platform/log/testing/CaptureSink.h"
#include "tests/commissioning/LogLines.h"

namespace corvana {
namespace {

using platform::matter::CommissioningParameters;
using ::testing::ElementsAre;
using ::testing::Optional;

// The banner is 55 copies of one box-drawing character and frames each read-back block.
const std::string kBanner = [] {
  std::string line;
  for (int i = 0; i < 55; ++i) line += "═";
  return line;
}();

TEST(MatterThreadProvisioningTest, AppliesHexDatasetsAndRefusesOthers) {
  struct Case {
    const char* name;
    std::string hex;
    std::optional<std::vector<std::uint8_t>> dataset;
    std::string line;
  };
  // "0e080000" decodes to 4 bytes, and an empty string gives an empty dataset that is still set.
  // An odd length or a non-hex digit returns false and leaves the dataset unset, with the same
  // error line in both cases.
  const Case cases[] = {
      {"dataset", "0e080000", std::vector<std::uint8_t>{0x0e, 0x08, 0x00, 0x00},
       "✅ threadOperationalDataset set (4 bytes)"},
      {"empty", "", std::vector<std::uint8_t>{}, "✅ threadOperationalDataset set (0 bytes)"},
      {"odd length", "0e0", std::nullopt,
       "❌ Thread dataset hex decode failed — invalid hex string"},
      {"not hex", "0g", std::nullopt, "❌ Thread dataset hex decode failed — invalid hex string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::log::testing::CaptureSink log;
    CommissioningParameters params;
    EXPECT_EQ(MatterThreadProvisioning::applyDataset(c.hex, params), c.dataset.has_value());
    EXPECT_EQ(params.threadOperationalDataset, c.dataset);
    EXPECT_THAT(testing::loggedLines(log), ElementsAre(c.line));
  }
}

TEST(MatterThreadProvisioningTest, ReadbackGivesLengthsNeverTheDataset) {
  platform::log::testing::CaptureSink log;
  CommissioningParameters params;
  params.threadOperationalDataset = std::vector<std::uint8_t>{1, 2, 3};
  MatterThreadProvisioning::logPreCommissioningReadback(params, "0102030");
  // Setting an SSID while the Thread dataset is unset gives two lines: a warning that the dataset
  // is nil, and a note that the dual Wi-Fi + Thread path is in use.
  params.wifiSSID = std::vector<std::uint8_t>{'n'};
  params.threadOperationalDataset.reset();
  MatterThreadProvisioning::logPreCommissioningReadback(params, "");
  // Each read-back is framed by banners, and every line shows a count or a set/nil state rather
  // than the bytes.
  EXPECT_THAT(
      testing::loggedLines(log),
      ElementsAre(kBanner, "🧵 PRE-COMMISSIONING PARAMETER READBACK (Thread)", kBanner,
                  "   - Commissioning mode: Thread (not Wi-Fi)", "   - Dataset TLV source bytes: 3",
                  "   PARAM threadOperationalDataset = Data: 3 bytes ✅", "   PARAM wifiSSID = nil",
                  kBanner,
                  // second read-back
                  kBanner, "🧵 PRE-COMMISSIONING PARAMETER READBACK (Thread)", kBanner,
                  "   - Commissioning mode: Thread (not Wi-Fi)", "   - Dataset TLV source bytes: 0",
                  "   PARAM threadOperationalDataset = nil ⚠️",
                  "   PARAM wifiSSID = set (dual Wi-Fi + Thread path)", kBanner));
}

}  // namespace
}  // namespace corvana
