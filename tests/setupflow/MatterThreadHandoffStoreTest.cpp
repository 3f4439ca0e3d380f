/*
 * Tests MatterThreadHandoffStore, which turns a hub's CommissioningOptions into the Thread handoff
 * record in the App Group and, separately, pre-stores the Thread credentials with the platform
 * credential store. The rules test shows how each identifier is taken from hex options or from the
 * dataset. storeHandoff either writes the record or refuses before writing. The pre-store tests
 * script the credential store's answer and delay on a deterministic executor, then check for a
 * single completion, the log line and its type, and the ten-second time-out. The last test uses
 * real threads to check that the completion arrives once, on the main queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/threadnetwork/THClient.h"
#include "platform/threadnetwork/testing/ScopedCredentialStoreBehavior.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "setupflow/MatterThreadHandoffStore.h"
#include "tests/commissioning/LogLines.h"
#include "tests/commissioning/MainLoopWithin.h"
#include "tests/platform/appgroup/TemporaryHome.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::threadnetwork::CredentialStoreBehavior;
using platform::threadnetwork::testing::ScopedCredentialStoreBehavior;
using Answer = CredentialStoreBehavior::Answer;

// Two TLVs in hex: a type-14 record of eight bytes, then a type-2 extended PAN ID of eight bytes.
constexpr const char* kDataset =
    "0e080000000000010000"
    "0208dead00beef00cafe";
constexpr const char* kBorderAgentHex = "00112233445566778899aabbccddeeff";
constexpr const char* kExtendedAddressHex = "1a2b3c4d5e6f7081";

CommissioningOptions threadOptions() {
  CommissioningOptions options;
  options.threadDataset = kDataset;
  options.borderAgentIdHex = kBorderAgentHex;
  options.extendedAddressHex = kExtendedAddressHex;
  return options;
}

TEST(MatterThreadHandoffStoreRulesTest, IdentifiersComeFromTheOptionsByTheirRules) {
  const Bytes tlvEpan = {0xde, 0xad, 0x00, 0xbe, 0xef, 0x00, 0xca, 0xfe};
  CommissioningOptions options;
  // Hex with surrounding whitespace is trimmed and used when it decodes to exactly eight bytes;
  // otherwise, including when empty, the type-2 TLV from the dataset is used.
  options.extendedPanIdHex = " 0102030405060708\n";
  EXPECT_EQ(MatterThreadHandoffStore::extendedPanId(kDataset, options),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  options.extendedPanIdHex = "01020304050607";  // 14 digits: the dataset's TLV instead
  EXPECT_EQ(MatterThreadHandoffStore::extendedPanId(kDataset, options), tlvEpan);
  options.extendedPanIdHex = "";
  EXPECT_EQ(MatterThreadHandoffStore::extendedPanId(kDataset, options), tlvEpan);

  options.borderAgentIdHex = "00112233445566778899aabbccddee";  // 15 bytes: no fallback
  EXPECT_EQ(MatterThreadHandoffStore::borderAgentId(options), std::nullopt);
  options.borderAgentIdHex = kBorderAgentHex;
  EXPECT_EQ(MatterThreadHandoffStore::borderAgentId(options)->size(), 16u);

  // A seven-byte extended address gives nullopt, while the eight-byte one decodes byte for byte.
  options.extendedAddressHex = "1a2b3c4d5e6f70";
  EXPECT_EQ(MatterThreadHandoffStore::extendedAddress(options), std::nullopt);
  options.extendedAddressHex = kExtendedAddressHex;
  EXPECT_EQ(MatterThreadHandoffStore::extendedAddress(options),
            (Bytes{0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70, 0x81}));
}

// Each test gets its own deterministic executor, temporary App Group home and log capture.
class MatterThreadHandoffStoreTest : public ::testing::Test {
 protected:
  platform::dispatch::DeterministicExecutor executor_;
  testing::TemporaryHome home_;
  platform::log::testing::CaptureSink log_;
};

TEST_F(MatterThreadHandoffStoreTest, StoreHandoffWritesTheRecordOrFailsBeforeWriting) {
  CommissioningOptions blank;
  // A blank dataset is not an error: storeHandoff succeeds and writes nothing.
  blank.threadDataset = " \n";
  ASSERT_THAT(MatterThreadHandoffStore::storeHandoff(blank), testing::IsOk());
  EXPECT_EQ(MatterAppGroupHandoff::readThreadHandoff(), std::nullopt);

  CommissioningOptions noBorderAgent = threadOptions();
  noBorderAgent.borderAgentIdHex.reset();
  // Without a border agent ID the call fails with IOS_THREAD_HANDOFF_INVALID.
  auto refused = MatterThreadHandoffStore::storeHandoff(noBorderAgent);
  ASSERT_THAT(refused, testing::HasError("MatterStandardCommissioning", 1));
  EXPECT_EQ(refused.error().localizedDescription(),
            "Border Agent ID unavailable for Thread handoff");
  EXPECT_EQ(refused.error().errorCode(), "IOS_THREAD_HANDOFF_INVALID");

  CommissioningOptions noEpan = threadOptions();
  // This dataset holds only the type-14 TLV, and no hex was given, so there is no extended PAN ID
  // to parse and nothing is written.
  noEpan.threadDataset = "0e080000000000010000";
  refused = MatterThreadHandoffStore::storeHandoff(noEpan);
  ASSERT_THAT(refused, testing::HasError("MatterStandardCommissioning", 1));
  EXPECT_EQ(refused.error().localizedDescription(),
            "Could not parse Extended PAN ID from hub Thread dataset");
  EXPECT_EQ(MatterAppGroupHandoff::readThreadHandoff(), std::nullopt);

  // The given identifier spares the dataset any decoding: it is kept as text, lower-cased.
  CommissioningOptions given = threadOptions();
  given.threadDataset = "  NOT-HEX Dataset ";
  given.extendedPanIdHex = "0102030405060708";
  ASSERT_THAT(MatterThreadHandoffStore::storeHandoff(given), testing::IsOk());
  auto snapshot = MatterAppGroupHandoff::readThreadHandoff();
  ASSERT_TRUE(snapshot.has_value());
  // The dataset text is trimmed as well as lower-cased.
  EXPECT_EQ(snapshot->operationalDatasetHex, "not-hex dataset");
  EXPECT_EQ(snapshot->extendedPanId, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // The log gives only the identifier sizes; the dataset itself is not printed.
  EXPECT_EQ(testing::loggedLines(log_).back(),
            "Thread handoff stored (dataset redacted, epan=8 bytes, ba=16 bytes)");
}

class PreStoreTest : public MatterThreadHandoffStoreTest {
 protected:
  // Starts the pre-store; the returned count is how often it completed.
  std::shared_ptr<int> preStore(const CommissioningOptions& options) {
    // The shared counter outlives the call, so completions that arrive later on the executor are
    // still counted.
    auto completions = std::make_shared<int>(0);
    MatterThreadHandoffStore::preStoreThreadCredentialsIfPossible(
        options, [completions] { ++*completions; });
    return completions;
  }
  // Keeps only the pre-store's own lines, since other steps log to the same sink.
  std::vector<std::string> preStoreLines() const {
    std::vector<std::string> lines;
    for (const auto& line : testing::loggedLines(log_)) {
      if (line.starts_with("[ThreadPreStore]")) lines.push_back(line);
    }
    return lines;
  }
  // Type of the latest log entry of any kind, which in these tests is the pre-store's last line.
  platform::log::LogType lastType() const { return log_.entries().back().type; }
};

TEST_F(PreStoreTest, StoresUnderTheExtendedAddressAndLogsSuccess) {
  auto completions = preStore(threadOptions());
  EXPECT_EQ(*completions, 0);  // never inside the call
  executor_.runUntilIdle();
  EXPECT_EQ(*completions, 1);
  EXPECT_EQ(preStoreLines(),
            std::vector<std::string>{"[ThreadPreStore] storeCredentials succeeded"});
  // The credentials are filed under the eight-byte extended address and hold the dataset's decoded
  // bytes.
  EXPECT_EQ(platform::threadnetwork::THClient().retrieveCredentials(
                {0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70, 0x81}),
            (Bytes{0x0e, 0x08, 0,    0,    0,    0,    0,    1,    0,    0,
                   0x02, 0x08, 0xde, 0xad, 0x00, 0xbe, 0xef, 0x00, 0xca, 0xfe}));
  executor_.advance(20);  // the cancelled time-out says nothing
  EXPECT_EQ(*completions, 1);
  EXPECT_EQ(preStoreLines().size(), 1u);
}

TEST_F(PreStoreTest, BenignAnswersAreSkippedOthersFailedAndNoneFailTheCaller) {
  struct Case {
    const char* name;
    Answer answer;
    std::string line;
    platform::log::LogType type;
  };
  // Already-stored and the home error are logged as benign skips at Default type, and not-entitled
  // as a failure at Error type. In all three the caller's completion runs once when the answer
  // comes at 0.5 s.
  const Case cases[] = {
      {"duplicate item", Answer::alreadyStored,
       "[ThreadPreStore] storeCredentials skipped (benign): The credentials are already stored "
       "for this border agent",
       platform::log::LogType::Default},
      {"home error 2", Answer::homeError,
       "[ThreadPreStore] storeCredentials skipped (benign): The home store could not complete "
       "the operation",
       platform::log::LogType::Default},
      {"not entitled", Answer::notEntitled,
       "[ThreadPreStore] storeCredentials failed: This process may not manage Thread network "
       "credentials",
       platform::log::LogType::Error}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each scripted answer arrives after half a virtual second.
    ScopedCredentialStoreBehavior behavior({c.answer, 0.5});
    auto completions = preStore(threadOptions());
    executor_.advance(0.5);
    EXPECT_EQ(*completions, 1);
    EXPECT_EQ(preStoreLines().back(), c.line);
    EXPECT_EQ(lastType(), c.type);
  }
}

TEST_F(PreStoreTest, GivesUpAfterTenSecondsAndDropsALateAnswer) {
  // The store is scripted to answer at 12 s, past the 10 s time-out.
  ScopedCredentialStoreBehavior behavior({Answer::store, 12});
  auto completions = preStore(threadOptions());
  // Nothing has completed at 9.9 s; at 10 s the time-out completes the caller once and logs an
  // Error-type failure.
  executor_.advance(9.9);
  EXPECT_EQ(*completions, 0);
  executor_.advance(0.1);
  EXPECT_EQ(*completions, 1);
  EXPECT_EQ(preStoreLines(),
            std::vector<std::string>{
                "[ThreadPreStore] storeCredentials failed: THClient.storeCredentials did not "
                "respond within 10s — the build most likely lacks "
                "manage-thread-network-credentials and the XPC connection was invalidated"});
  EXPECT_EQ(lastType(), platform::log::LogType::Error);
  executor_.advance(5);  // the store's answer at 12 s finds the claim taken
  EXPECT_EQ(*completions, 1);
  EXPECT_EQ(preStoreLines().size(), 1u);
}

TEST_F(PreStoreTest, AStoreThatNeverAnswersEndsAtTheTimeOut) {
  // A store that never answers still completes the caller, at the ten-second mark.
  ScopedCredentialStoreBehavior behavior({Answer::never, 0});
  auto completions = preStore(threadOptions());
  executor_.advance(10);
  EXPECT_EQ(*completions, 1);
}

TEST_F(PreStoreTest, SkipsWithoutADatasetAnAddressOrValidHex) {
  CommissioningOptions none;
  // Empty options skip without logging, yet the completion still runs.
  auto completions = preStore(none);
  executor_.runUntilIdle();
  EXPECT_EQ(*completions, 1);
  EXPECT_TRUE(preStoreLines().empty());

  CommissioningOptions noAddress = threadOptions();
  noAddress.extendedAddressHex.reset();
  completions = preStore(noAddress);
  executor_.runUntilIdle();
  EXPECT_EQ(*completions, 1);
  EXPECT_EQ(preStoreLines().back(), "[ThreadPreStore] extendedAddress missing; skipping");

  CommissioningOptions badHex = threadOptions();
  // Three hex digits cannot decode into whole bytes, so the pre-store skips before calling the
  // store.
  badHex.threadDataset = "0e0";
  completions = preStore(badHex);
  executor_.runUntilIdle();
  EXPECT_EQ(*completions, 1);
  EXPECT_EQ(preStoreLines().back(), "[ThreadPreStore] dataset hex invalid; skipping");
  EXPECT_EQ(lastType(), platform::log::LogType::Default);  // warnings go out at type default
}

// The store answers on a thread of its own while the time-out waits on another; the answer
// reaches the caller once, on the main queue.
TEST(PreStoreOnThreadsTest, AnswerFromAnotherThreadResumesTheMainQueueOnce) {
  // A real threaded executor is installed as current, so Queue::main runs on its main loop.
  platform::dispatch::ThreadedExecutor executor(/*installAsCurrent=*/true);
  testing::TemporaryHome home;
  platform::log::testing::CaptureSink log;
  std::atomic<int> completions = 0;
  // Starting from the main queue lets the completion check that it is back on that same queue.
  platform::dispatch::Queue::main().async([&] {
    MatterThreadHandoffStore::preStoreThreadCredentialsIfPossible(threadOptions(), [&] {
      EXPECT_TRUE(platform::dispatch::Queue::main().isCurrent());
      ++completions;
      // Stopping with 0 ends runMainLoopWithin with that value before its ten-second limit.
      executor.stopMainLoop(0);
    });
  });
  EXPECT_EQ(testing::runMainLoopWithin(executor, std::chrono::seconds(10)), 0);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(testing::loggedLines(log).back(), "[ThreadPreStore] storeCredentials succeeded");
}

}  // namespace
}  // namespace corvana
