#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/Startup.h"
#include "platform/jsruntime/RuntimeProcess.h"

namespace corvana {
namespace {

using platform::jsruntime::RuntimeProcess;

// The launcher's hand-over: a runtime process it started, taken back by the program once checked.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = platform::jsruntime::spawnRuntimeProcess("node");
    ASSERT_TRUE(started.has_value());
    runtime_ = *started;
    ::fcntl(runtime_.channel, F_SETFD, 0);  // as the launcher leaves it across its exec
  }
  void TearDown() override {
    if (runtime_.pid > 0) platform::jsruntime::discardRuntimeProcess(runtime_);
  }

  RuntimeProcess runtime_;
};

TEST_F(StartupTest, TheProgramTakesTheRuntimeTheLauncherHandsOver) {
  auto taken = takeHandedOver(handOverArgument(runtime_));
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->channel, runtime_.channel);
  EXPECT_EQ(taken->pid, runtime_.pid);
  // Later children of the program must not hold the runtime's channel open.
  EXPECT_EQ(::fcntl(runtime_.channel, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST_F(StartupTest, AnythingButAChannelAndAChildIsNotTaken) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const std::string channel = std::to_string(runtime_.channel);
  const std::string pid = std::to_string(runtime_.pid);
  const std::string arguments[] = {
      "",
      "--verbose",
      "--corvana-runtime=",
      "--corvana-runtime=" + channel,
      "--corvana-runtime=" + channel + ",",
      "--corvana-runtime=x," + pid,
      "--corvana-runtime=" + channel + ",-" + pid,
      "--corvana-runtime=" + channel + "," + pid + "0000000000",
      "--corvana-runtime=" + channel + ",0",
      "--corvana-runtime=" + std::to_string(pipeFds[0]) + "," + pid,  // not a socket
      "--corvana-runtime=999," + pid,                                 // not open
      "--corvana-runtime=" + channel + ",1",                          // not a child
      "--corvana-runtime=" + channel + "," + std::to_string(::getpid()),
  };
  for (const std::string& argument : arguments) {
    SCOPED_TRACE(argument);
    EXPECT_FALSE(takeHandedOver(argument).has_value());
  }
  EXPECT_EQ(::fcntl(runtime_.channel, F_GETFD) & FD_CLOEXEC, 0);  // left as it was
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

}  // namespace
}  // namespace corvana
