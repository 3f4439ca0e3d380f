/*
 * Implements the add-device extension's steps, each recording its phase in the App Group, logging,
 * and answering through its completion. Thread selection writes a scan diagnostic before and after
 * reading the app's Thread hand-off, then picks the scanned network whose extended PAN ID matches
 * the hand-off. Commissioning stores the onboarding payload, clears any old verdict, signals the
 * app and waits on a timer for the app's result. Text helpers turn scan results into the log and
 * diagnostic strings.
 */
#include "extension/TessarinRequestHandler.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Unicode.h"
#include "platform/log/LogText.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "setupflow/MatterExtensionBridge.h"
#include "setupflow/MatterExtensionLog.h"
#include "setupflow/MatterStandardCommissioningErrors.h"
#include "setupflow/MatterThreadHandoff.h"
#include "setupflow/MatterWiFiHandoff.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using Log = MatterExtensionLog;
using Phase = MatterExtensionLog::Phase;

constexpr const char* kThreadHandoffMissing =
    "Thread credentials were not prepared by the installer app";
constexpr const char* kHubNetworkNotVisible =
    "Hub Thread network is not visible on this iPhone. Stay on the same LAN as the hub, confirm "
    "the border router appears in Thread diagnostics, then try again.";
constexpr const char* kEmptyPayload = "Extension received an empty onboarding payload";

void log(Phase phase, const std::string& message) { Log::info(Log::Process::ext, phase, message); }

// Always 16 zero-padded lowercase hex digits, e.g. 0xDEAD becomes "000000000000dead"; the 17th
// byte holds the terminating NUL.
std::string hex16(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// Two lowercase digits per byte with no separator, e.g. {0x0A, 0xFF} becomes "0aff"; empty input
// gives "".
std::string lowerHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

std::string joinedEntries(const std::vector<TessarinRequestHandler::ThreadScanResult>& results) {
  std::string text;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) text += " | ";
    text += TessarinRequestHandler::describeThreadScanResult(results[i], i);
  }
  return text;
}

// Sends the same text to the extension log and to MatterLogger; preferredHex adds a leading
// MatterLogger line only once the hand-off has been read.
void logThreadScanResults(const std::vector<TessarinRequestHandler::ThreadScanResult>& results,
                          const std::optional<std::string>& preferredHex) {
  if (preferredHex) MatterLogger::info("[ThreadScan] preferredExtendedPanId=0x" + *preferredHex);
  MatterLogger::info("[ThreadScan] extension selectThreadNetwork scanCount=" +
                     std::to_string(results.size()));
  if (results.empty()) {
    const std::string empty = "threadScanResults: (empty — iOS reported no Thread networks)";
    log(Phase::selectThreadNetwork, empty);
    MatterLogger::warning("[ThreadScan] " + empty);
    return;
  }
  // Network names are what nearby devices advertise.
  const std::string entries = "threadScanResults: " + joinedEntries(results);
  log(Phase::selectThreadNetwork, entries);
  // Only the MatterLogger copy is escaped; the extension log keeps the raw text.
  MatterLogger::info("[ThreadScan] " + platform::log::escapedForLog(entries));
}

// Records the Thread selection error for the app, which reports it in place of the screens'
// generic failure, and returns it for the screens.
platform::Error threadSelectionError(const char* message) {
  // The same code and message go to both the returned error and the App Group record, so the
  // screens and the app report the same failure.
  platform::Error error = MatterStandardCommissioningErrors::makeError(
      MatterStandardCommissioningErrorCode::threadHandoffInvalid, message);
  MatterAppGroupHandoff::storeStandardError(
      rawValue(MatterStandardCommissioningErrorCode::threadHandoffInvalid), message);
  return error;
}

}  // namespace

TessarinRequestHandler::TessarinRequestHandler() {
  log(Phase::lifecycle, "TessarinRequestHandler initialized");
}

void TessarinRequestHandler::validateDeviceCredential(DeviceCredential, Done done) {
  MatterAppGroupHandoff::recordExtensionPhase("validateDeviceCredential");
  log(Phase::validateDeviceCredential, "validateDeviceCredential");
  // Every credential is accepted without inspection.
  done(std::nullopt);
}

void TessarinRequestHandler::selectWiFiNetwork(std::vector<WiFiScanResult> scanResults,
                                               Answer<WiFiNetworkAssociation> answer) {
  MatterAppGroupHandoff::recordExtensionPhase("selectWiFiNetwork");
  log(Phase::selectWiFiNetwork,
      "selectWiFiNetwork scanCount=" + std::to_string(scanResults.size()));
  // The scan is stored for the app before answering, including an empty list, which overwrites any
  // earlier record.
  std::vector<MatterWiFiHandoff::VisibleNetwork> networks;
  networks.reserve(scanResults.size());
  for (const WiFiScanResult& result : scanResults) {
    networks.push_back(MatterWiFiHandoff::visibleNetwork(result.ssid, result.band, result.rssi));
  }
  MatterWiFiHandoff::storeVisibleNetworks(networks);
  log(Phase::selectWiFiNetwork, MatterWiFiHandoff::reportLogMessage(networks));
  if (scanResults.empty()) {
    log(Phase::selectWiFiNetwork, "empty scan list (iOS may have skipped the scan); continuing");
  }
  answer(WiFiNetworkAssociation{});  // the system's own network: the extension never picks one
}

void TessarinRequestHandler::selectThreadNetwork(std::vector<ThreadScanResult> scanResults,
                                                 Answer<ThreadNetworkAssociation> answer) {
  MatterAppGroupHandoff::recordExtensionPhase("selectThreadNetwork");
  const std::string count = std::to_string(scanResults.size());
  log(Phase::selectThreadNetwork, "selectThreadNetwork ENTER scanCount=" + count);

  // The first diagnostic is written before the hand-off is read, so the scan is on record even
  // when the hand-off is missing; it is overwritten below once the preferred ID is known.
  const std::string diagnostic = threadScanDiagnostic(scanResults, std::nullopt);
  MatterAppGroupHandoff::writeThreadScanDiagnostic(diagnostic);
  log(Phase::selectThreadNetwork, diagnostic);
  logThreadScanResults(scanResults, std::nullopt);

  std::optional<MatterThreadHandoff::Snapshot> handoff = MatterAppGroupHandoff::readThreadHandoff();
  if (!handoff) {
    log(Phase::selectThreadNetwork, "ERROR Thread handoff missing from App Group");
    answer(std::unexpected(threadSelectionError(kThreadHandoffMissing)));
    return;
  }
  // The hand-off reader only gives identifiers of the right size.
  const std::uint64_t preferred =
      MatterThreadHandoff::bigEndianUInt64(handoff->extendedPanId).value_or(0);
  const std::string preferredHex = hex16(preferred);
  log(Phase::selectThreadNetwork, "preferredExtendedPanId=0x" + preferredHex);
  MatterAppGroupHandoff::writeThreadScanDiagnostic(threadScanDiagnostic(scanResults, preferredHex));
  logThreadScanResults(scanResults, preferredHex);

  // The first scan entry whose extended PAN ID equals the hub's is chosen; names and MAC addresses
  // are not compared.
  for (std::size_t i = 0; i < scanResults.size(); ++i) {
    if (scanResults[i].extendedPANID != preferred) continue;
    log(Phase::selectThreadNetwork, "OK selected " + describeThreadScanResult(scanResults[i], i));
    // The association carries the hub's ID, not the scan entry itself, so duplicates of the same
    // network are equivalent.
    answer(ThreadNetworkAssociation{false, preferred});
    return;
  }
  log(Phase::selectThreadNetwork,
      "ERROR hub epan=0x" + preferredHex + " not in iOS scan list (count=" + count + ")");
  // Reached when the scan is empty or no entry matches; the app gets the same message through the
  // App Group.
  answer(std::unexpected(threadSelectionError(kHubNetworkNotVisible)));
}

void TessarinRequestHandler::rooms(std::optional<Home> home, Answer<std::vector<Room>> answer) {
  MatterAppGroupHandoff::recordExtensionPhase("rooms");
  log(Phase::rooms,
      "rooms(in:) home=" + (home ? home->displayName : std::string(kDefaultHomeName)));
  // One fixed room is offered whatever home is passed; a missing home only changes the log text.
  answer(std::vector<Room>{Room{kRoomName}});
}

void TessarinRequestHandler::configureDevice(std::string name, std::optional<Room> room,
                                             Done done) {
  MatterAppGroupHandoff::recordExtensionPhase("configureDevice");
  log(Phase::configureDevice,
      "configureDevice name=" + name + " room=" + (room ? room->displayName : std::string("nil")));
  // The name is stored for the app to use after commissioning; the chosen room is only logged.
  MatterAppGroupHandoff::storeStandardDeviceName(name);
  done(std::nullopt);
}

void TessarinRequestHandler::commissionDevice(std::optional<Home>, std::string onboardingPayload,
                                              platform::foundation::UUID commissioningID,
                                              Done done) {
  log(Phase::commissionDevice, "commissionDevice commissioningID=" + commissioningID.uuidString());
  MatterAppGroupHandoff::recordExtensionPhase("commissionDevice");
  // An empty payload fails before anything is written to the App Group, so the app is never
  // signalled.
  if (onboardingPayload.empty()) {
    done(MatterAppGroupHandoff::unavailableError(kEmptyPayload));
    return;
  }
  if (auto stored =
          MatterAppGroupHandoff::storeOnboardingPayload(onboardingPayload, commissioningID);
      !stored) {
    done(std::move(stored).error());
    return;
  }
  // A verdict left from an earlier flow must not end this wait.
  MatterExtensionBridge::clearResult();
  log(Phase::commissionDevice, "commissionDevice: payload stored; signalling host");
  // The signal follows the clear, so a verdict the app writes in response is not wiped by it.
  MatterExtensionBridge::signalCommissioningReady();
  // The completion runs on the global queue either with the app's error or after the timeout, and
  // with no error once the app confirms; done is moved into it, so it is called only from there.
  MatterExtensionBridge::awaitHostCommissioning(
      kHostCommissioningTimeoutSeconds, platform::dispatch::Queue::global(),
      [done = std::move(done)](std::optional<platform::Error> error) {
        if (!error) {
          log(Phase::commissionDevice, "commissionDevice: hub fabric commissioning confirmed");
        }
        done(std::move(error));
      });
}

std::string TessarinRequestHandler::describeThreadScanResult(const ThreadScanResult& result,
                                                             std::size_t index) {
  return "[" + std::to_string(index) + "] networkName=" + result.networkName + " extendedPANID=0x" +
         hex16(result.extendedPANID) + " macExtendedAddress=" + lowerHex(result.extendedAddress);
}

std::string TessarinRequestHandler::threadScanDiagnostic(
    const std::vector<ThreadScanResult>& results, const std::optional<std::string>& preferredHex) {
  if (results.empty()) {
    // With no results only the "empty" wording is returned, e.g. "iOS scan empty;
    // preferred=0x00000000000000ab".
    return preferredHex ? "iOS scan empty; preferred=0x" + *preferredHex : "iOS scan empty";
  }
  std::string text = preferredHex ? "preferred=0x" + *preferredHex + "; " : "";
  return text + joinedEntries(results);
}

}  // namespace corvana
