/*
 * Exercises the threaded executor, where queues run on worker threads and runMainLoop serves the
 * main queue on the test thread until some item stops it with a status. Each test installs the
 * executor as current, posts work, and runs the loop through runMainLoopFor, whose watchdog turns
 * a hang into a failed assertion instead of a blocked test run. The tests cover serial ordering
 * beside concurrent work, delays measured with executor.now(), a stop consumed once, sync ordering
 * across threads, and nested syncs that each hold a worker.
 */
#include "platform/dispatch/ThreadedExecutor.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/WorkItem.h"

namespace platform::dispatch {
namespace {

// Waits, with a deadline that fails the test, for the main loop to be stopped.
int runMainLoopFor(ThreadedExecutor& executor, std::chrono::seconds limit) {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // If the loop has not ended within the limit, the watchdog stops it with -1, a status no test
    // expects, so the caller's assertion fails.
    if (!cv.wait_for(lock, limit, [&] { return finished; })) executor.stopMainLoop(-1);
  });
  int status = executor.runMainLoop();
  {
    // finished is set under the mutex before notifying, so the watchdog cannot check the
    // predicate, miss the change and then sleep out the full limit.
    std::lock_guard lock(mutex);
    finished = true;
  }
  cv.notify_one();
  watchdog.join();
  return status;
}

TEST(ThreadedExecutorTest, SerialQueueRunsItsWorkInOrderWhileOthersRunAlongside) {
  ThreadedExecutor executor(/*installAsCurrent=*/true);
  Queue serial("serial");
  std::vector<int> order;  // touched only on `serial`, so tsan proves the serial guarantee
  std::atomic<int> globalRuns{0};
  constexpr int kCount = 500;
  Group group;
  for (int i = 0; i < kCount; ++i) {
    group.enter();
    serial.async([&, i] {
      order.push_back(i);
      group.leave();
    });
    group.enter();
    Queue::global().async([&] {
      ++globalRuns;
      group.leave();
    });
  }
  // The group empties only after all 1000 enters are matched, which means every serial and global
  // item has run; only then is the loop stopped with 7.
  group.notify(Queue::main(), [&] { executor.stopMainLoop(7); });
  ASSERT_EQ(runMainLoopFor(executor, std::chrono::seconds(30)), 7);
  EXPECT_EQ(globalRuns.load(), kCount);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(order[i], i);
}

TEST(ThreadedExecutorTest, DelayedWorkWaitsOnTheMonotonicClockAndCanBeCancelled) {
  ThreadedExecutor executor(/*installAsCurrent=*/true);
  std::atomic<bool> cancelledRan{false};
  WorkItem cancelled([&] { cancelledRan = true; });
  Queue::main().asyncAfter(0.01, cancelled);
  EXPECT_TRUE(cancelled.cancel());
  Seconds start = executor.now();
  Seconds firedAt = 0;
  Queue("timer").asyncAfter(0.05, [&] {
    firedAt = executor.now();
    Queue::main().async([&] { executor.stopMainLoop(0); });
  });
  ASSERT_EQ(runMainLoopFor(executor, std::chrono::seconds(30)), 0);
  // Only a lower bound is checked, because real scheduling can add delay but must never fire
  // early.
  EXPECT_GE(firedAt - start, 0.05);
  EXPECT_FALSE(cancelledRan);
}

TEST(ThreadedExecutorTest, StopBeforeTheMainLoopRunsEndsItAtOnceAndOnlyOnce) {
  ThreadedExecutor executor(/*installAsCurrent=*/true);
  // The stop comes from another thread and is finished before runMainLoop starts, so the loop must
  // remember it and return 3 at once.
  std::thread early([&] { executor.stopMainLoop(3); });
  early.join();
  EXPECT_EQ(runMainLoopFor(executor, std::chrono::seconds(30)), 3);

  // The stop was consumed: the next run serves the main queue until it is stopped again.
  bool ran = false;
  Queue::main().async([&] {
    ran = true;
    executor.stopMainLoop(0);
  });
  EXPECT_EQ(runMainLoopFor(executor, std::chrono::seconds(30)), 0);
  EXPECT_TRUE(ran);
}

TEST(ThreadedExecutorTest, SyncFromManyThreadsSeesEachOthersWrites) {
  ThreadedExecutor executor(/*installAsCurrent=*/true);
  Queue access("com.corvana.test.access");
  int guarded = 0;  // only touched inside access.sync
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) access.sync([&] { ++guarded; });
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads × 200 increments gives 1600. Reading through sync as well orders the read after
  // every write.
  EXPECT_EQ(access.sync([&] { return guarded; }), 1600);
}

TEST(ThreadedExecutorTest, BlockedWorkersDoNotStarveOtherQueues) {
  ThreadedExecutor executor(/*installAsCurrent=*/true);
  // Each outer queue blocks in a sync on the next; only fresh workers can finish the chain.
  std::vector<Queue> queues;
  for (int i = 0; i < 20; ++i) queues.emplace_back("chain." + std::to_string(i));
  std::function<int(int)> descend = [&](int i) -> int {
    if (i == static_cast<int>(queues.size())) return 0;
    // At the deepest point the global item and all 20 chain blocks are blocked together, so the
    // pool must keep adding workers. Each level adds 1, giving a depth of 20.
    return queues[i].sync([&] { return 1 + descend(i + 1); });
  };
  int depth = -1;
  Queue::global().async([&] {
    depth = descend(0);
    Queue::main().async([&] { executor.stopMainLoop(0); });
  });
  ASSERT_EQ(runMainLoopFor(executor, std::chrono::seconds(30)), 0);
  EXPECT_EQ(depth, 20);
}

}  // namespace
}  // namespace platform::dispatch
