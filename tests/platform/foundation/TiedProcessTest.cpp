#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace platform::foundation
