/*
 * Checks that a post under a name reaches each live observer of that name exactly once, on the
 * observer's own queue, both within this process and across a second one. Observers are made
 * through Counter, and each post's delivery is seen either by running a DeterministicExecutor on
 * the test thread or, in the removal tests, by waiting on promises fulfilled from real queue
 * threads. Most tests post a "fence" name after the posts they check and wait until it arrives;
 * the tests take its arrival to mean the posts before it were handled too, so every count read
 * after it is final. Each observer leaves one socket file under CORVANA_HOME, which
 * socketFileCount counts. The cross-process tests drive a peer program with one-line commands and
 * wait for its one-line answers.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "platform/appgroup/DarwinNotificationCenter.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/Queue.h"
#include "tests/platform/appgroup/ChildProcess.h"
#include "tests/platform/appgroup/TemporaryHome.h"
#include "tests/support/Matchers.h"

namespace platform::appgroup {
namespace {

using corvana::testing::ChildProcess;
using corvana::testing::IsOk;
using corvana::testing::TemporaryHome;
using dispatch::DeterministicExecutor;
using dispatch::Queue;
using namespace std::chrono_literals;

// Upper bound for every wait below; passing it fails only that wait.
constexpr auto kDeadline = 10s;

// Counts deliveries per name; every callback runs on the test thread (deterministic executor).
struct Counter {
  // operator[] makes a zero entry for a name it has not seen, so reading an unseen count gives 0
  // and also adds a key to the map.
  std::map<std::string, int> counts;

  // The callback captures `this`, so each test declares its Counter before the observers it makes;
  // those observers are then destroyed first.
  DarwinNotificationObserver observe(const std::string& name, const Queue& queue) {
    auto observer =
        DarwinNotificationCenter::addObserver(name, queue, [this, name] { ++counts[name]; });
    EXPECT_THAT(observer, IsOk());
    // On failure the test is marked failed but goes on with an empty observer, so a later
    // isActive() or count check is what stops it.
    return observer ? std::move(*observer) : DarwinNotificationObserver();
  }
};

// Counts entries in the notification folder whose names start with 'n', so "." and ".." never
// count; a folder that does not exist counts as 0.
int socketFileCount(const std::string& home) {
  int count = 0;
  DIR* listing = ::opendir((home + "/run/notifications").c_str());
  if (listing == nullptr) return 0;
  while (dirent* entry = ::readdir(listing)) count += entry->d_name[0] == 'n';
  ::closedir(listing);
  return count;
}

// The members are destroyed in reverse order, so the executor outlives the queue and the temporary
// home.
class DarwinNotificationCenterTest : public testing::Test {
 protected:
  DeterministicExecutor executor_;
  TemporaryHome home_;
  Queue queue_{"com.corvana.test.notifications"};
};

TEST_F(DarwinNotificationCenterTest, EachObserverOfTheNameGetsEachPostOnceOnItsQueue) {
  Counter first;
  Counter second;
  auto a1 = first.observe("com.corvana.test.a", queue_);
  auto a2 = second.observe("com.corvana.test.a", Queue::main());
  auto other = first.observe("com.corvana.test.other", queue_);
  auto fence = first.observe("com.corvana.test.fence", queue_);

  DarwinNotificationCenter::post("com.corvana.test.a");
  DarwinNotificationCenter::post("com.corvana.test.fence");
  // `second` observes only "a", so its map gets its first key only when that delivery runs; size()
  // == 1 means it has arrived.
  ASSERT_TRUE(executor_.runUntil(
      [&] { return first.counts["com.corvana.test.fence"] == 1 && second.counts.size() == 1; },
      kDeadline));
  // A second fence: a duplicate of the first post would have arrived before it.
  DarwinNotificationCenter::post("com.corvana.test.fence");
  ASSERT_TRUE(
      executor_.runUntil([&] { return first.counts["com.corvana.test.fence"] == 2; }, kDeadline));

  // Exactly 1 after two fences shows the "a" post was delivered once to this observer and never
  // again.
  EXPECT_EQ(first.counts["com.corvana.test.a"], 1);
  EXPECT_EQ(second.counts["com.corvana.test.a"], 1);
  // A post of "a" must not reach an observer of another name on the same queue.
  EXPECT_EQ(first.counts["com.corvana.test.other"], 0);
}

TEST_F(DarwinNotificationCenterTest, CallbackNeverRunsInsideAddOrPost) {
  Counter counter;
  auto observer = counter.observe("com.corvana.test.a", queue_);
  DarwinNotificationCenter::post("com.corvana.test.a");
  // The executor has not run yet, so a callback run directly inside post() would already show as 1
  // here.
  EXPECT_EQ(counter.counts["com.corvana.test.a"], 0);
  ASSERT_TRUE(
      executor_.runUntil([&] { return counter.counts["com.corvana.test.a"] == 1; }, kDeadline));
}

TEST_F(DarwinNotificationCenterTest, PostsMadeBeforeAnObserverExistedAreNotReplayed) {
  DarwinNotificationCenter::post("com.corvana.test.a");  // nobody yet
  Counter counter;
  auto early = counter.observe("com.corvana.test.fence", queue_);
  DarwinNotificationCenter::post("com.corvana.test.a");  // only the fence observer exists
  auto late = counter.observe("com.corvana.test.a", queue_);
  DarwinNotificationCenter::post("com.corvana.test.fence");
  ASSERT_TRUE(
      executor_.runUntil([&] { return counter.counts["com.corvana.test.fence"] == 1; }, kDeadline));
  // The fence shows both earlier posts of "a" were handled; 0 means neither was kept and replayed
  // to the observer added after them.
  EXPECT_EQ(counter.counts["com.corvana.test.a"], 0);
}

TEST_F(DarwinNotificationCenterTest, ARemovedObserverGetsNothingAndLeavesNoSocket) {
  Counter counter;
  auto removed = counter.observe("com.corvana.test.a", queue_);
  auto fence = counter.observe("com.corvana.test.fence", queue_);
  // One socket file for each live observer: two here.
  EXPECT_EQ(socketFileCount(home_.path()), 2);
  removed.remove();
  EXPECT_FALSE(removed.isActive());
  // remove() deletes that observer's socket file at once, not when the object is destroyed.
  EXPECT_EQ(socketFileCount(home_.path()), 1);

  DarwinNotificationCenter::post("com.corvana.test.a");
  DarwinNotificationCenter::post("com.corvana.test.fence");
  ASSERT_TRUE(
      executor_.runUntil([&] { return counter.counts["com.corvana.test.fence"] == 1; }, kDeadline));
  // The post reached no one for "a", even though the removed observer object is still in scope.
  EXPECT_EQ(counter.counts["com.corvana.test.a"], 0);
}

TEST_F(DarwinNotificationCenterTest, ACallbackMayRemoveItsOwnObserver) {
  int calls = 0;
  // Declared before the callback that captures it by reference, and assigned its value before any
  // delivery can run, because the executor runs nothing until runUntil.
  DarwinNotificationObserver observer;
  auto added = DarwinNotificationCenter::addObserver("com.corvana.test.a", queue_, [&] {
    ++calls;
    observer.remove();
  });
  ASSERT_THAT(added, IsOk());
  observer = std::move(*added);
  Counter fence;
  auto fenceObserver = fence.observe("com.corvana.test.fence", queue_);

  DarwinNotificationCenter::post("com.corvana.test.a");
  // The first delivery runs the callback, which removes its own observer while running.
  ASSERT_TRUE(executor_.runUntil([&] { return calls == 1; }, kDeadline));
  DarwinNotificationCenter::post("com.corvana.test.a");
  DarwinNotificationCenter::post("com.corvana.test.fence");
  ASSERT_TRUE(
      executor_.runUntil([&] { return fence.counts["com.corvana.test.fence"] == 1; }, kDeadline));
  // The fence shows the second post of "a" was handled, and the count of 1 shows the removed
  // observer did not get it.
  EXPECT_EQ(calls, 1);
}

TEST(DarwinNotificationCenterPathTest, WorksInAHomeTooLongForASocketPath) {
  DeterministicExecutor executor;
  // Pads the home path to at least 200 bytes, which is longer than the path field of a Unix-domain
  // socket address can hold.
  TemporaryHome home(200);
  Counter counter;
  auto observer = counter.observe("com.corvana.test.a", Queue::main());
  ASSERT_TRUE(observer.isActive());
  DarwinNotificationCenter::post("com.corvana.test.a");
  EXPECT_TRUE(
      executor.runUntil([&] { return counter.counts["com.corvana.test.a"] == 1; }, kDeadline));
}

// These run on real threads (no deterministic executor), where a delivery can be queued or
// running while the observer is removed.
class DarwinNotificationRemovalTest : public testing::Test {
 protected:
  // With no DeterministicExecutor, each queue runs its work on its own thread.
  TemporaryHome home_;
};

TEST_F(DarwinNotificationRemovalTest, ADeliveryQueuedBeforeRemovalDoesNotRun) {
  Queue blocked("com.corvana.test.blocked");
  std::promise<void> gate;
  // The first job blocks this serial queue until the gate opens or the deadline passes, so any
  // delivery queued later waits behind it; the shared_future is copyable where a std::future is
  // not.
  blocked.async([opened = gate.get_future().share()] { opened.wait_for(kDeadline); });

  std::atomic<int> calls{0};
  auto observer =
      DarwinNotificationCenter::addObserver("com.corvana.test.a", blocked, [&] { ++calls; });
  ASSERT_THAT(observer, IsOk());
  std::promise<void> fenced;
  auto fence = DarwinNotificationCenter::addObserver(
      "com.corvana.test.fence", Queue("com.corvana.test.fence"), [&] { fenced.set_value(); });
  ASSERT_THAT(fence, IsOk());

  DarwinNotificationCenter::post("com.corvana.test.a");
  DarwinNotificationCenter::post("com.corvana.test.fence");
  // Since "a" was posted first, the fence's arrival is taken to mean the delivery of "a" is
  // already waiting on the blocked queue.
  ASSERT_EQ(fenced.get_future().wait_for(kDeadline), std::future_status::ready);
  observer->remove();  // the delivery of "a" is now waiting behind the gate
  gate.set_value();

  std::promise<void> drained;
  // Queued after the delivery of "a", so once this job has run, that delivery has either run or
  // been dropped.
  blocked.async([&] { drained.set_value(); });
  ASSERT_EQ(drained.get_future().wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(calls.load(), 0);
  // Removed before `fenced` goes out of scope, since its callback refers to that promise.
  fence->remove();
}

TEST_F(DarwinNotificationRemovalTest, RemoveWaitsForARunningCallbackToReturn) {
  std::promise<void> started;
  std::promise<void> gate;
  std::atomic<bool> finished{false};
  auto observer = DarwinNotificationCenter::addObserver("com.corvana.test.a",
                                                        Queue("com.corvana.test.callback"),
                                                        [&, opened = gate.get_future().share()] {
                                                          started.set_value();
                                                          // Keeps the callback running until the gate opens,
                                                          // so remove() can be called while it is still inside
                                                          // it.
                                                          opened.wait_for(kDeadline);
                                                          finished = true;
                                                        });
  ASSERT_THAT(observer, IsOk());
  DarwinNotificationCenter::post("com.corvana.test.a");
  // From here on the callback is known to be running on its queue's thread.
  ASSERT_EQ(started.get_future().wait_for(kDeadline), std::future_status::ready);

  std::atomic<bool> finishedWhenRemoved{false};
  std::thread remover([&] {
    observer->remove();
    // Records whether the callback had finished at the moment remove() returned.
    finishedWhenRemoved = finished.load();
  });
  // Opened only after the remover thread has started, so remove() has to wait for the callback to
  // return.
  gate.set_value();
  remover.join();
  // true means remove() did not return while the callback was still running.
  EXPECT_TRUE(finishedWhenRemoved.load());
}

// A second process, talked to through ChildProcess.
class DarwinNotificationCrossProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    // Runs after the members are built, so the peer inherits home_'s CORVANA_HOME and uses the
    // same notification folder.
    peer_ = ChildProcess::start(APPGROUP_PEER_PATH, {});
    ASSERT_NE(peer_, nullptr);
  }
  // Sends `command` and waits for the peer's `answer`.
  void ask(const std::string& command, const std::string& answer) {
    ASSERT_TRUE(peer_->send(command));
    // Lines the peer writes before `answer` are collected in skipped() rather than compared.
    ASSERT_TRUE(peer_->waitForLine(answer, kDeadline)) << "no \"" << answer << "\"";
  }

  DeterministicExecutor executor_;
  TemporaryHome home_;
  // Declared last so it is destroyed first, killing and reaping the peer before the home folder is
  // removed and the environment restored.
  std::unique_ptr<ChildProcess> peer_;
};

TEST_F(DarwinNotificationCrossProcessTest, PostFromAnotherProcessArrivesExactlyOnce) {
  Counter counter;
  auto observer = counter.observe("com.corvana.test.a", Queue::main());
  auto fence = counter.observe("com.corvana.test.fence", Queue::main());
  // Waits for the peer's answer, so the post has been made by the time the next command is sent.
  ask("post com.corvana.test.a", "posted com.corvana.test.a");
  ask("post com.corvana.test.fence", "posted com.corvana.test.fence");
  ASSERT_TRUE(
      executor_.runUntil([&] { return counter.counts["com.corvana.test.fence"] == 1; }, kDeadline));
  // A second fence, so a duplicate of the peer's first post of "a" would be counted before it
  // arrives.
  ask("post com.corvana.test.fence", "posted com.corvana.test.fence");
  ASSERT_TRUE(
      executor_.runUntil([&] { return counter.counts["com.corvana.test.fence"] == 2; }, kDeadline));
  EXPECT_EQ(counter.counts["com.corvana.test.a"], 1);
}

TEST_F(DarwinNotificationCrossProcessTest, ObserverInAnotherProcessGetsOnePostAndNoneAfterRemoval) {
  ask("observe com.corvana.test.a", "observing com.corvana.test.a");
  ask("observe com.corvana.test.fence", "observing com.corvana.test.fence");

  DarwinNotificationCenter::post("com.corvana.test.a");
  // The peer writes a "got" line for each delivery it receives.
  ASSERT_TRUE(peer_->waitForLine("got com.corvana.test.a", kDeadline));
  DarwinNotificationCenter::post("com.corvana.test.fence");
  ASSERT_TRUE(peer_->waitForLine("got com.corvana.test.fence", kDeadline));

  ask("remove com.corvana.test.a", "removed com.corvana.test.a");
  DarwinNotificationCenter::post("com.corvana.test.a");
  DarwinNotificationCenter::post("com.corvana.test.fence");
  // This fence comes after the last post of "a", so a delivery of "a" to the removed observer
  // would have been printed before it.
  ASSERT_TRUE(peer_->waitForLine("got com.corvana.test.fence", kDeadline));
  // The peer's own count of "a" deliveries is still 1 after removal.
  ask("count com.corvana.test.a", "count com.corvana.test.a 1");
  // skipped() holds every line the waits passed over; the first "got" line of "a" was taken as a
  // match and is not in it, so any copy found here is an extra delivery.
  for (const auto& line : peer_->skipped()) EXPECT_NE(line, "got com.corvana.test.a");
}

TEST_F(DarwinNotificationCrossProcessTest, APostSkipsAndForgetsTheObserverOfAKilledProcess) {
  ask("observe com.corvana.test.a", "observing com.corvana.test.a");
  // The peer's single observer is the only socket file.
  ASSERT_EQ(socketFileCount(home_.path()), 1);
  // SIGKILL gives the peer no chance to remove its socket file.
  peer_->kill();

  Counter counter;
  auto observer = counter.observe("com.corvana.test.a", Queue::main());
  DarwinNotificationCenter::post("com.corvana.test.a");
  ASSERT_TRUE(
      executor_.runUntil([&] { return counter.counts["com.corvana.test.a"] == 1; }, kDeadline));
  // Counts: the killed peer's file (1), plus this observer's (2), minus the dead file the post
  // drops (1).
  EXPECT_EQ(socketFileCount(home_.path()), 1);  // only this process's observer is left
}

}  // namespace
}  // namespace platform::appgroup
