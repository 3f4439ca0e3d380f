#pragma once

#include <source_location>
#include <string_view>

namespace corvana {

// The one diagnostic logger of the app's and the extension's own code.
//
// Each call writes one line to the unified log (subsystem "com.corvana.matter", category
// "MatterCommissioner") at once: the level's fixed prefix and mark, then the message unchanged.
// There is no filtering, buffering or file of its own. Callers tag lines by flow with a bracketed
// word at the start of the message ("[ControllerRefresh] ..."); the logger does not look at it.
// The caller's location is taken for the call's sake only and never written.
//
//   MatterLogger::warning("[ControllerRefresh] Controller is stale");
//
// Thread-safe: call it from any thread or queue. Every line is public, so never pass a secret
// (log a setup code, password, dataset or key as its presence or length only).
class MatterLogger {
 public:
  MatterLogger() = delete;

  static void debug(std::string_view message,
                    std::source_location location = std::source_location::current());
  static void info(std::string_view message,
                   std::source_location location = std::source_location::current());
  static void warning(std::string_view message,
                      std::source_location location = std::source_location::current());
  static void error(std::string_view message,
                    std::source_location location = std::source_location::current());

  // Mark the start and the end of a traced operation, as debug lines "→ <operation> [<file>]"
  // and "← <operation> [<file>]", where <file> is the last component of `file`, the caller's
  // source file unless given.
  static void traceEnter(std::string_view operation,
                         std::string_view file = std::source_location::current().file_name());
  static void traceExit(std::string_view operation,
                        std::string_view file = std::source_location::current().file_name());
};

}  // namespace corvana
