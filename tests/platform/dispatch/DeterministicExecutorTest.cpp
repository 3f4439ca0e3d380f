/*
 * Checks the deterministic executor, which holds queued work until the test drives it and keeps a
 * virtual clock that only the executor's calls move. Constructing one makes it
 * Executor::current(), so queues, work items and groups created afterwards post into it, and
 * destroying it restores the previous executor and drops what is still pending. Each test posts
 * work, then calls runUntilIdle, advance, runUntil or runMainLoop, and checks the order, time and
 * count of what ran.
 */
#include "platform/dispatch/DeterministicExecutor.h"

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/WorkItem.h"

namespace platform::dispatch {
namespace {

// A new executor is built for each test, and its construction installs it as current, so every
// Queue used in a test body posts into this one.
class DeterministicExecutorTest : public testing::Test {
 protected:
  DeterministicExecutor executor_;
};

TEST_F(DeterministicExecutorTest, RunsNothingUntilAskedThenInOrderAcrossQueues) {
  std::vector<std::string> ran;
  Queue a("a"), b("b");
  a.async([&] { ran.push_back("a1"); });
  Queue::main().async([&] { ran.push_back("main"); });
  b.async([&] {
    ran.push_back("b1");
    a.async([&] { ran.push_back("a2"); });  // queued from inside work: runs after the rest
  });
  Queue::global().async([&] { ran.push_back("global"); });
  EXPECT_TRUE(ran.empty());
  // The four items run in the order they were posted, whatever their queue. a2 was posted while b1
  // ran, so it goes to the back, yet it still runs in this same call, because runUntilIdle keeps
  // going until nothing is left.
  executor_.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"a1", "main", "b1", "global", "a2"}));
}

TEST_F(DeterministicExecutorTest, TimeOutFiresAtItsDeadlineAndNotBefore) {
  bool timedOut = false;
  // The deadline is now() + 180. Advancing 179.9 leaves it 0.1 short, and the second advance lands
  // exactly on 180, so a deadline equal to the current time counts as due.
  Queue::main().asyncAfter(180, [&] { timedOut = true; });
  executor_.advance(179.9);
  EXPECT_FALSE(timedOut);
  EXPECT_DOUBLE_EQ(executor_.now(), 179.9);
  executor_.advance(0.1);
  EXPECT_TRUE(timedOut);
}

TEST_F(DeterministicExecutorTest, SmallStepsAddUpExactly) {
  bool fired = false;
  Queue::main().asyncAfter(0.8, [&] { fired = true; });
  executor_.advance(0.7);
  executor_.advance(0.1);  // 0.7 + 0.1 falls short of 0.8 in floating point
  // It still fires, so advancing in steps that add up to the delay must reach the deadline just as
  // one whole step would.
  EXPECT_TRUE(fired);
}

TEST_F(DeterministicExecutorTest, DelayedWorkRunsInDeadlineOrderWithWhatItQueues) {
  std::vector<std::string> ran;
  Queue a("a"), b("b");
  a.asyncAfter(3, [&] { ran.push_back("a@3"); });
  b.asyncAfter(1, [&] {
    ran.push_back("b@1");
    a.async([&] { ran.push_back("a@1 from b"); });
    b.asyncAfter(1, [&] { ran.push_back("b@2"); });
  });
  a.asyncAfter(1, [&] { ran.push_back("a@1"); });  // same deadline: order of scheduling
  // advance(10) visits each deadline in turn. At 1, b@1 runs before a@1 because it was scheduled
  // first, and the immediate item it queues lands behind a@1. b@2 fires at 2 and a@3 at 3, and the
  // clock still finishes at 10.
  executor_.advance(10);
  EXPECT_EQ(ran, (std::vector<std::string>{"b@1", "a@1", "a@1 from b", "b@2", "a@3"}));
  EXPECT_DOUBLE_EQ(executor_.now(), 10);
}

TEST_F(DeterministicExecutorTest, ClampsDelaysThatAreNegativeNaNOrHuge) {
  int ran = 0;
  Queue::main().asyncAfter(-5, [&] { ++ran; });
  Queue::main().asyncAfter(std::nan(""), [&] { ++ran; });
  Queue::main().asyncAfter(std::numeric_limits<double>::infinity(), [&] { ++ran; });
  Queue::main().asyncAfter(1e300, [&] { ++ran; });
  executor_.runUntilIdle();
  // Only the negative and NaN delays ran without the clock moving, so both clamp to zero. Infinity
  // and 1e300 become kMaxDelay and fire only once advance covers that whole span.
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(clampDelay(-1), 0);
  EXPECT_EQ(clampDelay(1e300), kMaxDelay);
  executor_.advance(kMaxDelay);
  EXPECT_EQ(ran, 4);
}

TEST_F(DeterministicExecutorTest, CancelledWorkItemNeverRuns) {
  int ran = 0;
  WorkItem timeout([&] { ++ran; });
  Queue::main().asyncAfter(30, timeout);
  executor_.advance(10);
  // cancel() returns true because the item has not started, so advancing past its 30-second
  // deadline skips it.
  EXPECT_TRUE(timeout.cancel());
  EXPECT_TRUE(timeout.isCancelled());
  executor_.advance(30);
  EXPECT_EQ(ran, 0);
}

TEST_F(DeterministicExecutorTest, CancelCannotStopWorkThatStarted) {
  bool cancelledInside = false;
  std::optional<WorkItem> item;
  // The item cancels itself while it runs, and cancel() returns false there because started work
  // cannot be stopped.
  item.emplace([&] { cancelledInside = !item->cancel(); });
  Queue::main().async(*item);
  Queue::main().async(*item);  // a second scheduling of the same item does not run it again
  executor_.runUntilIdle();
  EXPECT_TRUE(cancelledInside);
  // A freshly made item starts out not cancelled.
  EXPECT_FALSE(WorkItem([] {}).isCancelled());
}

TEST_F(DeterministicExecutorTest, SyncRunsAfterEarlierWorkOfThatQueueAndReturnsItsValue) {
  std::vector<std::string> ran;
  Queue controller("controller");
  controller.async([&] { ran.push_back("earlier"); });
  Queue::main().async([&] { ran.push_back("main"); });
  // sync runs its block before it returns, after the controller's earlier item. Main's item is not
  // run and waits for runUntilIdle. The block's return value becomes sync's result.
  int answer = controller.sync([&] {
    EXPECT_TRUE(controller.isCurrent());
    ran.push_back("sync");
    return 42;
  });
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(ran, (std::vector<std::string>{"earlier", "sync"}));
  executor_.runUntilIdle();
  EXPECT_EQ(ran.back(), "main");
}

TEST_F(DeterministicExecutorTest, KnowsTheCurrentQueueAndTheMainThread) {
  Queue serial("serial");
  EXPECT_TRUE(isMainThread());  // the test body stands for the main thread
  bool onSerial = false, mainOnSerial = true, mainOnMain = false;
  serial.async([&] {
    onSerial = serial.isCurrent();
    mainOnSerial = isMainThread();
    // A sync onto main from another queue runs its block as main, so isMainThread() is true inside
    // it.
    Queue::main().sync([&] { mainOnMain = isMainThread(); });
  });
  executor_.runUntilIdle();
  EXPECT_TRUE(onSerial);
  EXPECT_FALSE(mainOnSerial);
  EXPECT_TRUE(mainOnMain);
}

TEST_F(DeterministicExecutorTest, SyncOntoTheQueueItRunsOnAborts) {
  Queue serial("com.corvana.test.self");
  // EXPECT_DEATH runs the block in a child process and expects output that matches the queue's
  // label, so the abort must name the queue that would wait on itself.
  EXPECT_DEATH(
      {
        serial.async([&] { serial.sync([] {}); });
        executor_.runUntilIdle();
      },
      "com.corvana.test.self");
}

TEST_F(DeterministicExecutorTest, GroupNotifiesWhenTheLastLeaves) {
  Group group;
  int notified = 0;
  // Even for an empty group the notification is posted, not called inline, which is why
  // runUntilIdle is needed before counting it.
  group.notify(Queue::main(), [&] { ++notified; });  // empty group: at once
  executor_.runUntilIdle();
  EXPECT_EQ(notified, 1);
  group.enter();
  group.enter();
  group.notify(Queue::main(), [&] { ++notified; });
  Queue("worker").asyncAfter(2, [&] { group.leave(); });
  group.leave();
  executor_.advance(1);
  EXPECT_EQ(notified, 1);
  // The group empties only when the worker's delayed leave runs at t=2; at t=1 one member is still
  // inside.
  executor_.advance(1);
  EXPECT_EQ(notified, 2);
}

TEST_F(DeterministicExecutorTest, WorkFromAnotherThreadRunsOnTheTestThread) {
  std::thread::id ranOn;
  std::thread peer([&] { Queue::main().async([&] { ranOn = std::this_thread::get_id(); }); });
  // runUntil serves queued work on this thread until the predicate holds and then returns true. If
  // the real-time limit passes first it returns false, as the last check shows with a predicate
  // that never holds.
  EXPECT_TRUE(executor_.runUntil([&] { return ranOn != std::thread::id(); },
                                 std::chrono::seconds(10)));
  peer.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(executor_.runUntil([] { return false; }, std::chrono::milliseconds(1)));
}

TEST_F(DeterministicExecutorTest, MainLoopRunsOnVirtualTimeUntilStopped) {
  Queue::main().asyncAfter(90, [&] { executor_.stopMainLoop(3); });
  // When idle, runMainLoop jumps virtual time to the next deadline, so it reaches 90 without
  // waiting and returns the status passed to stopMainLoop.
  EXPECT_EQ(executor_.runMainLoop(), 3);
  EXPECT_DOUBLE_EQ(executor_.now(), 90);
  EXPECT_EQ(executor_.runMainLoop(), 0);  // nothing left that could stop it
}

TEST(DeterministicExecutorLifetimeTest, DropsWorkLeftQueuedAndRestoresThePreviousExecutor) {
  Executor& before = Executor::current();
  auto counter = std::make_shared<int>(0);
  {
    DeterministicExecutor executor;
    EXPECT_EQ(&Executor::current(), &executor);
    Queue::main().asyncAfter(5, [counter] { ++*counter; });
  }
  EXPECT_EQ(&Executor::current(), &before);
  // use_count back at 1 shows that the pending lambda, and the copy of the pointer it captured,
  // were destroyed along with the executor rather than run.
  EXPECT_EQ(counter.use_count(), 1);
  EXPECT_EQ(*counter, 0);
}

}  // namespace
}  // namespace platform::dispatch
