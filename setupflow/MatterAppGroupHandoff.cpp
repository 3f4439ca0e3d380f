/*
 * Moves state between the app and its extension through a shared App Group. Small files in the
 * group's container carry the Thread hand-off, the commission hand-off, a Thread scan diagnostic,
 * a marker and a log. Keys in the group's UserDefaults suite carry the standard error, device
 * name, visible networks and a fallback copy of the log. The extension writes and the app reads,
 * takes or clears. Log appends and commission hand-off updates are read-modify-writes, so each
 * runs under its own cross-process file lock. Most failures are swallowed: readers return nothing
 * and writers do nothing.
 */
#include "setupflow/MatterAppGroupHandoff.h"

#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "platform/appgroup/Container.h"
#include "platform/appgroup/FileLock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/Unicode.h"
#include "platform/log/LogText.h"
#include "shared/Hex.h"

namespace corvana {

namespace {

using platform::appgroup::UserDefaults;
using platform::foundation::PropertyList;
namespace files = platform::foundation;

// Used as the message when a code was stored without one; see readStandardError.
constexpr const char* kStandardErrorFallbackMessage = "Standard commissioning failed";

// The lock that serializes appends to the log file and its trimming, held across processes. It
// lies beside the log and is never removed, so every writer locks the same file.
constexpr const char* kExtensionLogLockFile = "matter-extension-log.txt.lock";
// Serializes the extension's read-modify-writes of the commission hand-off: its operations may
// overlap, and a write made from a stale read would drop the other's flag or payload.
constexpr const char* kCommissionHandoffLockFile = "matter-commission-handoff.plist.lock";

// Both messages name the same App Group and differ only in which facility is missing, so a
// diagnostic can tell a missing container from a missing suite.
std::string containerUnavailableMessage() {
  return std::string("App Group container unavailable. Enable App Group ") +
         MatterAppGroupHandoff::kAppGroupIdentifier + " on this target in Signing & Capabilities.";
}

std::string suiteUnavailableMessage() {
  return std::string("App Group UserDefaults unavailable. Enable App Group ") +
         MatterAppGroupHandoff::kAppGroupIdentifier + " on this target in Signing & Capabilities.";
}

// Like containerURL but drops the error, for callers that return nothing or do nothing when the
// App Group is missing.
std::optional<std::filesystem::path> container() {
  auto url = MatterAppGroupHandoff::containerURL();
  if (!url) return std::nullopt;
  return *std::move(url);
}

std::optional<UserDefaults> suite() {
  auto defaults = MatterAppGroupHandoff::sharedDefaults();
  if (!defaults) return std::nullopt;
  return *std::move(defaults);
}

// Views the text's bytes without copying, so the span is only valid while the text it points into
// lives.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Deletes `name` in the container when there is one; "if it exists" and every error alike end in
// doing nothing more.
void removeContainerFile(const char* name) {
  auto folder = container();
  if (!folder) return;
  (void)files::removeItem(*folder / name);
}

// Returns the file as text, or nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> readText(const std::filesystem::path& file) {
  auto bytes = files::readFile(file);
  if (!bytes) return std::nullopt;
  // Invalid UTF-8 is treated like a missing file, so callers never see mangled text.
  std::string text(bytes->begin(), bytes->end());
  if (!platform::foundation::isValidUTF8(text)) return std::nullopt;
  return text;
}

// Returns the property list at `file` when it is a dictionary whose values are all text.
std::optional<std::map<std::string, std::string>> readTextDictionary(
    const std::filesystem::path& file) {
  auto bytes = files::readFile(file);
  if (!bytes) return std::nullopt;
  auto plist = platform::foundation::propertyListFromData(*bytes);
  if (!plist) return std::nullopt;
  const auto* dictionary = plist->getIf<PropertyList::Dictionary>();
  if (dictionary == nullptr) return std::nullopt;
  std::map<std::string, std::string> result;
  for (const auto& [key, value] : *dictionary) {
    const auto* text = value.getIf<std::string>();
    // One non-text value rejects the whole file rather than skipping that key, so callers never
    // get a partial dictionary.
    if (text == nullptr) return std::nullopt;
    result.emplace(key, *text);
  }
  return result;
}

std::expected<void, platform::Error> writeTextDictionary(
    const std::string& name, const std::map<std::string, std::string>& values) {
  // Unlike the readers, a write reports a missing container as the App Group error instead of
  // quietly doing nothing.
  auto folder = MatterAppGroupHandoff::containerURL();
  if (!folder) return std::unexpected(std::move(folder).error());
  PropertyList::Dictionary dictionary;
  for (const auto& [key, value] : values) dictionary.emplace(key, PropertyList(value));
  auto xml = platform::foundation::xmlDataFromPropertyList(PropertyList(std::move(dictionary)));
  if (!xml) return std::unexpected(std::move(xml).error());
  // Owner-only: the commission hand-off holds the onboarding payload with its setup code.
  return files::writeFileAtomically(*folder / name, *xml, files::kSecretFileMode);
}

// A missing container, an unreadable file and an absent key all give nothing, so callers can't
// tell them apart.
std::optional<std::string> commissionValue(const char* key) {
  auto handoff = MatterAppGroupHandoff::readCommissionHandoff();
  if (!handoff) return std::nullopt;
  auto found = handoff->find(key);
  if (found == handoff->end()) return std::nullopt;
  return found->second;
}

bool commissionFlag(const char* key) {
  // Only the exact text kTrue counts; an absent key or any other text reads as false.
  return commissionValue(key) == MatterAppGroupHandoff::kTrue;
}

// Joins the pieces hexByteStrings gives for the bytes with nothing between them.
std::string hexText(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const auto& pair : hexByteStrings(bytes)) text += pair;
  return text;
}

// Splits `text` at line feeds, dropping empty pieces.
std::vector<std::string> nonEmptyLines(std::string_view text) {
  // "a\n\nb\n" gives {"a", "b"}; a last line with no line feed, as in "c", is kept.
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view piece = text.substr(0, end);
    if (!piece.empty()) lines.emplace_back(piece);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string joinLastLines(const std::vector<std::string>& lines, std::size_t count,
                          std::string_view separator) {
  std::string joined;
  std::size_t first = lines.size() > count ? lines.size() - count : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += separator;
    joined += lines[i];
  }
  return joined;
}

void synchronize(UserDefaults& defaults) { (void)defaults.synchronize(); }

}  // namespace

// --- Both sides ---

std::expected<std::filesystem::path, platform::Error> MatterAppGroupHandoff::containerURL() {
  // A missing container and a missing suite both go through unavailableError, so callers see the
  // same code for either App Group failure.
  auto url = platform::appgroup::containerURL(kAppGroupIdentifier);
  if (!url) return std::unexpected(unavailableError(containerUnavailableMessage()));
  return *std::move(url);
}

std::expected<platform::appgroup::UserDefaults, platform::Error>
MatterAppGroupHandoff::sharedDefaults() {
  auto defaults = UserDefaults::suite(kAppGroupIdentifier);
  if (!defaults) return std::unexpected(unavailableError(suiteUnavailableMessage()));
  return *std::move(defaults);
}

// The error carries kUnavailableCode in kErrorDomain, and also the text of
// kPayloadUnavailableErrorCode under kErrorCodeKey.
platform::Error MatterAppGroupHandoff::unavailableError(std::string message) {
  return platform::Error::withDescription(
      kErrorDomain, kUnavailableCode, std::move(message),
      {{platform::Error::kErrorCodeKey, std::string(kPayloadUnavailableErrorCode)}});
}

std::optional<MatterAppGroupHandoff::CommissionHandoff>
MatterAppGroupHandoff::readCommissionHandoff() {
  // No container or an unreadable file gives nothing; updateCommissionHandoff then starts from an
  // empty hand-off.
  auto folder = container();
  if (!folder) return std::nullopt;
  return readTextDictionary(*folder / kCommissionHandoffFile);
}

// --- App side ---

std::expected<void, platform::Error> MatterAppGroupHandoff::clearHandoffState() {
  // Each removal ignores its own failure, so clearing goes on past a missing container; only a
  // missing suite is reported, and only after the files are gone.
  removeThreadHandoff();
  removeThreadScanDiagnostic();
  clearExtensionLog();
  removeHostThreadPreStoreMarker();
  removeCommissionHandoff();
  // Done through suite(), which ignores a missing suite; that failure is reported just below by
  // sharedDefaults.
  if (auto defaults = suite()) (void)defaults->removeObject(kVisibleNetworksJsonKey);
  auto defaults = sharedDefaults();
  if (!defaults) return std::unexpected(std::move(defaults).error());
  (void)defaults->removeObject(kStandardErrorCodeKey);
  (void)defaults->removeObject(kStandardErrorMessageKey);
  (void)defaults->removeObject(kStandardDeviceNameKey);
  synchronize(*defaults);
  return {};
}

std::expected<void, platform::Error> MatterAppGroupHandoff::writeThreadHandoff(
    const MatterThreadHandoff::Snapshot& snapshot) {
  // The dataset hex is lowercased as given, while both identifiers are hex-encoded from their
  // bytes; readThreadHandoff decodes these back and checks their lengths.
  return writeTextDictionary(kThreadHandoffFile,
                             {{kActiveOperationalDatasetHexKey,
                               platform::foundation::lowercased(snapshot.operationalDatasetHex)},
                              {kExtendedPanIdHexKey, hexText(snapshot.extendedPanId)},
                              {kBorderAgentIdHexKey, hexText(snapshot.borderAgentId)}});
}

void MatterAppGroupHandoff::removeThreadHandoff() { removeContainerFile(kThreadHandoffFile); }

std::optional<std::string> MatterAppGroupHandoff::readThreadScanDiagnostic() {
  auto folder = container();
  if (!folder) return std::nullopt;
  auto text = readText(*folder / kThreadScanDiagnosticFile);
  if (!text) return std::nullopt;
  // A file holding only whitespace counts as no diagnostic.
  std::string trimmed = platform::foundation::trimmingWhitespacesAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

void MatterAppGroupHandoff::removeThreadScanDiagnostic() {
  removeContainerFile(kThreadScanDiagnosticFile);
}

bool MatterAppGroupHandoff::hostThreadPreStoreMarkerExists() {
  auto folder = container();
  // Only existence matters; the marker's content is never read here.
  return folder && files::fileExists(*folder / kHostThreadPreStoreMarkerFile);
}

void MatterAppGroupHandoff::removeHostThreadPreStoreMarker() {
  removeContainerFile(kHostThreadPreStoreMarkerFile);
}

void MatterAppGroupHandoff::removeCommissionHandoff() {
  removeContainerFile(kCommissionHandoffFile);
}

void MatterAppGroupHandoff::clearExtensionLog() {
  if (auto folder = container()) {
    // Under the log's lock, so that an append in progress is not split around the deletion.
    auto lock = platform::appgroup::FileLock::acquire((*folder / kExtensionLogLockFile).string());
    (void)files::removeItem(*folder / kExtensionLogFile);
  }
  // Also clears the UserDefaults copy that appendExtensionLogLine writes when there is no
  // container.
  if (auto defaults = suite()) {
    (void)defaults->removeObject(kExtensionLogLinesKey);
    synchronize(*defaults);
  }
}

std::optional<MatterAppGroupHandoff::CommissionPayload>
MatterAppGroupHandoff::readCommissionPayload() {
  auto handoff = readCommissionHandoff();
  if (!handoff) return std::nullopt;
  auto payload = handoff->find(kPayloadKey);
  auto identifier = handoff->find(kCommissioningIdKey);
  // A payload key whose text is empty counts as no payload; the identifier must be present and
  // must parse as a UUID.
  if (payload == handoff->end() || payload->second.empty() || identifier == handoff->end()) {
    return std::nullopt;
  }
  auto uuid = UUID::parse(identifier->second);
  if (!uuid) return std::nullopt;
  return CommissionPayload{payload->second, *uuid};
}

std::optional<MatterAppGroupHandoff::CommissionPayload>
MatterAppGroupHandoff::takeCommissionPayload() {
  // Reads before removing, so the payload isn't lost, and removes even when nothing valid was
  // read. The phase and flags stored in the same file go with it.
  auto payload = readCommissionPayload();
  removeCommissionHandoff();
  return payload;
}

bool MatterAppGroupHandoff::readExtensionInvoked() { return commissionFlag(kExtensionInvokedKey); }

bool MatterAppGroupHandoff::readSelectThreadNetworkUsed() {
  return commissionFlag(kSelectThreadNetworkUsedKey);
}

std::optional<std::string> MatterAppGroupHandoff::readExtensionPhase() {
  // An empty phase string reads as none.
  auto phase = commissionValue(kExtensionPhaseKey);
  if (!phase || phase->empty()) return std::nullopt;
  return phase;
}

std::optional<MatterAppGroupHandoff::StandardError> MatterAppGroupHandoff::readStandardError() {
  auto defaults = suite();
  if (!defaults) return std::nullopt;
  // The code alone decides whether an error was recorded; a missing message falls back to
  // kStandardErrorFallbackMessage.
  auto code = defaults->string(kStandardErrorCodeKey);
  if (!code) return std::nullopt;
  auto message = defaults->string(kStandardErrorMessageKey);
  return StandardError{*std::move(code),
                       message ? *std::move(message) : std::string(kStandardErrorFallbackMessage)};
}

std::optional<std::string> MatterAppGroupHandoff::readStandardDeviceName() {
  auto defaults = suite();
  if (!defaults) return std::nullopt;
  auto name = defaults->string(kStandardDeviceNameKey);
  if (!name) return std::nullopt;
  std::string trimmed = platform::foundation::trimmingWhitespacesAndNewlines(*name);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> MatterAppGroupHandoff::takeStandardDeviceName() {
  auto defaults = suite();
  if (!defaults) return std::nullopt;
  // Read before removal so the name can be returned; the key is removed even when the stored name
  // was blank.
  auto name = readStandardDeviceName();
  (void)defaults->removeObject(kStandardDeviceNameKey);
  synchronize(*defaults);
  return name;
}

std::optional<std::string> MatterAppGroupHandoff::readVisibleNetworksJson() {
  auto defaults = suite();
  if (!defaults) return std::nullopt;
  // Returned as stored, without parsing or trimming.
  return defaults->string(kVisibleNetworksJsonKey);
}

// --- The hand-off log ---

void MatterAppGroupHandoff::appendExtensionLogLine(std::string_view line) {
  // The line is trimmed, and a blank one dropped, before either store sees it.
  std::string trimmed = platform::foundation::trimmingWhitespacesAndNewlines(line);
  if (trimmed.empty()) return;
  // The container file comes first; the UserDefaults array is used only when there is no
  // container, so a failed lock or write never falls through to it.
  if (auto folder = container()) {
    // Appends and trims by several writers would otherwise lose lines: a trim rewrites the file
    // from what it read and would drop a line appended in between.
    auto lock = platform::appgroup::FileLock::acquire((*folder / kExtensionLogLockFile).string());
    // Without the lock the line is dropped rather than written unserialized.
    if (!lock) return;
    const std::filesystem::path file = *folder / kExtensionLogFile;
    std::string entry = trimmed + "\n";
    // The first line creates the file owner-only; later lines are appended to it.
    if (files::fileExists(file)) {
      (void)files::appendToFile(file, bytesOf(entry));
    } else {
      (void)files::writeFileAtomically(file, bytesOf(entry), files::kSecretFileMode);
    }
    // Trimmed on every append while the lock is still held, so no other writer's line slips
    // between the read and the rewrite.
    trimExtensionLog(file);
    return;
  }
  auto defaults = suite();
  if (!defaults) return;
  (void)defaults->update(kExtensionLogLinesKey, [&](std::optional<UserDefaults::Value> current) {
    std::vector<std::string> lines;
    if (current && std::holds_alternative<std::vector<std::string>>(*current)) {
      lines = std::get<std::vector<std::string>>(*std::move(current));
    }
    lines.push_back(trimmed);
    // With a limit of N and N + 1 lines, the single oldest line is erased, so the list never holds
    // more than N.
    if (lines.size() > kMaxExtensionLogLines) {
      lines.erase(lines.begin(), lines.end() - kMaxExtensionLogLines);
    }
    return std::optional<UserDefaults::Value>(std::move(lines));
  });
  synchronize(*defaults);
}

// Called only from appendExtensionLogLine under the log lock. A file that is not valid UTF-8 is
// left untouched.
void MatterAppGroupHandoff::trimExtensionLog(const std::filesystem::path& file) {
  auto text = readText(file);
  if (!text) return;
  auto lines = nonEmptyLines(*text);
  // Empty lines aren't counted, and they leave the file only when a trim rewrites it.
  if (lines.size() <= kMaxExtensionLogLines) return;
  // The kept text ends in a line feed, so the next append starts a new line.
  std::string kept = joinLastLines(lines, kMaxExtensionLogLines, "\n") + "\n";
  (void)files::writeFileAtomically(file, bytesOf(kept), files::kSecretFileMode);
}

std::optional<std::string> MatterAppGroupHandoff::readExtensionLogTail(int maxLines) {
  // Zero or a negative count is raised to one, so at least the last line comes back.
  std::size_t count = maxLines < 1 ? 1 : static_cast<std::size_t>(maxLines);
  if (auto folder = container()) {
    // An empty, unreadable or non-UTF-8 file falls through to the UserDefaults copy rather than
    // giving nothing.
    if (auto text = readText(*folder / kExtensionLogFile)) {
      auto lines = nonEmptyLines(*text);
      if (!lines.empty()) return joinLastLines(lines, count, "\n");
    }
  }
  if (auto defaults = suite()) {
    auto lines = defaults->stringArray(kExtensionLogLinesKey);
    if (lines && !lines->empty()) return joinLastLines(*lines, count, "\n");
  }
  return std::nullopt;
}

std::string MatterAppGroupHandoff::diagnosticsSummary() {
  auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  // Everything below but the flags is the extension's text, and the summary goes to the app's log.
  using platform::log::escapedForLog;
  std::string tail = "none";
  // The tail's lines are escaped one by one and joined with " | ", so the summary holds no line
  // feeds from the log; "a\nb" becomes "a | b".
  if (auto lines = readExtensionLogTail(8)) {
    tail.clear();
    std::size_t start = 0;
    while (true) {
      // When end is npos, end - start still takes the rest of the text, because substr clamps the
      // length.
      const std::size_t end = lines->find('\n', start);
      tail += escapedForLog(std::string_view(*lines).substr(start, end - start));
      if (end == std::string::npos) break;
      tail += " | ";
      start = end + 1;
    }
  }
  std::string summary;
  summary += std::string("appGroup=") + kAppGroupIdentifier;
  // Each check calls the accessor afresh, so the flags show availability at the time of the
  // summary.
  summary += ", mainAppUserDefaults=" + flag(sharedDefaults().has_value());
  summary += ", mainAppContainer=" + flag(containerURL().has_value());
  summary += ", extensionCommissionDeviceInvoked=" + flag(readExtensionInvoked());
  summary += ", extensionLastPhase=" + escapedForLog(readExtensionPhase().value_or("none"));
  summary += ", extensionThreadScan=" + escapedForLog(readThreadScanDiagnostic().value_or("none"));
  summary += ", hostThreadPreStore=" + flag(hostThreadPreStoreMarkerExists());
  summary += ", extensionLogTail=" + tail;
  return summary;
}

// --- Extension side ---

std::optional<MatterThreadHandoff::Snapshot> MatterAppGroupHandoff::readThreadHandoff() {
  auto folder = container();
  if (!folder) return std::nullopt;
  auto values = readTextDictionary(*folder / kThreadHandoffFile);
  if (!values) return std::nullopt;
  auto dataset = values->find(kActiveOperationalDatasetHexKey);
  auto extendedPanIdHex = values->find(kExtendedPanIdHexKey);
  auto borderAgentIdHex = values->find(kBorderAgentIdHexKey);
  if (dataset == values->end() || extendedPanIdHex == values->end() ||
      borderAgentIdHex == values->end() || dataset->second.empty()) {
    return std::nullopt;
  }
  // The identifiers must decode to exactly 8 and 16 bytes; any other length, or text that doesn't
  // decode, rejects the whole hand-off.
  auto extendedPanId = dataFromHexString(extendedPanIdHex->second);
  auto borderAgentId = dataFromHexString(borderAgentIdHex->second);
  if (!extendedPanId || extendedPanId->size() != 8 || !borderAgentId ||
      borderAgentId->size() != 16) {
    return std::nullopt;
  }
  // The dataset hex is returned as stored; only its presence and non-emptiness were checked.
  return MatterThreadHandoff::Snapshot{dataset->second, *std::move(extendedPanId),
                                       *std::move(borderAgentId)};
}

// Overwrites any earlier diagnostic; the text is stored as given and trimmed only when read.
void MatterAppGroupHandoff::writeThreadScanDiagnostic(std::string_view text) {
  auto folder = container();
  if (!folder) return;
  (void)files::writeFileAtomically(*folder / kThreadScanDiagnosticFile, bytesOf(text),
                                   files::kSecretFileMode);
}

namespace {

// Reads the commission hand-off, lets `change` edit it and writes it back, all under the
// hand-off's lock. Without a container it fails as a write would.
std::expected<void, platform::Error> updateCommissionHandoff(
    const std::function<void(MatterAppGroupHandoff::CommissionHandoff&)>& change) {
  // The container is resolved before locking, because the lock file lives inside it.
  auto folder = MatterAppGroupHandoff::containerURL();
  if (!folder) return std::unexpected(std::move(folder).error());
  auto lock =
      platform::appgroup::FileLock::acquire((*folder / kCommissionHandoffLockFile).string());
  // A failed lock is reported as an error instead of writing unlocked, which could drop another
  // writer's change.
  if (!lock) return std::unexpected(std::move(lock).error());
  // A missing or unreadable hand-off starts empty, so the write replaces a bad file rather than
  // failing.
  auto handoff = MatterAppGroupHandoff::readCommissionHandoff().value_or(
      MatterAppGroupHandoff::CommissionHandoff{});
  change(handoff);
  // The write runs while the lock acquired above is still held.
  return MatterAppGroupHandoff::writeCommissionHandoff(handoff);
}

}  // namespace

void MatterAppGroupHandoff::recordExtensionPhase(std::string_view phase) {
  (void)updateCommissionHandoff([phase](CommissionHandoff& handoff) {
    // The phase is overwritten each time, while the flags are only ever set and stay until the
    // hand-off file is removed.
    handoff[kExtensionPhaseKey] = std::string(phase);
    if (phase == "commissionDevice") handoff[kExtensionInvokedKey] = kTrue;
    if (phase == "selectThreadNetwork") handoff[kSelectThreadNetworkUsedKey] = kTrue;
  });
}

std::expected<void, platform::Error> MatterAppGroupHandoff::storeOnboardingPayload(
    std::string_view payload, const UUID& commissioningId) {
  // Sets the payload and identifier together with the flag and phase that
  // recordExtensionPhase("commissionDevice") would set, in one locked write that keeps the other
  // keys.
  return updateCommissionHandoff([&](CommissionHandoff& handoff) {
    handoff[kPayloadKey] = std::string(payload);
    handoff[kCommissioningIdKey] = commissioningId.uuidString();
    handoff[kExtensionInvokedKey] = kTrue;
    handoff[kExtensionPhaseKey] = "commissionDevice";
  });
}

std::expected<void, platform::Error> MatterAppGroupHandoff::writeCommissionHandoff(
    const CommissionHandoff& handoff) {
  // Takes no lock itself; the extension's changes go through updateCommissionHandoff, which holds
  // the hand-off lock.
  return writeTextDictionary(kCommissionHandoffFile, handoff);
}

void MatterAppGroupHandoff::storeStandardDeviceName(std::string_view name) {
  // Trimmed first, then cut to kMaxDeviceNameCharacters grapheme clusters, so a character made of
  // several code points is never split.
  std::string trimmed = platform::foundation::trimmingWhitespacesAndNewlines(name);
  if (trimmed.empty()) return;
  auto defaults = suite();
  if (!defaults) return;
  (void)defaults->set(kStandardDeviceNameKey, platform::foundation::prefixGraphemeClusters(
                                                  trimmed, kMaxDeviceNameCharacters));
  synchronize(*defaults);
}

void MatterAppGroupHandoff::storeStandardError(std::string_view code, std::string_view message) {
  auto defaults = suite();
  if (!defaults) return;
  (void)defaults->set(kStandardErrorCodeKey, std::string(code));
  (void)defaults->set(kStandardErrorMessageKey, std::string(message));
  synchronize(*defaults);
}

}  // namespace corvana
