/*
 * Tests MatterProgressEmitter's delivery rules. Ordinary progress steps are queued onto the main
 * queue and reach the sink later. An error event first flushes the queued steps and then reaches
 * the sink before emitProgress returns, on the main thread, even when it is emitted from another
 * queue or thread. Further tests cover the log lines for an error event, including how long texts
 * are cut, and what happens to events once the sink or the emitter is gone. The last test repeats
 * the ordering check with real threads and a running main loop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commissioning/MatterProgressEmitter.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/log/testing/CaptureSink.h"
#include "tests/commissioning/LogLines.h"

namespace corvana {
namespace {

using platform::dispatch::DeterministicExecutor;
using platform::dispatch::Queue;
using platform::dispatch::ThreadedExecutor;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands for the "MatterCommissioner" module: records each event's message, and whether it came
// on the main queue.
class RecordingSink : public ProgressEventSink {
 public:
  // Records messages under a mutex because the threaded test delivers from one thread while
  // another thread reads.
  void sendProgressEvent(const CommissioningProgress& progress) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(progress.message);
    // allOnMain_ starts true and can only turn false, so one delivery off the main thread is
    // enough to fail the check.
    allOnMain_ = allOnMain_ && platform::dispatch::isMainThread();
  }
  std::vector<std::string> messages() const {
    // Returns a copy, so callers get a snapshot and do not hold the lock while they inspect it.
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool allOnMain() const {
    std::lock_guard lock(mutex_);
    return allOnMain_;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  bool allOnMain_ = true;
};

// Extras shared by the error events. Their values show up only in the log lines.
const ProgressExtras kErrorExtras{.code = "BLE_TIMEOUT", .retriable = true};

TEST(MatterProgressEmitterTest, QueuesStepsAndSendsAnErrorAfterThemBeforeReturning) {
  DeterministicExecutor executor;
  auto sink = std::make_shared<RecordingSink>();
  auto emitter = MatterProgressEmitter::create(sink);

  emitter->emitProgress(CommissioningStage::parsingQr, "parsing", 5);
  emitter->emitProgress(CommissioningStage::bleConnecting, "connecting", 30);
  EXPECT_THAT(sink->messages(), IsEmpty()) << "steps go out through the main queue";

  // The error event flushes the two queued steps before it is delivered itself, so all three
  // messages are there in order even though the executor has not run yet.
  emitter->emitProgress(CommissioningStage::error, "failed", 0, kErrorExtras);
  EXPECT_THAT(sink->messages(), ElementsAre("parsing", "connecting", "failed"));

  // Running the queued work afterwards adds nothing, so the flushed steps are not delivered a
  // second time.
  executor.runUntilIdle();
  EXPECT_THAT(sink->messages(), ElementsAre("parsing", "connecting", "failed"));
  EXPECT_TRUE(sink->allOnMain());
}

TEST(MatterProgressEmitterTest, ErrorFromAnotherQueueWaitsForTheMainQueue) {
  DeterministicExecutor executor;
  platform::log::testing::CaptureSink log;
  auto sink = std::make_shared<RecordingSink>();
  auto emitter = MatterProgressEmitter::create(sink);
  std::vector<std::string> seenAfterReturn;

  // This work runs only during runUntilIdle. Because emitProgress is called from a queue other
  // than the main one, the error has to be handed over to the main queue, yet it is already
  // recorded when the call returns.
  Queue("com.corvana.matter.acl").async([&] {
    emitter->emitProgress(CommissioningStage::commissioning, "adding hub", 82);
    emitter->emitProgress(CommissioningStage::error, "failed", 0, kErrorExtras);
    seenAfterReturn = sink->messages();
  });
  executor.runUntilIdle();

  EXPECT_THAT(seenAfterReturn, ElementsAre("adding hub", "failed"));
  EXPECT_TRUE(sink->allOnMain());
  // This log line marks the hand-over through the main queue. When the caller is already on the
  // main thread, the log reads "on main thread" instead, as in the next test.
  EXPECT_THAT(testing::loggedLines(log), Contains("   - Event sent synchronously via main queue"));
}

TEST(MatterProgressEmitterTest, LogsAnErrorEventWithoutItsFullTexts) {
  DeterministicExecutor executor;
  platform::log::testing::CaptureSink log;
  auto sink = std::make_shared<RecordingSink>();
  auto emitter = MatterProgressEmitter::create(sink);
  // Only the first 100 of these 150 characters appear in the "Message" log line.
  const std::string message(150, 'm');
  std::string details(199, 'd');
  // 199 ASCII characters plus two 'é' make 201 characters but 203 bytes. The log reports 201
  // characters, and the preview stops after 200 characters: 199 'd' and one whole 'é'.
  details += "éé";  // two-byte characters: the preview must not cut one in half

  emitter->emitProgress(CommissioningStage::error, message, 0,
                        {.code = "ATTESTATION_FAILED", .retriable = false, .details = details});

  // ElementsAre requires exactly these lines in this order, so an error event logs nothing else.
  EXPECT_THAT(
      testing::loggedLines(log),
      ElementsAre("📤 EMIT PROGRESS: Sending error event immediately", "   - Stage: error",
                  "   - Code: ATTESTATION_FAILED", "   - Message: " + std::string(100, 'm'),
                  "   - Retriable: false", "   - Details: present (201 chars)",
                  "   - Details preview: " + std::string(199, 'd') + "é",
                  "   - EventEmitter: present", "   - Event sent synchronously on main thread"));
}

TEST(MatterProgressEmitterTest, DropsEventsOnceTheModuleIsGone) {
  DeterministicExecutor executor;
  platform::log::testing::CaptureSink log;
  auto sink = std::make_shared<RecordingSink>();
  auto emitter = MatterProgressEmitter::create(sink);
  emitter->emitProgress(CommissioningStage::parsingQr, "queued before the module went", 5);
  // This drops the test's only reference to the sink. Later events then log "EventEmitter: nil",
  // and the empty extras log "Code: nil".
  sink.reset();

  emitter->emitProgress(CommissioningStage::startingController, "starting", 10);
  emitter->emitProgress(CommissioningStage::error, "failed", 0, {});
  executor.runUntilIdle();

  EXPECT_THAT(testing::loggedLines(log), Contains("   - EventEmitter: nil"));
  EXPECT_THAT(testing::loggedLines(log), Contains("   - Code: nil"));
}

TEST(MatterProgressEmitterTest, QueuedStepsAreDroppedWithTheEmitter) {
  DeterministicExecutor executor;
  auto sink = std::make_shared<RecordingSink>();
  auto emitter = MatterProgressEmitter::create(sink);
  emitter->emitProgress(CommissioningStage::parsingQr, "parsing", 5);
  // Destroying the emitter before the main queue runs means the queued step is never delivered.
  emitter.reset();
  executor.runUntilIdle();
  EXPECT_THAT(sink->messages(), IsEmpty());
}

// With real threads and a live main loop: steps and an error emitted from a background thread
// reach the module on the main thread in order, and the error is there when emitProgress returns.
TEST(MatterProgressEmitterTest, KeepsOrderAcrossThreadsOnALiveMainQueue) {
  // Real threads stand in for the deterministic executor here. The main loop runs on this test
  // thread until something calls stopMainLoop.
  ThreadedExecutor executor(/*installAsCurrent=*/true);
  auto sink = std::make_shared<RecordingSink>();
  auto emitter = MatterProgressEmitter::create(sink);
  constexpr int kSteps = 200;
  std::vector<std::string> expected;
  for (int i = 0; i < kSteps; ++i) expected.push_back("step " + std::to_string(i));
  expected.push_back("failed");

  std::vector<std::string> seenAfterReturn;
  // The framework thread emits 200 steps and then the error. The error can be delivered
  // synchronously only while the main loop is running on the test thread, and the same thread ends
  // the loop with status 0 once it has a snapshot.
  std::thread framework([&] {
    for (int i = 0; i < kSteps; ++i) {
      emitter->emitProgress(CommissioningStage::networkProvisioning, expected[i], 55);
    }
    emitter->emitProgress(CommissioningStage::error, "failed", 0, kErrorExtras);
    seenAfterReturn = sink->messages();
    executor.stopMainLoop(0);
  });

  // A deadline that fails the test instead of hanging it.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  // If the test has not finished within 30 s, the watchdog ends the main loop with -1. The status
  // assertion then fails instead of the test hanging.
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(30), [&] { return finished; })) {
      executor.stopMainLoop(-1);
    }
  });
  const int status = executor.runMainLoop();
  framework.join();
  {
    std::lock_guard lock(mutex);
    // finished is set under the mutex so the wait_for predicate sees it, and notify_one wakes the
    // watchdog straight away instead of after 30 s.
    finished = true;
  }
  done.notify_one();
  watchdog.join();

  // Status 0 means the framework thread stopped the loop, not the watchdog.
  ASSERT_EQ(status, 0);
  EXPECT_EQ(seenAfterReturn, expected);
  EXPECT_TRUE(sink->allOnMain());
}

}  // namespace
}  // namespace corvana
