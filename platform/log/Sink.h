#pragma once

#include <string>
#include <string_view>

#include "platform/log/Logger.h"

namespace platform::log {

// One entry of the unified log, as a sink receives it.
struct Entry {
  std::string subsystem;
  std::string category;
  LogType type;
  std::string message;

  bool operator==(const Entry&) const = default;
};

// Where log entries and console lines go.
//
// Calls are serialized: a sink is called by one thread at a time, while the process-wide log lock
// is held, so a sink must not log itself.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Entry& entry) = 0;
  virtual void console(std::string_view line) = 0;
};

// Makes `sink` receive everything logged from now on, or restores the stderr sink when `sink` is
// null, and returns the sink it replaces (null for stderr). Waits for any write in progress, so
// after it returns the old sink is no longer called. Does not take ownership: `sink` must stay
// alive until it is replaced. Tests use testing::CaptureSink rather than calling this directly.
Sink* installSink(Sink* sink);

}  // namespace platform::log
