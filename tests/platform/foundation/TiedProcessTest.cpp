#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/TiedProcess.h"

namespace platform::foundation {
namespace {

bool readByte(int fd, char& byte) {
  ssize_t got;
  do {
    got = ::read(fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  return got == 1;
}

// Whether process `pid` (not necessarily a child) ends within `timeout`.
bool endsWithin(pid_t pid, std::chrono::milliseconds timeout) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH;
  pollfd ready{pidfd, POLLIN, 0};
  const int polled = ::poll(&ready, 1, static_cast<int>(timeout.count()));
  ::close(pidfd);
  return polled == 1;
}

// Runs `body` in a process of its own, which may close or replace any of its descriptors, and
// returns the status `body` gave, or -1 when the process has not ended within `timeout` (it is
// then killed) or did not end by returning.
int statusInOwnProcess(const std::function<int()>& body, std::chrono::milliseconds timeout) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) ::_exit(body());
  if (!endsWithin(pid, timeout)) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes a socket pair and puts one end on descriptor `at`, close-on-exec like every descriptor
// the app opens, as when the pair was made while `at` was free. Returns the other end, placed
// clear of the low descriptors, or -1.
int channelOn(int at) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  const int kept = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 64);
  ::close(fds[0]);  // first: it may sit on `at`
  if (fds[1] != at) {
    if (::dup3(fds[1], at, O_CLOEXEC) != at) return -1;
    ::close(fds[1]);
  }
  return kept;
}

// What a child started with its channels on given descriptors did, in a process of its own.
enum Outcome { kEchoed, kNoChannel, kNotStarted, kNoEcho, kWrongEcho };

std::string describe(int outcome) {
  switch (outcome) {
    case kEchoed:
      return "echoed";
    case kNoChannel:
      return "could not place the channels";
    case kNotStarted:
      return "child not started";
    case kNoEcho:
      return "no echo: the channel closed, or nothing came within 10 s";
    case kWrongEcho:
      return "wrong echo";
    default:
      return "helper process failed or hung";
  }
}

// The kernel ties a child to the thread that started it. Started from a thread that then ends,
// the child must live on, and it must die with its process.
TEST(TiedProcessTest, ChildOutlivesTheThreadThatAskedAndDiesWithItsProcess) {
  int input[2], output[2], report[2], hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  ASSERT_EQ(::pipe(report), 0);
  // The parent of the tied child: a process of its own, so that the test can kill it.
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    pid_t child = -1;
    pid_t askingThread = 0;
    std::thread asking([&] {
      askingThread = static_cast<pid_t>(::syscall(SYS_gettid));
      TiedProcessOptions options;
      options.executable = "cat";
      options.arguments = {"cat"};
      options.descriptors = {{input[0], STDIN_FILENO}, {output[1], STDOUT_FILENO}};
      child = spawnTiedProcess(options).value_or(-1);
    });
    asking.join();
    // Only the child keeps the ends it uses, so that its death ends the test's reads.
    for (int fd : {input[0], input[1], output[0], output[1], report[0]}) ::close(fd);
    // The thread is fully gone (and any signal its end sends already sent) once its task is.
    const std::string task = "/proc/self/task/" + std::to_string(askingThread);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline) {
    }
    (void)!::write(report[1], &child, sizeof child);
    char byte;
    ::close(hold[1]);
    readByte(hold[0], byte);  // never written: waits for the kill
    ::_exit(0);
  }
  ::close(input[0]);
  ::close(output[1]);
  ::close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ASSERT_GT(child, 0);

  // An echo shows the child runs: a killed one could not answer (and its input has no reader).
  const sighandler_t previous = ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(::write(input[1], "x", 1), 1);
  ::signal(SIGPIPE, previous);
  char echoed = 0;
  EXPECT_TRUE(readByte(output[0], echoed));
  EXPECT_EQ(echoed, 'x');

  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  EXPECT_TRUE(endsWithin(child, std::chrono::seconds(10)));
  if (!endsWithin(child, std::chrono::milliseconds(0))) ::kill(child, SIGKILL);
  ::close(input[1]);
  ::close(output[0]);
  ::close(report[0]);
  ::close(hold[0]);
  ::close(hold[1]);
}

TEST(TiedProcessTest, AnExecutableThatIsNotThereIsReported) {
  TiedProcessOptions options;
  options.executable = "/nonexistent/corvana-program";
  options.arguments = {"corvana-program"};
  auto spawned = spawnTiedProcess(options);
  ASSERT_FALSE(spawned.has_value());
  EXPECT_EQ(spawned.error(), ENOENT);

  options.executable = "corvana-program-on-no-path";
  spawned = spawnTiedProcess(options);
  ASSERT_FALSE(spawned.has_value());
  EXPECT_EQ(spawned.error(), ENOENT);
}

// The channel a child gets may already sit on a descriptor it goes to, which dup2 onto itself
// would leave close-on-exec, or on another mapping's target, which an earlier dup2 would replace:
// as when the app started with its standard descriptors closed, so that its socket pair took them.
TEST(TiedProcessTest, ChildGetsItsChannelsWhereverTheyAlreadySit) {
  struct Case {
    std::string_view name;
    std::vector<std::string> command;
    int inputAt, outputAt;  // the same: one socket both ways
    std::vector<std::pair<int, int>> descriptors;
  };
  const Case cases[] = {
      {"one socket on 1, to 0 and 1", {"cat"}, 1, 1, {{1, 0}, {1, 1}}},
      {"one socket on 0, to 0 and 1", {"cat"}, 0, 0, {{0, 0}, {0, 1}}},
      {"socket on 3, to 3", {"sh", "-c", "exec cat <&3 >&3"}, 3, 3, {{3, 3}}},
      {"input on 1 and output on 0, swapped", {"cat"}, 1, 0, {{1, 0}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int outcome = statusInOwnProcess(
        [&c] {
          const int input = channelOn(c.inputAt);
          const int output = c.outputAt == c.inputAt ? input : channelOn(c.outputAt);
          if (input < 0 || output < 0) return kNoChannel;
          TiedProcessOptions options;
          options.executable = c.command[0];
          options.arguments = c.command;
          options.descriptors = c.descriptors;
          // The child dies with this process, however this ends.
          if (!spawnTiedProcess(options)) return kNotStarted;
          // Only the child keeps its ends, so that one it lacks ends the read below at once.
          ::close(c.inputAt);
          ::close(c.outputAt);
          if (::send(input, "x", 1, MSG_NOSIGNAL) != 1) return kNoEcho;
          pollfd ready{output, POLLIN, 0};
          char echoed = 0;
          if (::poll(&ready, 1, 10'000) != 1 || !readByte(output, echoed)) return kNoEcho;
          return echoed == 'x' ? kEchoed : kWrongEcho;
        },
        std::chrono::seconds(20));
    EXPECT_EQ(describe(outcome), "echoed");
  }
}

// With the standard descriptors free when the child is started, the pipe that reports a failed
// execve takes them, and is itself on the targets of the child's channel.
TEST(TiedProcessTest, AFailedStartIsReportedWhenItsReportTakesATarget) {
  const int outcome = statusInOwnProcess(
      [] {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 1;
        const int channel = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 64);
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        TiedProcessOptions options;
        options.executable = "/nonexistent/corvana-program";
        options.arguments = {"corvana-program"};
        options.descriptors = {{channel, STDIN_FILENO}, {channel, STDOUT_FILENO}};
        auto spawned = spawnTiedProcess(options);
        if (spawned) return 2;
        return spawned.error() == ENOENT ? 0 : 3;
      },
      std::chrono::seconds(20));
  EXPECT_EQ(outcome, 0) << "1: no socket pair, 2: reported as started, 3: another error";
}

}  // namespace
}  // namespace platform::foundation
