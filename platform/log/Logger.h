#pragma once

#include <string>
#include <string_view>

namespace platform::log {

// How important an entry is, as the unified log ranks it. Readers filter on it; the writer never
// does.
enum class LogType { Debug, Info, Default, Error, Fault };

// Returns the log type's lower-case name ("debug", "info", "default", "error", "fault").
std::string_view toString(LogType type);

// A handle on the unified log for one (subsystem, category) pair, such as
// ("com.corvana.matter", "MatterCommissioner").
//
//   const Logger logger("com.corvana.matter", "MatterCommissioner");
//   logger.log(LogType::Error, "Controller start failed");
//
// A small value: copy it freely. Thread-safe: any number of threads may log through the same or
// different handles at once; each entry reaches the installed sink whole, never interleaved with
// another. The sink is stderr unless a test has installed a capture sink (testing/CaptureSink.h).
class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  // Writes one entry. `message` is data, written as given and never read as a format; a message
  // holding line breaks is still one entry.
  void log(LogType type, std::string_view message) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
};

}  // namespace platform::log
