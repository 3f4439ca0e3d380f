/*
 * Tests MatterWiFiHandoff, which turns scan results into VisibleNetwork values and builds a
 * compact JSON report and a log message from them. It also stores the report in the App Group: the
 * latest stored report replaces the previous one, and reading leaves it in place.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/appgroup/UserDefaults.h"
#include "platform/appgroup/testing/ScopedAppGroupAvailability.h"
#include "setupflow/MatterWiFiHandoff.h"
#include "tests/platform/appgroup/TemporaryHome.h"

namespace corvana {
namespace {

using corvana::testing::TemporaryHome;
using platform::appgroup::testing::ScopedAppGroupAvailability;
using Network = MatterWiFiHandoff::VisibleNetwork;

// Turns text into the raw SSID bytes a scan would give.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(MatterWiFiHandoffTest, BandsFollowTheMatterWiFiBandNumbers) {
  struct Case {
    std::int64_t band;
    const char* name;
  };
  // Bands 0, 2 and 3 name 2.4, 5 and 6 GHz; 1, 4 and negative numbers are unknown.
  const Case cases[] = {{0, "2.4 GHz"}, {1, "unknown"}, {2, "5 GHz"},
                        {3, "6 GHz"},   {4, "unknown"}, {-1, "unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.band);
    EXPECT_EQ(MatterWiFiHandoff::visibleNetwork(bytes("Lab"), c.band, -67).band, c.name);
  }
}

TEST(MatterWiFiHandoffTest, InvalidSsidBytesBecomeReplacementCharacters) {
  // The 0xff byte is not valid UTF-8 and becomes U+FFFD, three bytes in UTF-8.
  const std::vector<std::uint8_t> ssid = {'A', 0xff, 'B'};
  EXPECT_EQ(MatterWiFiHandoff::visibleNetwork(ssid, 0, -40).ssid,
            "A\xef\xbf\xbd"
            "B");
}

TEST(MatterWiFiHandoffTest, ReportIsCompactJsonInFieldOrder) {
  // A missing RSSI drops the rssiDbm key altogether, and '/' is escaped as well as the quotes.
  std::vector<Network> networks = {MatterWiFiHandoff::visibleNetwork(bytes("Lab"), 2, -67),
                                   {"a/b \"q\"", "unknown", std::nullopt}};
  EXPECT_EQ(MatterWiFiHandoff::reportJson(networks),
            R"([{"ssid":"Lab","band":"5 GHz","rssiDbm":-67},)"
            R"({"ssid":"a\/b \"q\"","band":"unknown"}])");
  EXPECT_EQ(MatterWiFiHandoff::reportJson({}), "[]");
}

TEST(MatterWiFiHandoffTest, LogMessageListsEachNetwork) {
  // A missing RSSI prints as 0 in the log message, whereas the JSON omits it.
  std::vector<Network> networks = {{"Lab", "5 GHz", -67}, {"Hall", "2.4 GHz", std::nullopt}};
  EXPECT_EQ(MatterWiFiHandoff::reportLogMessage(networks),
            "scan report recorded: Lab/5 GHz/-67 | Hall/2.4 GHz/0");
  EXPECT_EQ(MatterWiFiHandoff::reportLogMessage({}), "scan report recorded: ");
}

TEST(MatterWiFiHandoffTest, StoredReportIsReadBackUnchangedAndStays) {
  TemporaryHome home;
  EXPECT_EQ(MatterWiFiHandoff::lastReportJson(), std::nullopt);
  MatterWiFiHandoff::storeVisibleNetworks({{"Lab", "5 GHz", -67}});
  MatterWiFiHandoff::storeVisibleNetworks({{"Hall", "6 GHz", -50}});  // the latest wins
  const std::string expected = R"([{"ssid":"Hall","band":"6 GHz","rssiDbm":-50}])";
  EXPECT_EQ(MatterWiFiHandoff::lastReportJson(), expected);
  EXPECT_EQ(MatterWiFiHandoff::lastReportJson(), expected);
  // With the suite unavailable, the stored report cannot be reached and reads as nullopt.
  ScopedAppGroupAvailability noSuite(true, false);
  EXPECT_EQ(MatterWiFiHandoff::lastReportJson(), std::nullopt);
}

}  // namespace
}  // namespace corvana
