#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvana::testing {

// A helper program run by a test as a real second process, talked to over its standard input and
// output one line at a time.
//
//   auto peer = ChildProcess::start(kPeerPath, {"--serve"});
//   peer->send("observe com.example.ready");
//   EXPECT_TRUE(peer->waitForLine("observing com.example.ready", 10s));
//
// Every wait has a real deadline and fails the wait (not the process) when it passes. The child
// inherits the test's environment (set CORVANA_HOME before starting it). Destroying the object
// kills the child if it still runs and reaps it.
class ChildProcess {
 public:
  // Starts `path` with `arguments`; nullptr when it cannot be started.
  static std::unique_ptr<ChildProcess> start(const std::string& path,
                                             const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes `line` and a line feed to the child's standard input.
  bool send(const std::string& line);

  // Returns the next line the child writes (without its line feed), or nothing when none comes
  // within `timeout` or the child closed its output.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);

  // Reads lines until one equals `line` (true) or `timeout` passes (false). Lines read before it
  // are kept in skipped().
  bool waitForLine(const std::string& line, std::chrono::milliseconds timeout);

  // Waits up to `timeout` for the child to exit and returns its exit status, or nothing.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  // Kills the child at once (SIGKILL) and reaps it.
  void kill();

  pid_t pid() const { return pid_; }
  const std::vector<std::string>& skipped() const { return skipped_; }

 private:
  ChildProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}

  pid_t pid_;
  int input_;
  int output_;
  bool reaped_ = false;
  bool closed_ = false;  // the child closed its output
  std::string buffer_;
  std::vector<std::string> skipped_;
};

}  // namespace corvana::testing
