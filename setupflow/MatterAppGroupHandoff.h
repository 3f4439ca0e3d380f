#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/appgroup/UserDefaults.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UUID.h"
#include "setupflow/MatterThreadHandoff.h"

namespace corvana {

// Everything the app and the device-setup extension tell each other, through the App Group
// "group.com.corvana.hub.matter": its container folder and its defaults suite. The two processes
// never call each other; each file and each key has one side that sets it.
//
// Static operations only. Each side uses its own: the app clears all hand-off state at the start
// of a system setup flow, writes the Thread hand-off and reads (or takes: reads and removes) what
// the extension left; the extension records its phases, the onboarding payload, the device name,
// its errors, its scan diagnostic and its log. All operations are synchronous file and defaults
// work, safe to call from any thread and from both processes at once; keep them off the main
// queue where a slow disk matters.
//
// Errors: containerURL(), sharedDefaults() and the operations that must report an unavailable
// App Group fail with unavailableError() (domain "MatterAppGroupHandoff", code 1, "errorCode"
// "IOS_STANDARD_PAYLOAD_UNAVAILABLE"); the write operations also pass on property-list and file
// errors of platform/foundation. Reads never fail: missing, damaged or foreign data reads as
// nothing.
class MatterAppGroupHandoff {
 public:
  MatterAppGroupHandoff() = delete;

  static constexpr const char* kAppGroupIdentifier = "group.com.corvana.hub.matter";

  static constexpr const char* kErrorDomain = "MatterAppGroupHandoff";
  static constexpr std::int64_t kUnavailableCode = 1;
  static constexpr const char* kPayloadUnavailableErrorCode = "IOS_STANDARD_PAYLOAD_UNAVAILABLE";

  // Files in the container.
  static constexpr const char* kCommissionHandoffFile = "matter-commission-handoff.plist";
  static constexpr const char* kThreadHandoffFile = "matter-thread-handoff.plist";
  static constexpr const char* kThreadScanDiagnosticFile = "matter-thread-scan-diagnostic.txt";
  static constexpr const char* kExtensionLogFile = "matter-extension-log.txt";
  static constexpr const char* kHostThreadPreStoreMarkerFile = "matter-thread-host-prestore.ok";

  // Keys of the commission hand-off.
  static constexpr const char* kPayloadKey = "matter.commission.payload";
  static constexpr const char* kCommissioningIdKey = "matter.commission.commissioningId";
  static constexpr const char* kExtensionInvokedKey = "matter.commission.extensionInvoked";
  static constexpr const char* kSelectThreadNetworkUsedKey =
      "matter.commission.selectThreadNetworkUsed";
  static constexpr const char* kExtensionPhaseKey = "matter.commission.extensionPhase";

  // Keys of the Thread hand-off.
  static constexpr const char* kActiveOperationalDatasetHexKey =
      "matter.thread.activeOperationalDatasetHex";
  static constexpr const char* kExtendedPanIdHexKey = "matter.thread.extendedPanIdHex";
  static constexpr const char* kBorderAgentIdHexKey = "matter.thread.borderAgentIdHex";

  // Keys of the defaults suite.
  static constexpr const char* kStandardDeviceNameKey = "matter.standard.deviceName";
  static constexpr const char* kStandardErrorCodeKey = "matter.standard.errorCode";
  static constexpr const char* kStandardErrorMessageKey = "matter.standard.errorMessage";
  static constexpr const char* kVisibleNetworksJsonKey = "matter.wifi.visibleNetworksJson";
  static constexpr const char* kExtensionLogLinesKey = "matter.ext.logLines";

  // The flag value; anything else, in any case, is false.
  static constexpr const char* kTrue = "true";
  // The longest device name kept, in user-perceived characters.
  static constexpr std::size_t kMaxDeviceNameCharacters = 32;
  // The most lines the hand-off log keeps.
  static constexpr std::size_t kMaxExtensionLogLines = 48;

  // A commission hand-off: text keys to text values.
  using CommissionHandoff = std::map<std::string, std::string>;
  using UUID = platform::foundation::UUID;

  struct CommissionPayload {
    std::string onboardingPayload;
    UUID commissioningId;
    bool operator==(const CommissionPayload&) const = default;
  };

  struct StandardError {
    std::string code;  // as recorded, not checked against the known codes
    std::string message;
    bool operator==(const StandardError&) const = default;
  };

  // --- Both sides ---

  // Returns the container folder, or the container error when the App Group has none.
  [[nodiscard]] static std::expected<std::filesystem::path, platform::Error> containerURL();
  // Returns the defaults suite, or the suite error when it cannot be created.
  [[nodiscard]] static std::expected<platform::appgroup::UserDefaults, platform::Error>
  sharedDefaults();
  // Returns the "MatterAppGroupHandoff" error (code 1) with `message` as its description.
  static platform::Error unavailableError(std::string message);
  // Returns the commission hand-off, or nothing when the container, the file or a valid
  // dictionary of text is missing.
  static std::optional<CommissionHandoff> readCommissionHandoff();

  // --- App side ---

  // Deletes every hand-off file and the extension's defaults keys, for a new system flow. Fails
  // with the suite error only, after deleting the files; the app's result keys are left alone.
  [[nodiscard]] static std::expected<void, platform::Error> clearHandoffState();
  // Writes the Thread hand-off from `snapshot`: dataset text lower-cased, identifiers as
  // lower-case hex. Fails with the container error, a serialization error or a write error.
  [[nodiscard]] static std::expected<void, platform::Error> writeThreadHandoff(
      const MatterThreadHandoff::Snapshot& snapshot);
  static void removeThreadHandoff();
  // Returns the trimmed scan diagnostic, or nothing when missing, unreadable or blank.
  static std::optional<std::string> readThreadScanDiagnostic();
  static void removeThreadScanDiagnostic();
  static bool hostThreadPreStoreMarkerExists();
  static void removeHostThreadPreStoreMarker();
  static void removeCommissionHandoff();
  // Deletes the log file (with a container) and the log lines key (with a suite).
  static void clearExtensionLog();
  // Returns the payload and identifier when the payload is not empty and the identifier is a
  // UUID; nothing otherwise.
  static std::optional<CommissionPayload> readCommissionPayload();
  // readCommissionPayload(), then removes the commission hand-off whatever it gave.
  static std::optional<CommissionPayload> takeCommissionPayload();
  static bool readExtensionInvoked();
  static bool readSelectThreadNetworkUsed();
  // Returns the last phase the extension entered, when recorded and not empty.
  static std::optional<std::string> readExtensionPhase();
  // Returns the recorded error code with its message ("Standard commissioning failed" when none
  // was recorded), or nothing when no code was recorded.
  static std::optional<StandardError> readStandardError();
  // Returns the trimmed device name, or nothing when absent or blank.
  static std::optional<std::string> readStandardDeviceName();
  // readStandardDeviceName(), then removes the key (also when blank) and synchronizes.
  static std::optional<std::string> takeStandardDeviceName();
  static std::optional<std::string> readVisibleNetworksJson();

  // The hand-off log (see MatterExtensionLog). Appends `line`, trimmed, unless blank: to the log
  // file, keeping its last 48 lines, or without a container to the log lines key (48 entries at
  // most). Never fails; appends from several processes are serialized by a lock file beside the
  // log.
  static void appendExtensionLogLine(std::string_view line);
  // Rewrites the log file at `file` with its last 48 non-empty lines when it has more.
  static void trimExtensionLog(const std::filesystem::path& file);
  // Returns the last `maxLines` (at least 1) non-empty lines of the log file, else of the log
  // lines key, joined by line feeds; nothing when neither has a line.
  static std::optional<std::string> readExtensionLogTail(int maxLines);
  // Returns the one-line App Group summary: "appGroup=..., mainAppUserDefaults=..., ...".
  static std::string diagnosticsSummary();

  // --- Extension side ---

  // Returns the Thread hand-off when all three keys are there, the dataset is not empty and the
  // identifiers decode to 8 and 16 bytes; nothing otherwise.
  static std::optional<MatterThreadHandoff::Snapshot> readThreadHandoff();
  // Replaces the scan diagnostic with `text`; errors are ignored.
  static void writeThreadScanDiagnostic(std::string_view text);
  // Records `phase` as the last one entered, and sets the flag of "commissionDevice" or
  // "selectThreadNetwork"; errors are ignored.
  static void recordExtensionPhase(std::string_view phase);
  // Records the onboarding payload and commissioning identifier for the app. Fails like
  // writeCommissionHandoff().
  [[nodiscard]] static std::expected<void, platform::Error> storeOnboardingPayload(
      std::string_view payload, const UUID& commissioningId);
  // Replaces the commission hand-off with `handoff`. Fails with the container error, a
  // serialization error (text an XML property list cannot hold) or a write error.
  [[nodiscard]] static std::expected<void, platform::Error> writeCommissionHandoff(
      const CommissionHandoff& handoff);
  // Stores the trimmed name, cut to 32 user-perceived characters, unless blank.
  static void storeStandardDeviceName(std::string_view name);
  static void storeStandardError(std::string_view code, std::string_view message);
};

}  // namespace corvana
