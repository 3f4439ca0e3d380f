#include "platform/log/testing/CaptureSink.h"

namespace platform::log::testing {

// Installed only once every member is built, since other threads may log at once.
CaptureSink::CaptureSink() { previous_ = installSink(this); }

CaptureSink::~CaptureSink() { installSink(previous_); }

std::vector<Entry> CaptureSink::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> CaptureSink::consoleLines() const {
  std::lock_guard lock(mutex_);
  return consoleLines_;
}

void CaptureSink::write(const Entry& entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

void CaptureSink::console(std::string_view line) {
  std::lock_guard lock(mutex_);
  consoleLines_.emplace_back(line);
}

}  // namespace platform::log::testing
