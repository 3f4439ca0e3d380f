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
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    out.append(text.data() + start, i - start);
    out += text[i] == '\n' ? "\\n" : "\\r";
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}

// Appends "2024-05-01T12:00:00.123Z". The date and time of day change once a second while lines
// come far more often, so their text is kept for the second it was made for. Caller holds
// sinkMutex(), which guards that text.
void appendUtcTimestamp(std::string& out) {
  const auto now = std::chrono::system_clock::now();
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(millis / 1000);
  long fraction = static_cast<long>(millis % 1000);
  if (fraction < 0) {  // before 1970: keep the fraction positive
    fraction += 1000;
    seconds -= 1;
  }
  static time_t cachedSecond = 0;
  static char cachedText[32];
  static std::size_t cachedLength = 0;
  if (cachedLength == 0 || seconds != cachedSecond) {
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    cachedLength = std::strftime(cachedText, sizeof cachedText, "%Y-%m-%dT%H:%M:%S", &utc);
    cachedSecond = seconds;
  }
  out.append(cachedText, cachedLength);
  const char tail[] = {'.', static_cast<char>('0' + fraction / 100),
                       static_cast<char>('0' + fraction / 10 % 10),
                       static_cast<char>('0' + fraction % 10), 'Z'};
  out.append(tail, sizeof tail);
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

// The text of the line being written, kept between lines so that its room is made once. Never
// destroyed: logging still works from other objects' static destructors at exit. Caller holds
// sinkMutex().
std::string& lineBuffer() {
  static std::string* buffer = new std::string;
  buffer->clear();
  return *buffer;
}

// The default sink. Plain functions rather than a Sink object, so that logging still works from
// other objects' static destructors at exit.
void writeEntryToStderr(std::string_view subsystem, std::string_view category, LogType type,
                        std::string_view message) {
  std::string& line = lineBuffer();
  appendUtcTimestamp(line);
  line += ' ';
  line += subsystem;
  line += ' ';
  line += category;
  line += ' ';
  line += toString(type);
  line += ' ';
  appendEscaped(line, message);
  line += '\n';
  writeToStderr(line);
}

void writeConsoleToStderr(std::string_view text) {
  std::string& line = lineBuffer();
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
  std::lock_guard lock(sinkMutex());
  if (gInstalled != nullptr) {
    gInstalled->write(Entry{subsystem_, category_, type, std::string(message)});
  } else {
    writeEntryToStderr(subsystem_, category_, type, message);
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
