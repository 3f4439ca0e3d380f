/*
 * Formats and writes the setup extension's structured log lines, and converts its process, phase
 * and level values to and from their text names. Each line goes to the system logger and to the
 * console. The extension's own lines also go into the App Group hand-off log that the app reads
 * back.
 */
#include "setupflow/MatterExtensionLog.h"

#include <array>

#include "platform/log/Console.h"
#include "platform/log/LogText.h"
#include "platform/log/Logger.h"
#include "setupflow/MatterAppGroupHandoff.h"

namespace corvana {

namespace {

using platform::log::LogType;

// The tables are indexed by the enum's ordinal, so their order must match the enum declarations;
// rawValue and the FromRawValue lookups both rely on this.
constexpr std::array<std::string_view, 2> kProcessNames = {"ext", "host"};
constexpr std::array<std::string_view, 8> kPhaseNames = {
    "lifecycle", "validateDeviceCredential", "selectWiFiNetwork", "selectThreadNetwork",
    "rooms",     "configureDevice",          "commissionDevice",  "bridge"};
constexpr std::array<std::string_view, 4> kLevelNames = {"debug", "info", "warning", "error"};

// Linear search with exact, case-sensitive matching: "Info" or " info" give nothing.
template <typename Enum, std::size_t N>
std::optional<Enum> fromName(const std::array<std::string_view, N>& names, std::string_view raw) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == raw) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

LogType logType(MatterExtensionLog::Level level) {
  switch (level) {
    case MatterExtensionLog::Level::debug:
      return LogType::Debug;
    case MatterExtensionLog::Level::info:
      return LogType::Default;
    case MatterExtensionLog::Level::warning:
    // Warnings and errors share the error type, so the system logger cannot tell them apart; the
    // console and hand-off line still carries the level.
    case MatterExtensionLog::Level::error:
      return LogType::Error;
  }
  // Reached only for a value that matches no case above.
  return LogType::Default;
}

}  // namespace

std::string_view MatterExtensionLog::rawValue(Process process) {
  return kProcessNames[static_cast<std::size_t>(process)];
}

std::string_view MatterExtensionLog::rawValue(Phase phase) {
  return kPhaseNames[static_cast<std::size_t>(phase)];
}

std::string_view MatterExtensionLog::rawValue(Level level) {
  return kLevelNames[static_cast<std::size_t>(level)];
}

std::optional<MatterExtensionLog::Process> MatterExtensionLog::processFromRawValue(
    std::string_view raw) {
  return fromName<Process>(kProcessNames, raw);
}

std::optional<MatterExtensionLog::Phase> MatterExtensionLog::phaseFromRawValue(
    std::string_view raw) {
  return fromName<Phase>(kPhaseNames, raw);
}

std::optional<MatterExtensionLog::Level> MatterExtensionLog::levelFromRawValue(
    std::string_view raw) {
  return fromName<Level>(kLevelNames, raw);
}

std::string MatterExtensionLog::line(Level level, Process process, Phase phase,
                                     std::string_view message) {
  // For example info, ext, bridge and "hi" give "CorvanaMatterExt process=ext phase=bridge
  // level=info | hi".
  std::string text = "CorvanaMatterExt process=";
  text += rawValue(process);
  text += " phase=";
  text += rawValue(phase);
  text += " level=";
  text += rawValue(level);
  text += " | ";
  text += message;
  return text;
}

void MatterExtensionLog::write(Level level, Process process, Phase phase,
                               std::string_view message) {
  // Messages carry what the setup screens, the user and nearby devices named (network names,
  // SSIDs, the device's name), and the app reads the stored lines back into its own log.
  const std::string escaped = platform::log::escapedForLog(message);
  // The message is escaped once, then used bare for the system logger and inside the full line for
  // the console and the hand-off log.
  std::string text = line(level, process, phase, escaped);
  // The phase name serves as the logger category, so the system log can be filtered per phase.
  platform::log::Logger(kSubsystem, std::string(rawValue(phase))).log(logType(level), escaped);
  platform::log::console(text);
  // The app's own lines stay in its log; only the extension's travel through the App Group.
  if (process == Process::ext) MatterAppGroupHandoff::appendExtensionLogLine(text);
}

void MatterExtensionLog::info(Process process, Phase phase, std::string_view message) {
  write(Level::info, process, phase, message);
}

}  // namespace corvana
