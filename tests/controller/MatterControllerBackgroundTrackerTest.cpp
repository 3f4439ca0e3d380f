/*
 * Checks MatterControllerBackgroundTracker, which listens on a NotificationCenter for moves to the
 * background and back to the foreground after start() is called. A background post sets a flag;
 * isBackgrounded reads it, and consumeBackgrounded reads and clears it. A foreground post goes to
 * the handler from setForegroundHandler together with the flag or, when no handler is set, is
 * logged with a keep decision. The tests post notifications directly and compare the captured
 * messages and the flag.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller/MatterControllerBackgroundTracker.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/log/testing/CaptureSink.h"

namespace corvana {
namespace {

using platform::foundation::kDidEnterBackgroundNotification;
using platform::foundation::kWillEnterForegroundNotification;
using platform::foundation::NotificationCenter;

// kActive is logged by start(), and kEnteredBackground is logged on a background post.
constexpr const char* kActive =
    "CorvanaMatter [MatterCommissioner] 🟢 [ControllerRefresh] background tracker active";
constexpr const char* kEnteredBackground =
    "CorvanaMatter [MatterCommissioner] 🟢 [ControllerRefresh] App entered background; the "
    "Matter "
    "controller is rebuilt when the app returns to the foreground";

// Each test observes a notification centre of its own, so that no other tracker hears its posts.
class MatterControllerBackgroundTrackerTest : public testing::Test {
 protected:
  // Only the message text of each captured entry, in the order logged.
  std::vector<std::string> messages() const {
    std::vector<std::string> found;
    for (const auto& entry : log_.entries()) found.push_back(entry.message);
    return found;
  }

  // Declared first, so it is built before the tracker and, as members are destroyed in reverse
  // order, outlives it.
  platform::log::testing::CaptureSink log_;
  NotificationCenter center_;
  // Built after center_, which it is given. It is shared-owned, so the destruction test can reset
  // the only owner.
  std::shared_ptr<MatterControllerBackgroundTracker> tracker_ =
      std::make_shared<MatterControllerBackgroundTracker>(center_);
};

// Before start() nothing is registered, so a post neither sets the flag nor logs.
TEST_F(MatterControllerBackgroundTrackerTest, ObservesNothingBeforeStart) {
  center_.post(kDidEnterBackgroundNotification);
  EXPECT_FALSE(tracker_->isBackgrounded());
  EXPECT_TRUE(messages().empty());
}

TEST_F(MatterControllerBackgroundTrackerTest, ASecondStartRegistersNoSecondPairAndLogsOnce) {
  tracker_->start();
  tracker_->start();
  center_.post(kDidEnterBackgroundNotification);
  EXPECT_EQ(messages(), (std::vector<std::string>{kActive, kEnteredBackground}));
}

TEST_F(MatterControllerBackgroundTrackerTest, ForegroundWithoutAHandlerLogsKeepAndLeavesTheFlag) {
  tracker_->start();
  center_.post(kWillEnterForegroundNotification);
  center_.post(kDidEnterBackgroundNotification);
  center_.post(kWillEnterForegroundNotification);
  EXPECT_THAT(messages(),
              testing::ElementsAre(kActive,
                                   "CorvanaMatter [MatterCommissioner] 🟢 [ControllerRefresh] "
                                   "foreground: controller=none stale=false decision=keep",
                                   kEnteredBackground,
                                   "CorvanaMatter [MatterCommissioner] 🟢 [ControllerRefresh] "
                                   "foreground: controller=none stale=true decision=keep"));
  // A foreground post without a handler only logs, with stale showing the flag, and the flag stays
  // set.
  EXPECT_TRUE(tracker_->isBackgrounded()) << "the next preparation consumes it";
  EXPECT_TRUE(tracker_->consumeBackgrounded());
}

TEST_F(MatterControllerBackgroundTrackerTest, TwoBackgroundsLeaveOneFlagThatOneConsumeClears) {
  tracker_->start();
  center_.post(kDidEnterBackgroundNotification);
  // The flag is a single bool, not a count: two background posts are cleared by one consume.
  center_.post(kDidEnterBackgroundNotification);
  EXPECT_TRUE(tracker_->consumeBackgrounded());
  EXPECT_FALSE(tracker_->isBackgrounded());
  EXPECT_FALSE(tracker_->consumeBackgrounded());
}

TEST_F(MatterControllerBackgroundTrackerTest, TheForegroundHandlerGetsTheFlagInPlaceOfTheLogLine) {
  std::vector<bool> calls;
  tracker_->start();
  tracker_->setForegroundHandler([&](bool backgrounded) { calls.push_back(backgrounded); });
  // The first foreground comes before any background, so the handler gets false; the second gets
  // true. The handler path logs nothing.
  center_.post(kWillEnterForegroundNotification);
  center_.post(kDidEnterBackgroundNotification);
  center_.post(kWillEnterForegroundNotification);
  tracker_->setForegroundHandler([&](bool) { calls.push_back(false); });
  tracker_->setForegroundHandler([&](bool backgrounded) { calls.push_back(!backgrounded); });
  center_.post(kWillEnterForegroundNotification);
  EXPECT_EQ(calls, (std::vector<bool>{false, true, false})) << "the last handler set wins";
  EXPECT_EQ(messages(), (std::vector<std::string>{kActive, kEnteredBackground}));
  // Passing the flag to the handler does not clear it.
  EXPECT_TRUE(tracker_->isBackgrounded());
}

TEST_F(MatterControllerBackgroundTrackerTest, ADestroyedTrackerStopsObserving) {
  tracker_->start();
  // Resetting the only owner destroys the tracker, and posts after that must log nothing more.
  tracker_.reset();
  center_.post(kDidEnterBackgroundNotification);
  center_.post(kWillEnterForegroundNotification);
  EXPECT_EQ(messages(), std::vector<std::string>{kActive});
}

TEST_F(MatterControllerBackgroundTrackerTest, TransitionsAndPreparationsMayRunOnDifferentThreads) {
  tracker_->start();
  int seen = 0;
  tracker_->setForegroundHandler([&](bool) { ++seen; });  // called on the posting thread only
  std::thread posting([&] {
    for (int i = 0; i < 200; ++i) {
      center_.post(kDidEnterBackgroundNotification);
      center_.post(kWillEnterForegroundNotification);
    }
  });
  // These consumes race with the posting thread. Their results vary with timing and are ignored;
  // the test checks only that each of the 200 foreground posts reached the handler.
  for (int i = 0; i < 200; ++i) (void)tracker_->consumeBackgrounded();
  posting.join();
  EXPECT_EQ(seen, 200);
}

}  // namespace
}  // namespace corvana
