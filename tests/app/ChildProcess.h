#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvana::testing {

// A program the test starts with pipes on its standard input, output and error, and reads as it
// runs. Every wait has a real-time deadline; a child still running when the object goes is killed.
class ChildProcess {
 public:
  // Starts `path` with the test's environment changed by `environment` (a value of nothing
  // removes the variable). A start that fails is a test failure; running() then says false.
  ChildProcess(const std::string& path,
               const std::map<std::string, std::optional<std::string>>& environment);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return pid_ > 0; }

  // Reads output until `output` (standard output and error so far) contains `text`; false when
  // the deadline passes or the output ends first.
  bool waitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

  void sendSignal(int signal) const;
  void closeStandardInput();

  // Reads the rest of the output and waits for the exit; returns the exit status (128 + the
  // signal for a killed child), or nothing when the deadline passes (the child is killed then).
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  const std::string& standardOutput() const { return out_; }
  const std::string& standardError() const { return err_; }

 private:
  // Reads what is available within the deadline; false once both pipes have ended.
  bool readSome(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace corvana::testing
