#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/Sink.h"

namespace platform::log::testing {

// Records every log entry and console line while it lives, in place of stderr, so that a test
// can read what the code under test logged.
//
//   class CommissionerTest : public ::testing::Test {
//     platform::log::testing::CaptureSink log_;
//   };
//   ...
//   EXPECT_EQ(log_.entries().back().message, "CorvanaMatter [MatterCommissioner] 🟢 ready");
//
// Installs itself on construction and puts the sink it replaced back on destruction, so nested
// captures restore each other in order. Thread-safe: code may log from any thread while the test
// reads. Not copyable or movable, since the log holds its address.
class CaptureSink final : public Sink {
 public:
  CaptureSink();
  ~CaptureSink() override;
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  // Returns the entries logged so far, oldest first.
  std::vector<Entry> entries() const;

  // Returns the console lines written so far, oldest first.
  std::vector<std::string> consoleLines() const;

  void write(const Entry& entry) override;
  void console(std::string_view line) override;

 private:
  Sink* previous_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;             // guarded by mutex_
  std::vector<std::string> consoleLines_;  // guarded by mutex_
};

}  // namespace platform::log::testing
