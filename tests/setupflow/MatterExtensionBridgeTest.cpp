/*
 * Tests the hand-off by which the host app reports a commissioning result to the extension.
 * signalDone writes success and error keys into the group suite and posts a done notification.
 * awaitHostCommissioning looks at those keys every 0.5 s on the main queue until a result, its
 * timeout or a cancel ends the wait with one callback. In the timings below, a result or a timeout
 * is noticed only at a look; ending with a result or a timeout clears the keys, while a cancel
 * leaves them in place.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/appgroup/DarwinNotificationCenter.h"
#include "platform/appgroup/UserDefaults.h"
#include "platform/appgroup/testing/ScopedAppGroupAvailability.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/testing/CaptureSink.h"
#include "setupflow/MatterExtensionBridge.h"
#include "tests/platform/appgroup/TemporaryHome.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;
using corvana::testing::TemporaryHome;
using platform::appgroup::DarwinNotificationCenter;
using platform::appgroup::UserDefaults;
using platform::appgroup::testing::ScopedAppGroupAvailability;
using platform::dispatch::Queue;
using Bridge = MatterExtensionBridge;

class MatterExtensionBridgeTest : public ::testing::Test {
 protected:
  // Aborts when the suite cannot be opened, since every check below reads it.
  UserDefaults suite() const {
    auto suite = UserDefaults::suite("group.com.corvana.hub.matter");
    if (!suite) std::abort();
    return *suite;
  }
  // True while either result key is still stored, meaning the wait has not cleared them.
  bool hasResultKeys() const {
    return suite().object("matter.ext.commission.success") ||
           suite().object("matter.ext.commission.error");
  }
  // Searches every captured message for a substring, so a test can match just the start of a
  // longer line.
  bool logged(const std::string& text) const {
    for (const auto& entry : log_.entries())
      if (entry.message.find(text) != std::string::npos) return true;
    return false;
  }
  // Each completion is recorded in order; nullopt means success.
  std::shared_ptr<Bridge::Wait> await(double timeout) {
    return Bridge::awaitHostCommissioning(
        timeout, Queue::main(),
        [this](std::optional<platform::Error> e) { results_.push_back(std::move(e)); });
  }

  platform::dispatch::DeterministicExecutor executor_;
  TemporaryHome home_;
  platform::log::testing::CaptureSink log_;
  std::vector<std::optional<platform::Error>> results_;
};

TEST_F(MatterExtensionBridgeTest, SuccessWrittenLaterEndsTheWaitAtTheNextLookAndClearsTheKeys) {
  auto wait = await(90);
  executor_.advance(2.0);
  EXPECT_TRUE(results_.empty());
  executor_.advance(0.2);
  // Written at 2.2 s, between the looks at 2.0 s and 2.5 s.
  Bridge::signalDone(std::nullopt);
  EXPECT_EQ(suite().object("matter.ext.commission.success"),
            std::optional<UserDefaults::Value>(true));
  // Nothing arrives before 2.5 s: writing the keys does not end the wait by itself.
  executor_.advance(0.29);
  EXPECT_TRUE(results_.empty());
  executor_.advance(0.01);  // the look at 2.5 s
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0], std::nullopt);
  EXPECT_FALSE(hasResultKeys());
  EXPECT_TRUE(logged("[ExtensionBridge] Signalling commissioning SUCCESS to extension"));
}

// A stored message becomes the error text verbatim, even when it is empty. A false flag with no
// message gets the fallback text. Every case is code 1 and clears the keys.
TEST_F(MatterExtensionBridgeTest, FailureCarriesTheAppsMessageOrTheFallback) {
  struct Case {
    const char* name;
    std::optional<std::string> storedMessage;
    std::string expected;
  };
  const Case cases[] = {{"message", "X", "X"},
                        {"empty message stays empty", "", ""},
                        {"no message", std::nullopt, "Hub fabric commissioning failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results_.clear();
    auto wait = await(90);
    if (c.storedMessage) {
      Bridge::signalDone(c.storedMessage);
    } else {
      // Writes only the failure flag and no message.
      ASSERT_THAT(suite().set("matter.ext.commission.success", false), IsOk());
    }
    executor_.advance(0.5);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_THAT(results_[0], HasError("MatterExtensionBridge", 1));
    EXPECT_EQ(results_[0]->localizedDescription(), c.expected);
    EXPECT_FALSE(hasResultKeys());
  }
}

// Only a boolean true counts as success; the string "true" is read as a failure with code 1.
TEST_F(MatterExtensionBridgeTest, OnlyAStoredTrueIsSuccess) {
  ASSERT_THAT(suite().set("matter.ext.commission.success", std::string("true")), IsOk());
  auto wait = await(90);
  executor_.advance(0.5);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_THAT(results_[0], HasError("MatterExtensionBridge", 1));
}

// The timeout fires at exactly 90 s with code 2 and clears the keys, and no later look calls back
// a second time.
TEST_F(MatterExtensionBridgeTest, NoAnswerTimesOutAtTheDeadlineWithTheFixedText) {
  auto wait = await(90);
  executor_.advance(89.9);
  EXPECT_TRUE(results_.empty());
  executor_.advance(0.1);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_THAT(results_[0], HasError("MatterExtensionBridge", 2));
  EXPECT_EQ(results_[0]->localizedDescription(),
            "Timed out (90 s) waiting for host app to finish commissioning on Corvana hub fabric");
  EXPECT_FALSE(hasResultKeys());
  executor_.advance(10);
  EXPECT_EQ(results_.size(), 1u);
}

TEST_F(MatterExtensionBridgeTest, ZeroTimeOutFailsWithoutLookingButNotInsideTheCall) {
  Bridge::signalDone(std::nullopt);  // a result that is already there is not taken
  auto wait = await(0);
  // Even with a zero timeout, the callback is queued rather than called inside
  // awaitHostCommissioning. When it runs, it reports a timeout and clears the success that was
  // already stored.
  EXPECT_TRUE(results_.empty());
  executor_.runUntilIdle();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_THAT(results_[0], HasError("MatterExtensionBridge", 2));
  EXPECT_FALSE(hasResultKeys());
}

// A 1.2 s timeout is only noticed at the 1.5 s look, and the text still names 90 s.
TEST_F(MatterExtensionBridgeTest, ShortTimeOutStillNamesNinetySeconds) {
  auto wait = await(1.2);
  executor_.advance(1.49);
  EXPECT_TRUE(results_.empty());
  executor_.advance(0.01);  // the third look at 1.5 s is past the deadline
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_NE(results_[0]->localizedDescription().find("(90 s)"), std::string::npos);
}

// The signal at 1.0 s lands after that look, and the cancel before 1.5 s ends the wait with a
// cancellation error. The second cancel adds nothing, and the keys stay.
TEST_F(MatterExtensionBridgeTest, CancelEndsTheWaitOnceAndLeavesTheKeys) {
  auto wait = await(90);
  executor_.advance(1.0);
  Bridge::signalDone("late");
  wait->cancel();
  wait->cancel();
  executor_.advance(5);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_THAT(results_[0], HasError("Swift.CancellationError", 1));
  EXPECT_TRUE(hasResultKeys());
}

// Dropping the handle does not cancel the wait; it still times out at 1 s.
TEST_F(MatterExtensionBridgeTest, DroppedHandleStillAnswers) {
  { auto wait = await(1); }
  executor_.advance(1);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_THAT(results_[0], HasError("MatterExtensionBridge", 2));
}

// A result cleared before the wait starts is never seen, so the 2 s wait times out.
TEST_F(MatterExtensionBridgeTest, StaleResultClearedBeforeTheWaitDoesNotEndIt) {
  Bridge::signalDone(std::nullopt);
  Bridge::clearResult();
  auto wait = await(2);
  executor_.advance(2);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_THAT(results_[0], HasError("MatterExtensionBridge", 2));
}

TEST_F(MatterExtensionBridgeTest, SignalDonePostsDoneAfterWritingAndNothingWithoutASuite) {
  int done = 0;
  std::optional<UserDefaults::Value> flagWhenPosted;
  auto observer = DarwinNotificationCenter::addObserver(
      "com.corvana.hub.matter.commission.done", Queue::main(), [&] {
        ++done;
        // Reading the flag inside the observer shows that signalDone writes the keys before it
        // posts.
        flagWhenPosted = suite().object("matter.ext.commission.success");
      });
  ASSERT_THAT(observer, IsOk());
  Bridge::signalDone("boom");
  ASSERT_TRUE(executor_.runUntil([&] { return done == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(flagWhenPosted, std::optional<UserDefaults::Value>(false));
  EXPECT_EQ(suite().string("matter.ext.commission.error"), "boom");
  EXPECT_TRUE(logged("[ExtensionBridge] Signalling commissioning FAILED to extension: boom"));

  Bridge::clearResult();
  {
    // With the container available but the suite not, signalDone writes nothing and posts nothing
    // within 300 ms.
    ScopedAppGroupAvailability noSuite(true, false);
    Bridge::signalDone(std::nullopt);
  }
  EXPECT_FALSE(executor_.runUntil([&] { return done == 2; }, std::chrono::milliseconds(300)));
  EXPECT_FALSE(hasResultKeys());
}

// signalCommissioningReady logs and posts the ready name. The name accessors return the same
// strings the observers listen for.
TEST_F(MatterExtensionBridgeTest, ReadySignalIsLoggedAndPosted) {
  int ready = 0;
  auto observer = DarwinNotificationCenter::addObserver("com.corvana.hub.matter.commission.ready",
                                                        Queue::main(), [&] { ++ready; });
  ASSERT_THAT(observer, IsOk());
  Bridge::signalCommissioningReady();
  ASSERT_TRUE(executor_.runUntil([&] { return ready == 1; }, std::chrono::seconds(10)));
  EXPECT_TRUE(logged("[ExtensionBridge] Signalling commissioning ready to host app"));
  EXPECT_EQ(Bridge::readyNotificationName(), "com.corvana.hub.matter.commission.ready");
  EXPECT_EQ(Bridge::doneNotificationName(), "com.corvana.hub.matter.commission.done");
}

}  // namespace
}  // namespace corvana
