/*
 * Tests MatterWiFiProvisioning, covering three things. The first is the log that reports which
 * Wi-Fi credentials the start options carry. The second is the pre-commissioning read-back, which
 * compares the parameters with the expected SSID and password. The third is provisioning after the
 * secure session, which answers before it returns. Several tests scan every captured log line to
 * confirm that the password text never appears, even when it fails to match.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commissioning/MatterWiFiProvisioning.h"
#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "tests/commissioning/LogLines.h"
#include "tests/commissioning/SimulatedFabric.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using platform::matter::CommissioningParameters;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The same 55-character banner that frames each read-back block.
const std::string kBanner = [] {
  std::string line;
  for (int i = 0; i < 55; ++i) line += "═";
  return line;
}();

// Copies the string's bytes unchanged, so non-ASCII text becomes its UTF-8 bytes.
std::vector<std::uint8_t> bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(MatterWiFiProvisioningTest, CredentialsStatusByWhatTheOptionsCarry) {
  struct Case {
    const char* name;
    std::optional<CommissioningOptions> options;
    std::vector<std::string> lines;
  };
  // A password without an SSID gives the same lines as having no options at all, so credentials
  // count as provided only when the SSID is there.
  const std::vector<std::string> none = {
      "🔐 Wi-Fi Provisioning - Checking credentials in start() options",
      "⚠️ Wi-Fi Provisioning - No Wi-Fi credentials provided",
      "   - Some devices cannot complete commissioning without network credentials",
      "   - Device may timeout waiting for network provisioning",
      "   - Recommendation: Provide wifiSSID and wifiPassword in options",
      "   - Alternative: Call provideWifi() during discovery phase"};
  // "Café" is logged as 4 characters even though it takes 5 bytes in UTF-8, so the length is
  // counted in characters. An SSID without a password is reported, but it will not go into the
  // parameters.
  const Case cases[] = {
      {"both",
       CommissioningOptions{.wifiSSID = "Café", .wifiPassword = "hunter22"},
       {"🔐 Wi-Fi Provisioning - Checking credentials in start() options",
        "✅ Wi-Fi credentials provided in options", "   - SSID: Café",
        "   - SSID length: 4 characters", "   - Password length: 8 characters",
        "   - Credentials will be included in MTRCommissioningParameters",
        "   - Device will receive network credentials during commissioning flow"}},
      {"SSID only",
       CommissioningOptions{.wifiSSID = "Home"},
       {"🔐 Wi-Fi Provisioning - Checking credentials in start() options",
        "⚠️ Wi-Fi Provisioning - SSID provided but password missing", "   - SSID: Home",
        "   - Password: nil", "   - Credentials will NOT be included in commissioning parameters"}},
      {"password only", CommissioningOptions{.wifiPassword = "hunter22"}, none},
      {"no options", std::nullopt, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::log::testing::CaptureSink log;
    MatterWiFiProvisioning::logWiFiCredentialsStatus(c.options);
    EXPECT_EQ(testing::loggedLines(log), c.lines);
  }
}

TEST(MatterWiFiProvisioningTest, ReadbackComparesParametersWithTheExpectedCredentials) {
  platform::log::testing::CaptureSink log;
  CommissioningParameters params;
  params.countryCode = "DE";
  params.wifiSSID = bytes("Home");
  // These 7 bytes differ from the expected 8-character password, so only the credentials check
  // fails. The password lengths in the log come from the expected value: 8 characters and 8 bytes.
  params.wifiCredentials = bytes("hunter2");  // not what was expected
  MatterWiFiProvisioning::logPreCommissioningReadback(params, "Home", "hunter22");
  EXPECT_THAT(
      testing::loggedLines(log),
      ElementsAre(kBanner, "🔐 PRE-COMMISSIONING PARAMETER READBACK", kBanner,
                  "   - Commissioning mode: Wi-Fi (not Thread)",
                  "   - Has Wi-Fi credentials: ✅ YES", "   PARAM countryCode = 'DE'",
                  "   PARAM wifiSSID = Data: 4 bytes", "     hex: 48 6f 6d 65",
                  "   PARAM wifiCredentials = Data: 7 bytes", "   - SSID String: 'Home'",
                  "   - SSID String length: 4 characters", "   - SSID Data length: 4 bytes",
                  "   - SSID Data hex: 48 6f 6d 65", "   - Password String length: 8 characters",
                  "   - Password Data length: 8 bytes",
                  "✅ Verified wifiSSID matches expected value",
                  "⚠️ wifiCredentials verification failed - values don't match", kBanner));
  // Even when the check fails, no line contains any part of the password.
  for (const auto& line : testing::loggedLines(log)) {
    EXPECT_EQ(line.find("hunter"), std::string::npos) << line;
  }
}

TEST(MatterWiFiProvisioningTest, ReadbackWithoutParametersOrPasswordSkipsTheComparison) {
  platform::log::testing::CaptureSink log;
  // With nothing set, the log shows each parameter as nil and skips the comparison lines, even
  // though an SSID is expected.
  MatterWiFiProvisioning::logPreCommissioningReadback(CommissioningParameters{}, "Home",
                                                      std::nullopt);
  EXPECT_THAT(
      testing::loggedLines(log),
      ElementsAre(kBanner, "🔐 PRE-COMMISSIONING PARAMETER READBACK", kBanner,
                  "   - Commissioning mode: Wi-Fi (not Thread)", "   - Has Wi-Fi credentials: ❌ NO",
                  "   PARAM countryCode = nil or not set", "   PARAM wifiSSID = nil",
                  "   PARAM wifiCredentials = nil", kBanner));
}

// A 64-byte SSID gets a hex dump and a 65-byte one does not, so the limit includes 64.
TEST(MatterWiFiProvisioningTest, DumpsSsidHexOnlyUpToSixtyFourBytes) {
  for (std::size_t size : {64u, 65u}) {
    SCOPED_TRACE(size);
    platform::log::testing::CaptureSink log;
    CommissioningParameters params;
    params.wifiSSID = std::vector<std::uint8_t>(size, 0xab);
    MatterWiFiProvisioning::logPreCommissioningReadback(params, std::nullopt, std::nullopt);
    const auto lines = testing::loggedLines(log);
    EXPECT_THAT(lines, Contains("   PARAM wifiSSID = Data: " + std::to_string(size) + " bytes"));
    std::string hex;
    // Builds the expected dump: "ab" bytes separated by single spaces.
    for (std::size_t i = 0; i < size; ++i) hex += i == 0 ? "ab" : " ab";
    if (size == 64) {
      EXPECT_THAT(lines, Contains("     hex: " + hex));
    } else {
      EXPECT_THAT(lines, Not(Contains(::testing::StartsWith("     hex: "))));
    }
  }
}

TEST(MatterWiFiProvisioningTest, AfterTheSecureSessionOnlyAddressesTheCluster) {
  platform::dispatch::DeterministicExecutor executor;
  platform::bluetooth::ScopedBluetoothWorld bluetooth;
  platform::matter::ScopedMatterWorld world;  // no device: nothing is sent to one
  testing::SimulatedFabric fabric;
  platform::log::testing::CaptureSink log;
  std::vector<std::optional<platform::Error>> answers;
  const auto record = [&](std::optional<platform::Error> error) { answers.push_back(error); };

  // The answer comes before the call returns and carries no error, even though no device exists at
  // 0x21. So this step only needs to create the cluster, and sends nothing to a device.
  MatterWiFiProvisioning::provisionWifiCredentials(fabric.controller, 0x21, "Home", "hunter22",
                                                   record);
  ASSERT_EQ(answers.size(), 1u) << "answered before returning";
  EXPECT_EQ(answers[0], std::nullopt);
  EXPECT_THAT(testing::loggedLines(log), Contains("   - Password length: 8 characters"));
  EXPECT_THAT(testing::loggedLines(log),
              Contains("✅ Wi-Fi Provisioning - Provisioning complete (via Matter SDK)"));
  for (const auto& line : testing::loggedLines(log)) {
    EXPECT_EQ(line.find("hunter"), std::string::npos) << line;
  }

  answers.clear();
  // After shutdown the Network Commissioning cluster cannot be created. That error, code 8 in the
  // MatterCommissioner domain, is also answered during the call.
  fabric.controller->shutdown();
  MatterWiFiProvisioning::provisionWifiCredentials(fabric.controller, 0x21, "Home", "hunter22",
                                                   record);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_THAT(answers[0], testing::HasError("MatterCommissioner", 8));
  EXPECT_EQ(answers[0]->localizedDescription(), "Failed to create Network Commissioning cluster");
  EXPECT_THAT(testing::loggedLines(log),
              Contains("❌ Wi-Fi Provisioning - Failed to create Network Commissioning cluster"));
}

}  // namespace
}  // namespace corvana
