#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvana {

// The hand-off log: one line format for the device-setup extension and the app's side of the
// hand-off, written to the unified log and the system console; the extension's lines are also
// kept in the App Group (the last 48), where the app reads them back into its own log.
//
//   MatterExtensionLog::write(MatterExtensionLog::Level::info, MatterExtensionLog::Process::ext,
//                             MatterExtensionLog::Phase::rooms, "rooms(in:) home=Corvana Hub");
//   // console: "CorvanaMatterExt process=ext phase=rooms level=info | rooms(in:) home=Corvana Hub"
//
// Static operations only; thread-safe. Logging never fails its caller: storage errors are
// swallowed. Every line is public, so never pass a secret.
class MatterExtensionLog {
 public:
  MatterExtensionLog() = delete;

  static constexpr const char* kSubsystem = "com.corvana.hub.matter.extension";

  // Which process wrote a line: the extension or the app.
  enum class Process { ext, host };
  // The extension's start, its six request-handler operations, and the app's handling of the
  // ready notification, in this order.
  enum class Phase {
    lifecycle,
    validateDeviceCredential,
    selectWiFiNetwork,
    selectThreadNetwork,
    rooms,
    configureDevice,
    commissionDevice,
    bridge
  };
  enum class Level { debug, info, warning, error };

  // The case names, which are the raw values.
  static std::string_view rawValue(Process process);
  static std::string_view rawValue(Phase phase);
  static std::string_view rawValue(Level level);
  static std::optional<Process> processFromRawValue(std::string_view raw);
  static std::optional<Phase> phaseFromRawValue(std::string_view raw);
  static std::optional<Level> levelFromRawValue(std::string_view raw);

  // Returns "CorvanaMatterExt process=<p> phase=<ph> level=<l> | <message>".
  static std::string line(Level level, Process process, Phase phase, std::string_view message);

  // Sends `message` to the unified log (subsystem kSubsystem, the phase as category; debug at
  // type debug, info at default, warning and error at error), the whole line to the console, and,
  // for Process::ext, appends the line to the App Group log.
  static void write(Level level, Process process, Phase phase, std::string_view message);

  // write() at level info.
  static void info(Process process, Phase phase, std::string_view message);
};

}  // namespace corvana
