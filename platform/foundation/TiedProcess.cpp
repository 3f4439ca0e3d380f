#include "platform/foundation/TiedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace platform::foundation {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The path execve gets: looked up here, before the fork, since the child may only make calls
// that are safe after a fork of a process with threads.
std::expected<std::string, int> resolve(const std::string& executable) {
  if (executable.empty()) return std::unexpected(ENOENT);
  if (executable.find('/') != std::string::npos) return executable;
  const char* variable = std::getenv("PATH");
  std::string_view path = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = path.find(':');
    std::string candidate(path.substr(0, colon));
    if (candidate.empty()) candidate.push_back('.');
    candidate += '/';
    candidate.append(executable);
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::unexpected(ENOENT);
    path.remove_prefix(colon + 1);
  }
}

// Sends the child's errno to the parent through `report` and ends the child.
[[noreturn]] void reportFailure(int report) {
  const int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// Forks and runs the prepared child. Only async-signal-safe calls after the fork.
std::expected<pid_t, int> forkTied(const std::string& path, char* const* argv,
                                   const TiedProcessOptions& options) {
  // Sources are moved above every target before any is placed, so that none is its own target
  // (dup2 onto itself would keep close-on-exec, and the child would start without it) and none is
  // replaced by an earlier placement. Sized here: the child may not allocate.
  int above = 0;
  for (const auto& [from, to] : options.descriptors) above = std::max(above, to + 1);
  std::vector<int> moved(options.descriptors.size());
  // The child reports a failed execve through this pipe; a successful one closes it empty.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  const pid_t parent = ::getpid();
  char* const* environment = environ;
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(error);
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the line above: the child then belongs to another process
    // already and would never get the signal.
    if (::getppid() != parent) ::_exit(127);
    // The report's end may sit on a target too, where its placement would close it and leave a
    // failed execve unreported.
    const int reportFd = ::fcntl(report[1], F_DUPFD_CLOEXEC, above);
    if (reportFd < 0) reportFailure(report[1]);
    for (std::size_t i = 0; i < moved.size(); ++i) {
      moved[i] = ::fcntl(options.descriptors[i].first, F_DUPFD_CLOEXEC, above);
      if (moved[i] < 0) reportFailure(reportFd);
    }
    // Each copy is above its target, so dup2 always makes a new descriptor, without close-on-exec.
    for (std::size_t i = 0; i < moved.size(); ++i) {
      if (::dup2(moved[i], options.descriptors[i].second) < 0) reportFailure(reportFd);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : options.defaultSignals) ::sigaction(signal, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), argv, environment);
    reportFailure(reportFd);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error);
  }
  return pid;
}

// The thread that starts tied children for callers other than the main thread. Started on first
// use and never ended, so that no child is killed because the thread that started it ended.
class Spawner {
 public:
  static Spawner& instance() {
    static auto* spawner =
        new Spawner();  // never destroyed: the thread runs until the process ends
    return *spawner;
  }

  std::expected<pid_t, int> run(std::function<std::expected<pid_t, int>()> job) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    busy_ = true;
    job_ = std::move(job);
    changed_.notify_all();
    changed_.wait(lock, [this] { return result_.has_value(); });
    std::expected<pid_t, int> result = *std::exchange(result_, std::nullopt);
    busy_ = false;
    changed_.notify_all();
    return result;
  }

 private:
  Spawner() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return job_ != nullptr; });
      auto job = std::exchange(job_, nullptr);
      lock.unlock();
      auto result = job();
      lock.lock();
      result_ = result;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;                                // guarded by mutex_: a caller's job is in
  std::function<std::expected<pid_t, int>()> job_;   // guarded by mutex_
  std::optional<std::expected<pid_t, int>> result_;  // guarded by mutex_
};

}  // namespace

std::expected<pid_t, int> spawnTiedProcess(const TiedProcessOptions& options) {
  auto path = resolve(options.executable);
  if (!path) return std::unexpected(path.error());
  std::vector<std::string> arguments = options.arguments;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  auto fork = [&] { return forkTied(*path, argv.data(), options); };
  if (::syscall(SYS_gettid) == ::getpid()) return fork();
  return Spawner::instance().run(fork);
}

}  // namespace platform::foundation
