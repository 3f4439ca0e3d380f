/*
 * Starts a program with posix_spawn, wiring its standard input, output and error to three pipes,
 * and collects its output into two strings while waiting. The constructor builds the environment,
 * readSome is the single reader that both waits loop over, and waitForExit reaps the child only
 * once both output pipes have ended. The destructor kills and reaps any child not yet reaped and
 * closes every descriptor still open.
 */
#include "tests/app/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvana::testing {

ChildProcess::ChildProcess(const std::string& path,
                           const std::map<std::string, std::optional<std::string>>& environment) {
  std::vector<std::string> entries;
  // Each inherited variable is copied unless the map names it, and then the named ones that have a
  // value are added, so {"HOME", nullopt} drops HOME and {"HOME", "/x"} replaces it; an entry
  // without '=' is compared as a whole.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!environment.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
  }
  for (const auto& [name, value] : environment) {
    if (value) entries.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  // envp points into the strings of entries, so entries must stay unchanged until posix_spawn has
  // returned.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of the child except the three that dup2 places on 0, 1 and
  // 2, since dup2 clears close-on-exec on the new descriptor.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::string program = path;
  char* argv[] = {program.data(), nullptr};
  const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  // The parent then closes its copies of the child's ends; otherwise the output pipes would never
  // report end-of-file, and the stdin pipe would never close for the child.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  outFd_ = out[0];
  errFd_ = err[0];
  // The parent's pipe ends are kept even when the spawn fails, so the destructor still closes
  // them.
  if (error != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(error);
  }
}

ChildProcess::~ChildProcess() {
  // pid_ is set back to -1 once the child has been reaped, so a reaped child's reused pid is never
  // killed here.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  for (int fd : {in_, outFd_, errFd_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool ChildProcess::readSome(std::chrono::steady_clock::time_point deadline) {
  std::vector<pollfd> fds;
  if (outFd_ >= 0) fds.push_back({outFd_, POLLIN, 0});
  if (errFd_ >= 0) fds.push_back({errFd_, POLLIN, 0});
  if (fds.empty()) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A deadline that has passed, a poll timeout or a poll error all return true without reading, so
  // the calling loops end on their own time check instead of treating the output as finished.
  if (left.count() <= 0) return true;
  if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) return true;
  for (const pollfd& p : fds) {
    if (p.revents == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
    // Each ready pipe is read at most once per call, 4096 bytes at a time; a hang-up reads 0 and
    // closes that pipe, while EINTR leaves it open for the next call.
    int& fd = p.fd == outFd_ ? outFd_ : errFd_;
    std::string& text = p.fd == outFd_ ? out_ : err_;
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fd);
      fd = -1;
    }
  }
  return outFd_ >= 0 || errFd_ >= 0;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The text is searched for in each stream on its own, so a match split across output and error
  // is not found.
  while (out_.find(text) == std::string::npos && err_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline || !readSome(deadline)) {
      // A last search catches text that arrived in the final read before the pipes ended.
      return out_.find(text) != std::string::npos || err_.find(text) != std::string::npos;
    }
  }
  return true;
}

void ChildProcess::sendSignal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

void ChildProcess::closeStandardInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool open = true;
  while (open && std::chrono::steady_clock::now() < deadline) open = readSome(deadline);
  if (open) return std::nullopt;  // still running: the destructor kills it
  // Both pipes have ended, which the program does only by exiting.
  int status = 0;
  // waitpid is retried when a signal interrupts it; a child killed by SIGKILL gives 128 + 9 = 137.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace corvana::testing
