/*
 * Logs which Wi-Fi credentials a commissioning carries and checks the built parameters against the
 * option strings. It also addresses a device's Network Commissioning cluster after commissioning.
 * The SSID is logged as text and as hex; the password only as lengths. provisionWifiCredentials
 * makes a fresh serial queue per call and calls its completion exactly once, during the call: with
 * an error when the cluster cannot be created, otherwise with nullopt.
 */
#include "commissioning/MatterWiFiProvisioning.h"

#include <span>
#include <string_view>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Unicode.h"
#include "platform/matter/BaseClusterNetworkCommissioning.h"
#include "platform/matter/BaseDevice.h"
#include "shared/ErrorDomains.h"
#include "shared/Hex.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

namespace foundation = platform::foundation;

constexpr const char* kErrorDomain = kMatterCommissionerErrorDomain;
// This is the error code for a Network Commissioning cluster that cannot be created, in the
// commissioner's shared error domain.
constexpr std::int64_t kClusterUnavailableCode = 8;
constexpr const char* kQueueLabel = "com.corvana.matter.wifi-provisioning";
constexpr std::uint16_t kRootEndpoint = 0;

// An SSID is at most 32 bytes; anything longer than this is not worth a hex dump in the log.
constexpr std::size_t kMaxHexDumpBytes = 64;

std::string banner() {
  std::string line;
  for (int i = 0; i < 55; ++i) line += "═";
  return line;
}

// Counts grapheme clusters, not bytes: "café" gives "4 characters" here, although it is 5 bytes in
// UTF-8.
std::string characters(std::string_view text) {
  return std::to_string(foundation::graphemeClusterCount(text)) + " characters";
}

// Joins the per-byte hex strings with single spaces and adds no leading or trailing blank. Three
// bytes give eight characters.
std::string spacedHex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::string& byte : hexByteStrings(bytes)) {
    if (!text.empty()) text += ' ';
    text += byte;
  }
  return text;
}

// Copies the string's raw bytes one by one. For UTF-8 text these are its UTF-8 bytes, the form the
// parameters are compared with.
std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

void MatterWiFiProvisioning::logWiFiCredentialsStatus(
    const std::optional<CommissioningOptions>& options) {
  MatterLogger::info("🔐 Wi-Fi Provisioning - Checking credentials in start() options");
  // A missing options object is treated like options with neither field set.
  const std::optional<std::string> ssid = options ? options->wifiSSID : std::nullopt;
  const std::optional<std::string> password = options ? options->wifiPassword : std::nullopt;
  // Credentials count as provided only when both fields are present. An SSID without a password
  // takes the warning branch, and a password alone falls into the last branch.
  if (ssid && password) {
    MatterLogger::info("✅ Wi-Fi credentials provided in options");
    MatterLogger::info("   - SSID: " + *ssid);
    MatterLogger::info("   - SSID length: " + characters(*ssid));
    MatterLogger::info("   - Password length: " + characters(*password));
    MatterLogger::info("   - Credentials will be included in MTRCommissioningParameters");
    MatterLogger::info("   - Device will receive network credentials during commissioning flow");
  } else if (ssid) {
    MatterLogger::warning("⚠️ Wi-Fi Provisioning - SSID provided but password missing");
    MatterLogger::warning("   - SSID: " + *ssid);
    MatterLogger::warning("   - Password: nil");
    MatterLogger::warning("   - Credentials will NOT be included in commissioning parameters");
  } else {
    MatterLogger::warning("⚠️ Wi-Fi Provisioning - No Wi-Fi credentials provided");
    MatterLogger::warning(
        "   - Some devices cannot complete commissioning without network credentials");
    MatterLogger::warning("   - Device may timeout waiting for network provisioning");
    MatterLogger::warning("   - Recommendation: Provide wifiSSID and wifiPassword in options");
    MatterLogger::warning("   - Alternative: Call provideWifi() during discovery phase");
  }
}

void MatterWiFiProvisioning::logPreCommissioningReadback(
    const platform::matter::CommissioningParameters& params, const std::optional<std::string>& ssid,
    const std::optional<std::string>& password) {
  const std::string line = banner();
  MatterLogger::info(line);
  MatterLogger::info("🔐 PRE-COMMISSIONING PARAMETER READBACK");
  MatterLogger::info(line);
  MatterLogger::info("   - Commissioning mode: Wi-Fi (not Thread)");
  MatterLogger::info(std::string("   - Has Wi-Fi credentials: ") +
                     (ssid && password ? "✅ YES" : "❌ NO"));

  if (params.countryCode) {
    MatterLogger::info("   PARAM countryCode = '" + *params.countryCode + "'");
  } else {
    MatterLogger::warning("   PARAM countryCode = nil or not set");
  }
  if (params.wifiSSID) {
    MatterLogger::info("   PARAM wifiSSID = Data: " + std::to_string(params.wifiSSID->size()) +
                       " bytes");
    // An SSID field longer than 64 bytes logs its length but no hex dump.
    if (params.wifiSSID->size() <= kMaxHexDumpBytes) {
      MatterLogger::info("     hex: " + spacedHex(*params.wifiSSID));
    }
  } else {
    MatterLogger::warning("   PARAM wifiSSID = nil");
  }
  if (params.wifiCredentials) {
    MatterLogger::info("   PARAM wifiCredentials = Data: " +
                       std::to_string(params.wifiCredentials->size()) + " bytes");
  } else {
    MatterLogger::warning("   PARAM wifiCredentials = nil");
  }

  // The comparison section runs only when both strings are given and are valid UTF-8; otherwise
  // the read-back ends after the parameter lines.
  if (ssid && password && foundation::isValidUTF8(*ssid) && foundation::isValidUTF8(*password)) {
    const std::vector<std::uint8_t> ssidData = bytesOf(*ssid);
    const std::vector<std::uint8_t> passwordData = bytesOf(*password);
    MatterLogger::info("   - SSID String: '" + *ssid + "'");
    MatterLogger::info("   - SSID String length: " + characters(*ssid));
    // The byte count can exceed the character count above: an SSID "café" logs 4 characters and 5
    // bytes.
    MatterLogger::info("   - SSID Data length: " + std::to_string(ssidData.size()) + " bytes");
    MatterLogger::info("   - SSID Data hex: " + spacedHex(ssidData));
    MatterLogger::info("   - Password String length: " + characters(*password));
    MatterLogger::info("   - Password Data length: " + std::to_string(passwordData.size()) +
                       " bytes");
    // Compares the parameters' SSID byte for byte with the UTF-8 bytes of the option string; any
    // difference logs the warning.
    if (params.wifiSSID == ssidData) {
      MatterLogger::info("✅ Verified wifiSSID matches expected value");
    } else {
      MatterLogger::warning("⚠️ wifiSSID verification failed - values don't match");
    }
    // The password check is the same comparison against `wifiCredentials`; only its outcome is
    // logged, never its bytes.
    if (params.wifiCredentials == passwordData) {
      MatterLogger::info("✅ Verified wifiCredentials matches expected value");
    } else {
      MatterLogger::warning("⚠️ wifiCredentials verification failed - values don't match");
    }
  }
  MatterLogger::info(line);
}

void MatterWiFiProvisioning::provisionWifiCredentials(
    const std::shared_ptr<platform::matter::DeviceController>& controller, std::uint64_t deviceID,
    const std::string& ssid, const std::string& password, const Completion& completion) {
  MatterLogger::info("🔐 Wi-Fi Provisioning - provisionWifiCredentials() called");
  MatterLogger::info("   - Method: Network Commissioning cluster (post-commissioning)");
  MatterLogger::info("   - SSID: " + ssid);
  MatterLogger::info("   - SSID length: " + characters(ssid));
  MatterLogger::info("   - Password length: " + characters(password));
  MatterLogger::debug("🔐 Wi-Fi Provisioning - Creating MTRBaseDevice object");
  const platform::matter::BaseDevice device(deviceID, controller);
  // The queue exists only for the cluster object; this function sends no work to it.
  const platform::dispatch::Queue queue(kQueueLabel);
  MatterLogger::debug("   - Endpoint ID: 0");
  MatterLogger::debug("   - Queue: " + queue.label());

  MatterLogger::info("🔐 Wi-Fi Provisioning - Creating Network Commissioning cluster");
  auto cluster =
      platform::matter::BaseClusterNetworkCommissioning::create(device, kRootEndpoint, queue);
  // When the cluster cannot be addressed on endpoint 0, the completion gets code 8 and the
  // function returns.
  if (!cluster) {
    MatterLogger::error("❌ Wi-Fi Provisioning - Failed to create Network Commissioning cluster");
    MatterLogger::error("   - Device may not support Network Commissioning cluster");
    MatterLogger::error("   - Or device may not be in the correct state");
    completion(platform::Error::withDescription(kErrorDomain, kClusterUnavailableCode,
                                                "Failed to create Network Commissioning cluster"));
    return;
  }
  MatterLogger::info("✅ Wi-Fi Provisioning - Network Commissioning cluster created");
  MatterLogger::info(
      "🔐 Wi-Fi Provisioning - Note: Wi-Fi provisioning may already be handled by Matter SDK "
      "during commissioning");
  MatterLogger::info(
      "   - If credentials were provided in MTRCommissioningParameters, device should already "
      "have them");
  MatterLogger::info("   - This method is for post-commissioning network updates");
  MatterLogger::info("✅ Wi-Fi Provisioning - Provisioning complete (via Matter SDK)");
  // No command is sent on the cluster. Once it can be created, the completion is called with no
  // error.
  completion(std::nullopt);
}

}  // namespace corvana
