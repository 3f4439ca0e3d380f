#include "platform/log/Logger.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "platform/log/Console.h"
#include "platform/log/Sink.h"

namespace platform::log {
namespace {

// Appends `text` with its line breaks escaped, so that one call is always one line of output and
// a reader can still tell where a message had them.
void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
}

// "2024-05-01T12:00:00.123Z"
std::string utcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(millis / 1000);
  long fraction = static_cast<long>(millis % 1000);
  if (fraction < 0) {  // before 1970: keep the fraction positive
    fraction += 1000;
    seconds -= 1;
  }
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string stamp(text, length);
  stamp += '.';
  stamp += static_cast<char>('0' + fraction / 100);
  stamp += static_cast<char>('0' + fraction / 10 % 10);
  stamp += static_cast<char>('0' + fraction % 10);
  stamp += 'Z';
  return stamp;
}

// Writes the whole line with as few write calls as the descriptor allows; one call for any line
// that fits a pipe's atomic size, so lines of other processes sharing stderr do not cut into it.
void writeToStderr(const std::string& line) {
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing stderr
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The default sink. Plain functions rather than a Sink object, so that logging still works from
// other objects' static destructors at exit.
void writeEntryToStderr(const Entry& entry) {
  std::string line = utcTimestamp();
  line += ' ';
  line += entry.subsystem;
  line += ' ';
  line += entry.category;
  line += ' ';
  line += toString(entry.type);
  line += ' ';
  appendEscaped(line, entry.message);
  line += '\n';
  writeToStderr(line);
}

void writeConsoleToStderr(std::string_view text) {
  std::string line;
  appendEscaped(line, text);
  line += '\n';
  writeToStderr(line);
}

// Held while a sink is called, so that lines never interleave and a sink being replaced is not
// called after installSink returns.
std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

Sink* gInstalled = nullptr;  // guarded by sinkMutex(); null means stderr

}  // namespace

std::string_view toString(LogType type) {
  switch (type) {
    case LogType::Debug:
      return "debug";
    case LogType::Info:
      return "info";
    case LogType::Default:
      return "default";
    case LogType::Error:
      return "error";
    case LogType::Fault:
      return "fault";
  }
  return "default";
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(LogType type, std::string_view message) const {
  const Entry entry{subsystem_, category_, type, std::string(message)};
  std::lock_guard lock(sinkMutex());
  if (gInstalled != nullptr) {
    gInstalled->write(entry);
  } else {
    writeEntryToStderr(entry);
  }
}

void console(std::string_view line) {
  std::lock_guard lock(sinkMutex());
  if (gInstalled != nullptr) {
    gInstalled->console(line);
  } else {
    writeConsoleToStderr(line);
  }
}

Sink* installSink(Sink* sink) {
  std::lock_guard lock(sinkMutex());
  return std::exchange(gInstalled, sink);
}

}  // namespace platform::log
