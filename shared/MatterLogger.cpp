#include "shared/MatterLogger.h"

#include <string>

#include "platform/log/Logger.h"

namespace corvana {
namespace {

using platform::log::LogType;

constexpr std::string_view kSubsystem = "com.corvana.matter";
constexpr std::string_view kCategory = "MatterCommissioner";

constexpr std::string_view kDebugPrefix = "CorvanaMatter [MatterCommissioner] 🔵 ";
constexpr std::string_view kInfoPrefix = "CorvanaMatter [MatterCommissioner] 🟢 ";
constexpr std::string_view kWarningPrefix = "CorvanaMatter [MatterCommissioner] 🟡 ";
constexpr std::string_view kErrorPrefix = "CorvanaMatter [MatterCommissioner] 🔴 ";

constexpr std::string_view kEnterMark = "→ ";
constexpr std::string_view kExitMark = "← ";

// Made on first use and never destroyed, so lines logged from static destructors at exit still
// have a handle.
const platform::log::Logger& handle() {
  static const auto* logger =
      new platform::log::Logger(std::string(kSubsystem), std::string(kCategory));
  return *logger;
}

// The line being built on this thread. Kept from line to line so that, once it has grown to the
// longest line, building one allocates nothing. The logger writes the line before it returns, so
// nothing else ever reads it.
std::string& lineBuffer() {
  thread_local std::string line;
  return line;
}

void write(LogType type, std::string_view prefix, std::string_view message) {
  std::string& line = lineBuffer();
  line.assign(prefix);
  line.append(message);
  handle().log(type, line);
}

// Returns what follows the last '/' of `path`, ignoring trailing slashes; "/" stays "/" and a
// path without a directory part is returned whole.
std::string_view lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void trace(std::string_view mark, std::string_view operation, std::string_view file) {
  std::string& line = lineBuffer();
  line.assign(kDebugPrefix);
  line.append(mark);
  line.append(operation);
  line.append(" [");
  line.append(lastPathComponent(file));
  line.push_back(']');
  handle().log(LogType::Debug, line);
}

}  // namespace

void MatterLogger::debug(std::string_view message, std::source_location) {
  write(LogType::Debug, kDebugPrefix, message);
}

void MatterLogger::info(std::string_view message, std::source_location) {
  write(LogType::Default, kInfoPrefix, message);
}

void MatterLogger::warning(std::string_view message, std::source_location) {
  write(LogType::Default, kWarningPrefix, message);
}

void MatterLogger::error(std::string_view message, std::source_location) {
  write(LogType::Error, kErrorPrefix, message);
}

void MatterLogger::traceEnter(std::string_view operation, std::string_view file) {
  trace(kEnterMark, operation, file);
}

void MatterLogger::traceExit(std::string_view operation, std::string_view file) {
  trace(kExitMark, operation, file);
}

}  // namespace corvana
