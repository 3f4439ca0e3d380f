/*
 * Tests that MatterControllerDelegate passes the two commissioning callbacks, session
 * establishment and commissioning completion, on to the commissioner it was given, and writes a
 * log line for each. The fixture starts the shared controller factory with in-memory storage and
 * creates a controller on a new test fabric. RecordingCommissioner stands in for the commissioner
 * and keeps each forwarded call, in order, as a comparable Call record. Each test drives the
 * delegate directly, then checks the recorded sequence and the captured log lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "commissioning/MatterCommissioner.h"
#include "commissioning/MatterControllerDelegate.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/DeviceControllerFactory.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "platform/matter/testing/TestFabric.h"
#include "tests/commissioning/LogLines.h"

namespace corvana {
namespace {

using platform::Error;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records what the delegate hands on, in place of the commissioning flow.
class RecordingCommissioner : public MatterCommissioner {
 public:
  // One record per forwarded call: session is true for session establishment and false for
  // completion, and only the error's code is kept, so records compare with the defaulted ==.
  struct Call {
    bool session;
    std::optional<std::uint64_t> nodeID;
    std::optional<std::int64_t> errorCode;
    bool operator==(const Call&) const = default;
  };

  // Session establishment never carries a node ID, so nodeID is always empty here.
  void handleSessionEstablished(std::optional<Error> error) override {
    calls.push_back({true, std::nullopt, error ? std::optional(error->code()) : std::nullopt});
  }
  void handleCommissioningCompletion(std::optional<std::uint64_t> nodeID,
                                     std::optional<Error> error) override {
    // The node ID is recorded exactly as the delegate hands it on, which lets the tests tell a
    // dropped ID from one that was passed through.
    calls.push_back({false, nodeID, error ? std::optional(error->code()) : std::nullopt});
  }

  // Appended in call order; ElementsAre checks both the order and the count.
  std::vector<Call> calls;
};

class MatterControllerDelegateTest : public ::testing::Test {
 protected:
  // Failures in the constructor are EXPECTs because it cannot end the test early; controller_
  // stays null instead, which is why every test starts with ASSERT_TRUE(controller_).
  MatterControllerDelegateTest() {
    environment_.set("CORVANA_HOME", home_.path().string());
    auto& factory = platform::matter::DeviceControllerFactory::sharedInstance();
    EXPECT_TRUE(factory.startControllerFactory(
        {.storage = std::make_shared<platform::matter::InMemoryStorage>(),
         .productAttestationAuthorityCertificates = {}}));
    auto made =
        factory.createControllerOnNewFabric(platform::matter::TestFabric::create().startupParams());
    EXPECT_TRUE(made.has_value());
    if (made) controller_ = *made;
  }

  // Members are destroyed in reverse order, so controller_ and commissioner_ go before the scoped
  // Matter world and the executor.
  platform::dispatch::DeterministicExecutor executor_;
  platform::matter::ScopedMatterWorld world_;
  platform::foundation::testing::ScopedEnvironment environment_;
  platform::foundation::testing::TemporaryDirectory home_;
  std::shared_ptr<platform::matter::DeviceController> controller_;
  std::shared_ptr<RecordingCommissioner> commissioner_ = std::make_shared<RecordingCommissioner>();
};

// The three calls must come out as three records in the same order; error code 8 turns up as
// errorCode 8.
TEST_F(MatterControllerDelegateTest, HandsBothMilestonesToTheCommissioner) {
  ASSERT_TRUE(controller_);
  MatterControllerDelegate delegate(commissioner_);
  platform::log::testing::CaptureSink log;

  delegate.commissioningSessionEstablishmentDone(*controller_, std::nullopt);
  delegate.commissioningSessionEstablishmentDone(*controller_,
                                                 Error::withDescription("X", 8, "PASE failed"));
  // The node ID 0x42 is 66 in decimal, and the log line prints it in decimal.
  delegate.commissioningComplete(*controller_, std::nullopt, 0x42);

  using Call = RecordingCommissioner::Call;
  EXPECT_THAT(commissioner_->calls,
              ElementsAre(Call{true, std::nullopt, std::nullopt}, Call{true, std::nullopt, 8},
                          Call{false, 0x42, std::nullopt}));
  const auto lines = testing::loggedLines(log);
  EXPECT_THAT(lines, Contains("✅ DELEGATE CALLBACK: Commissioning session establishment done - "
                              "error: none"));
  EXPECT_THAT(lines, Contains("✅ DELEGATE CALLBACK: Commissioning session establishment done - "
                              "error: PASE failed"));
  // A failed session also writes a structured status line as well as the callback line.
  EXPECT_THAT(lines, Contains(HasSubstr("[COMMISSIONING] Step=PASE_Establishment Status=FAIL")));
  EXPECT_THAT(lines, Contains("✅ DELEGATE CALLBACK: Commissioning complete - nodeID: 66"));
}

// When completion reports an error, the node ID from the framework is not passed on: the record
// holds no node ID and code 50, and the log shows the error's description in place of the node ID.
TEST_F(MatterControllerDelegateTest, FailedCompletionDropsTheFrameworksNodeId) {
  ASSERT_TRUE(controller_);
  MatterControllerDelegate delegate(commissioner_);
  platform::log::testing::CaptureSink log;
  delegate.commissioningComplete(*controller_,
                                 Error::withDescription("CHIPErrorDomain", 50, "Timeout"), 0x42);
  using Call = RecordingCommissioner::Call;
  EXPECT_THAT(commissioner_->calls, ElementsAre(Call{false, std::nullopt, 50}));
  EXPECT_THAT(testing::loggedLines(log),
              Contains("✅ DELEGATE CALLBACK: Commissioning complete - error: Timeout"));
}

// Success with no node ID logs 0 but forwards an empty optional, so the commissioner can tell it
// from a real node 0.
TEST_F(MatterControllerDelegateTest, SuccessWithoutNodeIdLogsZeroAndPassesNone) {
  ASSERT_TRUE(controller_);
  MatterControllerDelegate delegate(commissioner_);
  platform::log::testing::CaptureSink log;
  delegate.commissioningComplete(*controller_, std::nullopt, std::nullopt);
  using Call = RecordingCommissioner::Call;
  EXPECT_THAT(commissioner_->calls, ElementsAre(Call{false, std::nullopt, std::nullopt}));
  EXPECT_THAT(testing::loggedLines(log),
              Contains("✅ DELEGATE CALLBACK: Commissioning complete - nodeID: 0"));
}

// With the fixture's reference dropped, each callback writes only its own callback line;
// ElementsAre rules out any further line, such as the failure status line.
TEST_F(MatterControllerDelegateTest, AfterTheCommissionerIsGoneOnlyTheFirstLineIsWritten) {
  ASSERT_TRUE(controller_);
  MatterControllerDelegate delegate(commissioner_);
  // The reset comes before any callback, so both calls find the commissioner already released.
  commissioner_.reset();
  platform::log::testing::CaptureSink log;
  delegate.commissioningSessionEstablishmentDone(*controller_, std::nullopt);
  delegate.commissioningComplete(*controller_, std::nullopt, 7);
  EXPECT_THAT(testing::loggedLines(log),
              ElementsAre("✅ DELEGATE CALLBACK: Commissioning session establishment done - "
                          "error: none",
                          "✅ DELEGATE CALLBACK: Commissioning complete - nodeID: 7"));
}

}  // namespace
}  // namespace corvana
