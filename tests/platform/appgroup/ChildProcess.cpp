/*
 * Spawns a helper program with its standard input and output connected through pipes, so a test
 * can send it lines, read its replies with deadlines, wait for a given line or for exit, and kill
 * it. readLine keeps unfinished output in buffer_ and sets closed_ at end of file. waitForLine and
 * waitForExit keep the lines they pass over in skipped_. reaped_ keeps the pid from being waited
 * on or signalled after it has been reaped.
 */
#include "tests/platform/appgroup/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace corvana::testing {

namespace {
using Clock = std::chrono::steady_clock;

// Clamps a passed deadline to 0, so poll returns at once instead of getting a negative timeout,
// which would make it wait with no limit.
int remainingMilliseconds(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& path,
                                                  const std::vector<std::string>& arguments) {
  int toChild[2];
  int fromChild[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 copies onto descriptors 0
  // and 1 do not carry the flag, so the child keeps them.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads from toChild's read end and writes its standard output into fromChild's write
  // end.
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // The program is run from path with no PATH search, and it inherits this process's environment.
  int result = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent must close its copies of the child's ends, or its own write end of fromChild would
  // keep readLine from ever seeing end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (result != 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return nullptr;
  }
  // A child that dies must not kill the test with SIGPIPE when the test writes to it.
  ::signal(SIGPIPE, SIG_IGN);
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, toChild[1], fromChild[0]));
}

// Closing input_ gives the child end of file on stdin before kill sends SIGKILL.
ChildProcess::~ChildProcess() {
  ::close(input_);
  ::close(output_);
  kill();
}

// Loops until the whole line and its newline are written, retrying on EINTR. Any other write
// error, such as EPIPE from a dead child, returns false, since SIGPIPE is ignored.
bool ChildProcess::send(const std::string& line) {
  std::string data = line + "\n";
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(input_, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Returns a buffered complete line first and strips its newline. It then polls until the deadline
// and returns nullopt on timeout, or sets closed_ on end of file or a read error. A final line
// with no newline stays in buffer_.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    pollfd ready{output_, POLLIN, 0};
    int count = ::poll(&ready, 1, remainingMilliseconds(deadline));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Each line read before the match goes to skipped_; it returns false on timeout or end of file.
bool ChildProcess::waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto next = readLine(std::chrono::milliseconds(remainingMilliseconds(deadline)));
    if (!next) return false;
    if (*next == line) return true;
    skipped_.push_back(*next);
  }
}

// Reads out any remaining output before waitpid, so a child that is still running makes this time
// out rather than block. A child killed by a signal reports 128 plus the signal, for example 137
// for SIGKILL.
std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (reaped_) return std::nullopt;
  // A child closes its output when it exits: read to the end within the deadline, then reap it.
  auto deadline = Clock::now() + timeout;
  while (!closed_) {
    auto line = readLine(std::chrono::milliseconds(remainingMilliseconds(deadline)));
    if (line) {
      skipped_.push_back(*line);
    } else if (!closed_) {
      return std::nullopt;
    }
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  reaped_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// reaped_ is set even if waitpid failed for a reason other than EINTR, so kill never signals the
// same pid twice.
void ChildProcess::kill() {
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

}  // namespace corvana::testing
