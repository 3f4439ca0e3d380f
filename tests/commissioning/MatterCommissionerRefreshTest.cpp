// Controller preparation of MatterCommissioner with real bring-ups on the Matter stand-in: keep,
// rebuild and defer, with the background tracker.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commissioning/MatterCommissioner.h"
#include "controller/MatterControllerBackgroundTracker.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "tests/commissioning/LogLines.h"
#include "tests/commissioning/MainLoopWithin.h"
#include "tests/controller/TestHub.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A commissioner whose commissioning state a test can set: whether a commissioning is using the
// controller is all preparation looks at.
class TestCommissioner : public MatterCommissioner {
 public:
  // Sets both protected members together so that the commissioner sees one consistent state: a
  // no-op handler while running, and an empty `Completion` otherwise.
  void setCommissioningInProgress(bool running) {
    isCommissioning_ = running;
    commissioningCompletionHandler_ =
        running ? [](std::optional<platform::Error>) {} : Completion();
  }
};

// Returns the index of the first line containing `text`, or -1.
long indexOf(const std::vector<std::string>& lines, std::string_view text) {
  // Matches substrings, so lines with any prefix still match; only the first match counts.
  auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  });
  // -1 is smaller than every found index. For example, if `changed` is 3 and the shutdown line is
  // absent, `EXPECT_LT(changed, shutdown)` compares 3 with -1 and fails.
  return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
}

class MatterCommissionerRefreshTest : public ::testing::Test {
 protected:
  MatterCommissionerRefreshTest() {
    environment_.set("CORVANA_HOME", home_.path().string());
    // The tracker is shared by the whole process, so a background flag left over from an earlier
    // test would otherwise trigger a rebuild here.
    tracker_->consumeBackgrounded();  // the tracker lives for the whole process
    commissioner_ = std::make_shared<TestCommissioner>();
    // The credentials carry fabric "0x1F", which matches `hub_{0x1F}` and the `fabricID()` check
    // in the first test.
    credentials_ = hub_.credentialsFor(commissioner_->storagePath(), "0x1F");
    std::filesystem::create_directories(commissioner_->storagePath());
  }
  ~MatterCommissionerRefreshTest() override {
    // Drops this test's handler from the process-wide tracker so that later tests do not inherit
    // it, then stops any controller the test brought up.
    tracker_->setForegroundHandler(nullptr);
    if (auto controller = commissioner_->deviceController()) controller->shutdown();
  }

  // Prepares the controller and returns the completion's error once it has come.
  std::optional<platform::Error> prepare(std::optional<nlohmann::json> credentials,
                                         bool force = false) {
    // Captured by reference; this is valid because the completion runs inside `runUntilIdle`
    // below, before this function returns.
    std::vector<std::optional<platform::Error>> results;
    commissioner_->initializeController(
        std::move(credentials), force,
        [&](std::optional<platform::Error> e) { results.push_back(e); });
    // The completion must be queued, never called inside `initializeController` itself.
    EXPECT_TRUE(results.empty()) << "the completion comes after the call returns";
    executor_.runUntilIdle();
    // Exactly one completion: none means the work never finished, and two means the preparation
    // answered twice.
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? std::nullopt : results.front();
  }

  void goToBackgroundAndBack() {
    // Simulates a round trip to the background; the foreground handler's work is queued and only
    // runs in `runUntilIdle`.
    tracker_->markBackgrounded();
    tracker_->returnedToForeground();
    executor_.runUntilIdle();
  }

  // Declared first, so it is built before and destroyed after every other member.
  platform::dispatch::DeterministicExecutor executor_;
  platform::matter::ScopedMatterWorld world_;
  platform::foundation::testing::ScopedEnvironment environment_;
  platform::foundation::testing::TemporaryDirectory home_;
  const std::shared_ptr<MatterControllerBackgroundTracker> tracker_ =
      MatterControllerBackgroundTracker::shared();
  testing::TestHub hub_{0x1F};
  std::shared_ptr<TestCommissioner> commissioner_;
  nlohmann::json credentials_;
};

// A second preparation with identical credentials must return the same controller object and must
// not log the storage setup again.
TEST_F(MatterCommissionerRefreshTest, SameCredentialsKeepTheRunningController) {
  ASSERT_EQ(prepare(credentials_), std::nullopt);
  auto first = commissioner_->deviceController();
  ASSERT_TRUE(first && first->isRunning());
  EXPECT_EQ(first->fabricID(), 0x1Fu);

  platform::log::testing::CaptureSink log;
  ASSERT_EQ(prepare(credentials_), std::nullopt);
  EXPECT_EQ(commissioner_->deviceController(), first);
  EXPECT_THAT(testing::loggedLines(log), Not(Contains(HasSubstr("Setting up storage directory"))));
}

TEST_F(MatterCommissionerRefreshTest, ForcedRebuildShutsDownAndKeepsTheStorage) {
  ASSERT_EQ(prepare(credentials_), std::nullopt);
  auto first = commissioner_->deviceController();
  std::vector<std::string> before;
  // Takes a recursive snapshot of the storage paths before the forced rebuild, so that every one
  // of them can be checked afterwards.
  for (auto& e : std::filesystem::recursive_directory_iterator(commissioner_->storagePath())) {
    before.push_back(e.path().string());
  }

  platform::log::testing::CaptureSink log;
  ASSERT_EQ(prepare(credentials_, /*force=*/true), std::nullopt);
  auto second = commissioner_->deviceController();
  // With `force` set, a new controller replaces the old one even though the credentials
  // fingerprint is unchanged.
  EXPECT_NE(second, first);
  EXPECT_FALSE(first->isRunning());
  EXPECT_TRUE(second->isRunning());
  EXPECT_THAT(testing::loggedLines(log),
              Contains("🔄 forceFullReinit: tearing down Matter controller after hub selection "
                       "(same credentials fingerprint as before)"));
  for (const std::string& path : before) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

TEST_F(MatterCommissionerRefreshTest, NewRootStopsEverythingThenClearsMatterStorage) {
  ASSERT_EQ(prepare(credentials_), std::nullopt);
  auto first = commissioner_->deviceController();
  // These files are written before the root changes and must still exist after the storage has
  // been cleared.
  std::ofstream(commissioner_->storagePath() / "next_node_id") << "12345678";
  std::ofstream(commissioner_->storagePath() / "pi_credentials.json") << "{}";

  testing::TestHub rebuiltHub(0x1F);  // the hub reinitialised: same fabric, new root
  // Same fabric as before but a different hub object, so its root certificate differs from the
  // first one.
  const auto credentials = rebuiltHub.credentialsFor(commissioner_->storagePath(), "0x1F");
  platform::log::testing::CaptureSink log;
  ASSERT_EQ(prepare(credentials), std::nullopt);

  const auto lines = testing::loggedLines(log);
  const long changed = indexOf(lines, "🔄 RCAC changed; clearing SimpleMatterStorage");
  const long shutdown = indexOf(lines, "🔻 Shutting down the existing Matter controller");
  const long stopped = indexOf(lines, "🔻 Stopping MTRDeviceControllerFactory");
  const long cleared = indexOf(lines, "🗑️ Cleared stale Matter SDK storage file: ");
  ASSERT_GE(changed, 0);
  ASSERT_GE(cleared, 0);
  // Because `changed` is asserted to be 0 or more, a shutdown or stop line that never appeared
  // (-1) also fails these ordering checks.
  EXPECT_LT(changed, shutdown);
  EXPECT_LT(shutdown, stopped);
  EXPECT_LT(stopped, cleared) << "nothing may run on the files being deleted";
  EXPECT_FALSE(first->isRunning());
  auto second = commissioner_->deviceController();
  ASSERT_TRUE(second && second->isRunning());
  // These names must survive clearing and still be present once the new controller is up.
  for (const char* kept : {"next_node_id", "pi_credentials.json", "icac_certificate"}) {
    EXPECT_TRUE(std::filesystem::exists(commissioner_->storagePath() / kept)) << kept;
  }
}

TEST_F(MatterCommissionerRefreshTest, FirstPreparationNeverClearsStorage) {
  std::filesystem::create_directories(commissioner_->storagePath());
  // Put there before any preparation; the test expects it to survive the first one.
  std::ofstream(commissioner_->storagePath() / "key_left_0_0") << "x";
  ASSERT_EQ(prepare(credentials_), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(commissioner_->storagePath() / "key_left_0_0"));
}

TEST_F(MatterCommissionerRefreshTest, ReturnFromBackgroundRebuildsAnIdleController) {
  ASSERT_EQ(prepare(credentials_), std::nullopt);
  auto first = commissioner_->deviceController();

  platform::log::testing::CaptureSink log;
  goToBackgroundAndBack();
  const auto lines = testing::loggedLines(log);
  // The foreground handler logs its decision; with a controller present and the stale flag set,
  // the decision is `recreate`.
  EXPECT_THAT(lines, Contains("[ControllerRefresh] foreground: controller=exists stale=true "
                              "decision=recreate"));
  EXPECT_THAT(lines, Contains("🔻 Stopping MTRDeviceControllerFactory so the Matter stack "
                              "reopens its sockets"));
  auto second = commissioner_->deviceController();
  ASSERT_TRUE(second && second->isRunning());
  EXPECT_NE(second, first);
  EXPECT_FALSE(first->isRunning());
  // The rebuild clears the background flag, so the next preparation will not rebuild again.
  EXPECT_FALSE(tracker_->isBackgrounded()) << "the rebuild consumed the flag";
}

TEST_F(MatterCommissionerRefreshTest, RebuildWaitsWhileACommissioningUsesTheController) {
  ASSERT_EQ(prepare(credentials_), std::nullopt);
  auto first = commissioner_->deviceController();
  // Makes the foreground handler and the next preparation see a commissioning that is using the
  // controller.
  commissioner_->setCommissioningInProgress(true);

  platform::log::testing::CaptureSink log;
  goToBackgroundAndBack();
  EXPECT_THAT(testing::loggedLines(log),
              Contains("[ControllerRefresh] foreground: controller=exists stale=true "
                       "decision=defer"));
  // While the commissioning runs, preparation keeps the stale controller running and leaves the
  // flag set.
  ASSERT_EQ(prepare(credentials_), std::nullopt);
  EXPECT_EQ(commissioner_->deviceController(), first);
  EXPECT_TRUE(first->isRunning());
  EXPECT_THAT(testing::loggedLines(log),
              Contains("[ControllerRefresh] Controller is stale after background but a "
                       "commissioning is using it; deferring the rebuild"));
  EXPECT_TRUE(tracker_->isBackgrounded()) << "kept for the first preparation after it";

  // Once the commissioning ends, the next preparation performs the deferred rebuild and consumes
  // the flag.
  commissioner_->setCommissioningInProgress(false);
  ASSERT_EQ(prepare(credentials_), std::nullopt);
  EXPECT_NE(commissioner_->deviceController(), first);
  EXPECT_FALSE(first->isRunning());
  EXPECT_FALSE(tracker_->isBackgrounded());
}

TEST_F(MatterCommissionerRefreshTest, StaleFlagStopsAFactoryLeftByAFailedBringUp) {
  nlohmann::json broken = credentials_;
  // Without `ipk` the bring-up fails with the `MatterCommissioner` error asserted below.
  broken.erase("ipk");
  ASSERT_THAT(prepare(broken), testing::HasError("MatterCommissioner", 4));

  // After the failed bring-up, the stale flag alone must make the next preparation stop the
  // factory before it succeeds.
  tracker_->markBackgrounded();
  platform::log::testing::CaptureSink log;
  ASSERT_EQ(prepare(credentials_), std::nullopt);
  EXPECT_THAT(testing::loggedLines(log),
              Contains("🔻 Stopping MTRDeviceControllerFactory so the Matter stack reopens its "
                       "sockets"));
  EXPECT_TRUE(commissioner_->deviceController()->isRunning());
}

TEST_F(MatterCommissionerRefreshTest, IfNeededAnswersAtOnceOnlyForAFreshController) {
  // Credentials come from the file here, since each call below passes nullopt.
  std::ofstream(commissioner_->storagePath() / "pi_credentials.json") << credentials_.dump();
  ASSERT_EQ(prepare(std::nullopt), std::nullopt);
  auto first = commissioner_->deviceController();

  bool answered = false;
  // With a running controller and no stale flag, the completion runs synchronously, inside this
  // call.
  commissioner_->initializeControllerIfNeeded(std::nullopt, false,
                                              [&](std::optional<platform::Error> e) {
                                                EXPECT_EQ(e, std::nullopt);
                                                answered = true;
                                              });
  EXPECT_TRUE(answered) << "nothing to do: answered on the caller's thread";

  // Setting the stale flag makes the same call queue its work, so the answer only comes after
  // `runUntilIdle` and with a new controller.
  tracker_->markBackgrounded();
  answered = false;
  commissioner_->initializeControllerIfNeeded(
      std::nullopt, false, [&](std::optional<platform::Error>) { answered = true; });
  EXPECT_FALSE(answered);
  executor_.runUntilIdle();
  EXPECT_TRUE(answered);
  EXPECT_NE(commissioner_->deviceController(), first);
}

TEST_F(MatterCommissionerRefreshTest, CamelCaseFabricOnlyRebuildsEveryTime) {
  nlohmann::json camel = credentials_;
  // Moves the fabric under the camelCase key; with only that key, each preparation builds a new
  // controller, even with the same credentials.
  camel["fabricId"] = camel["fabric_id"];
  camel.erase("fabric_id");
  ASSERT_EQ(prepare(camel), std::nullopt);
  auto first = commissioner_->deviceController();
  ASSERT_EQ(prepare(camel), std::nullopt);
  EXPECT_NE(commissioner_->deviceController(), first);
}

TEST_F(MatterCommissionerRefreshTest, DeviceListNeverFailsEvenWithoutAController) {
  std::vector<std::vector<nlohmann::json>> answers;
  // Called before any preparation; the answer is still an empty list with no error, delivered
  // through the executor.
  commissioner_->getCommissionedDevices(
      [&](std::vector<nlohmann::json> devices, std::optional<platform::Error> error) {
        EXPECT_EQ(error, std::nullopt);
        answers.push_back(std::move(devices));
      });
  executor_.runUntilIdle();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].empty());
}

// With real threads: preparations asked from two other queues at once, as the module's queue and
// a foreground rebuild may, each complete once on the main queue, leaving one controller.
TEST(MatterCommissionerThreadedRefreshTest, PreparationsFromOtherQueuesCompleteOnTheMainQueue) {
  // Real threads replace the deterministic executor, so completions can race, and the shared state
  // below is atomic.
  platform::dispatch::ThreadedExecutor executor(/*installAsCurrent=*/true);
  platform::matter::ScopedMatterWorld world;
  platform::foundation::testing::ScopedEnvironment environment;
  platform::foundation::testing::TemporaryDirectory home;
  environment.set("CORVANA_HOME", home.path().string());
  // Clears a background flag that another test in this process may have left set.
  MatterControllerBackgroundTracker::shared()->consumeBackgrounded();
  auto commissioner = MatterCommissioner::create();
  testing::TestHub hub(0x1F);
  const auto credentials = hub.credentialsFor(commissioner->storagePath(), "0x1F");

  std::atomic<int> completions{0};
  std::atomic<bool> allOnMain{true};
  // Three answers are expected: two preparation completions and one device list. The third stops
  // the main loop.
  auto count = [&] {
    if (++completions == 3) executor.stopMainLoop(0);
  };
  auto done = [&](std::optional<platform::Error> error) {
    EXPECT_EQ(error, std::nullopt);
    // Once any completion runs off the main thread, this stays false.
    allOnMain = allOnMain && platform::dispatch::isMainThread();
    count();
  };
  // The lambdas capture locals by reference; they stay valid because `runMainLoopWithin` blocks
  // until the loop stops.
  platform::dispatch::Queue("module").async(
      [&] { commissioner->initializeController(credentials, false, done); });
  platform::dispatch::Queue("other").async([&] {
    commissioner->initializeController(credentials, false, done);
    commissioner->getCommissionedDevices(
        // Answered where the preparation ends: at once on this queue when nothing needed doing.
        [&](std::vector<nlohmann::json>, std::optional<platform::Error> error) {
          EXPECT_EQ(error, std::nullopt);
          count();
        });
  });

  // A status of 0 matches the value passed to `stopMainLoop`, so any other status means the loop
  // ended some other way.
  const int status = corvana::testing::runMainLoopWithin(executor, std::chrono::seconds(60));

  ASSERT_EQ(status, 0);
  EXPECT_TRUE(allOnMain);
  auto controller = commissioner->deviceController();
  ASSERT_TRUE(controller && controller->isRunning());
  // No fixture here, so the test stops its controller and clears the shared tracker's handler
  // itself.
  controller->shutdown();
  MatterControllerBackgroundTracker::shared()->setForegroundHandler(nullptr);
}

}  // namespace
}  // namespace corvana
