/*
 * Checks FileLock both ways: two processes each increment a shared counter file 400 times under
 * the lock, and a lost update would leave less than 800; and acquiring a lock whose folder is
 * missing fails with an I/O error.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/appgroup/AppGroupError.h"
#include "platform/appgroup/FileLock.h"
#include "tests/platform/appgroup/ChildProcess.h"
#include "tests/platform/appgroup/TemporaryHome.h"
#include "tests/support/Matchers.h"

namespace platform::appgroup {
namespace {

using corvana::testing::ChildProcess;
using corvana::testing::HasError;
using corvana::testing::TemporaryHome;
using namespace std::chrono_literals;

TEST(FileLockTest, TwoProcessesIncrementingUnderTheLockLoseNoUpdate) {
  TemporaryHome home;
  const std::string lockPath = home.path() + "/counter.lock";
  const std::string counterPath = home.path() + "/counter";
  // Each process adds kTimes, so the total must be 2 * 400 = 800.
  constexpr int kTimes = 400;

  auto peer = ChildProcess::start(APPGROUP_PEER_PATH, {});
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(
      peer->send("increment " + lockPath + " " + counterPath + " " + std::to_string(kTimes)));
  for (int i = 0; i < kTimes; ++i) {
    // The lock object lives for this one iteration, covering both the read and the write.
    auto lock = FileLock::acquire(lockPath);
    ASSERT_TRUE(lock.has_value());
    long value = 0;
    // On the first pass the file may not exist yet, so the read fails and value stays 0.
    std::ifstream(counterPath) >> value;
    std::ofstream(counterPath, std::ios::trunc) << value + 1;
  }
  // Wait for the peer's own 400 increments to finish before reading the total.
  ASSERT_TRUE(peer->waitForLine("incremented", 60s));

  long total = 0;
  std::ifstream(counterPath) >> total;
  EXPECT_EQ(total, 2 * kTimes);
}

TEST(FileLockTest, FailsWhenTheLockFileCannotBeCreated) {
  TemporaryHome home;
  // Nothing creates the missing folder, so the lock file cannot be made.
  EXPECT_THAT(FileLock::acquire(home.path() + "/missing/folder.lock"),
              HasError(kAppGroupErrorDomain, kAppGroupIoError));
}

}  // namespace
}  // namespace platform::appgroup
