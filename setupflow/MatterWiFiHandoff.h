#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvana {

// The Wi-Fi networks the device saw during the system setup screens: the extension records each
// scan, and the app hands the last one unchanged to JavaScript, which shows it to the installer.
// The extension never picks a Wi-Fi network itself; this is a report only.
//
// Static operations only, safe from any thread.
class MatterWiFiHandoff {
 public:
  MatterWiFiHandoff() = delete;

  // One visible network, as it appears in the report.
  struct VisibleNetwork {
    std::string ssid;  // the SSID bytes as UTF-8, invalid sequences replaced
    std::string band;  // "2.4 GHz", "5 GHz", "6 GHz" or "unknown"
    std::optional<std::int64_t> rssiDbm;
    bool operator==(const VisibleNetwork&) const = default;
  };

  // Returns the report entry of one scan result: its SSID bytes, its band numbered as the Matter
  // Wi-Fi band enumeration (0 is 2.4 GHz, 2 is 5 GHz, 3 is 6 GHz; anything else is unknown) and
  // its signal strength.
  static VisibleNetwork visibleNetwork(std::span<const std::uint8_t> ssid, std::int64_t wifiBand,
                                       std::int64_t rssiDbm);

  // Returns the report text: a compact JSON array of {"ssid", "band", "rssiDbm"} objects in scan
  // order ("rssiDbm" left out when absent), "[]" for an empty scan.
  static std::string reportJson(const std::vector<VisibleNetwork>& networks);

  // Extension: stores the report of `networks` in the App Group's defaults suite, replacing the
  // last one. Nothing is stored without a suite; no failure is reported.
  static void storeVisibleNetworks(const std::vector<VisibleNetwork>& networks);

  // Returns the text of the extension's report log line: "scan report recorded: " and one
  // "ssid/band/rssi" entry per network, joined by " | ".
  static std::string reportLogMessage(const std::vector<VisibleNetwork>& networks);

  // App: returns the last stored report text unchanged, or nothing when there is none or the
  // suite cannot be opened. Reading does not remove it.
  static std::optional<std::string> lastReportJson();
};

}  // namespace corvana
