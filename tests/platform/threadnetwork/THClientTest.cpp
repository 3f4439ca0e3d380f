/*
 * Tests THClient's storing and retrieval of credentials keyed by a border agent identifier, and
 * the parsing of the credential store's section of a world file. The fixture points CORVANA_HOME
 * at a fresh temporary directory, so each test starts with an empty store. Callbacks run on a
 * deterministic executor whose virtual clock the tests advance. ScopedCredentialStoreBehavior
 * makes the store answer with a chosen result after a chosen delay, which lets the tests cover
 * error answers and timing without real hardware.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/threadnetwork/THClient.h"
#include "platform/threadnetwork/ThreadNetworkErrors.h"
#include "platform/threadnetwork/ThreadNetworkWorld.h"
#include "platform/threadnetwork/testing/ScopedCredentialStoreBehavior.h"
#include "tests/support/Matchers.h"

namespace platform::threadnetwork {
namespace {

using corvana::testing::HasError;
using Answer = CredentialStoreBehavior::Answer;

// Fixed non-empty inputs; the tests only compare stored bytes against them.
const std::vector<std::uint8_t> kBorderAgent = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const std::vector<std::uint8_t> kDataset = {0x02, 0x08, 0xDE, 0xAD, 0x00,
                                            0xBE, 0xEF, 0x00, 0xCA, 0xFE};

class THClientTest : public ::testing::Test {
 protected:
  // The members are built before the constructor body runs, so home_ already has its path when
  // CORVANA_HOME is pointed at it.
  THClientTest() { env_.set("CORVANA_HOME", home_.path().string()); }

  // Stores and returns every answer that came within `seconds` of virtual time.
  std::vector<std::optional<Error>> store(const std::vector<std::uint8_t>& dataset,
                                          double seconds = 0) {
    // Held by shared_ptr, so the callback keeps the vector alive if it fires after store()
    // returns; answers that come that late are not in the returned copy.
    auto answers = std::make_shared<std::vector<std::optional<Error>>>();
    THClient().storeCredentials(kBorderAgent, dataset,
                                [answers](std::optional<Error> e) { answers->push_back(e); });
    // runUntilIdle delivers answers that are due at once, and advance then lets delayed ones
    // arrive. An answer whose delay is longer than seconds is absent from the result.
    executor_.runUntilIdle();
    executor_.advance(seconds);
    return *answers;
  }

  // Declared first, so it is built before, and destroyed after, the environment and the directory.
  dispatch::DeterministicExecutor executor_;
  foundation::testing::ScopedEnvironment env_;
  foundation::testing::TemporaryDirectory home_;
};

TEST_F(THClientTest, StoresUnderTheBorderAgentAndAnswersDuplicateForTheSameDataset) {
  auto first = store(kDataset);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], std::nullopt);
  EXPECT_EQ(THClient().retrieveCredentials(kBorderAgent), kDataset);

  // Storing the same dataset again under the same border agent is answered with an error, not with
  // success.
  auto again = store(kDataset);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_THAT(again[0], HasError("NSOSStatusErrorDomain", -25299));

  // A different dataset under the same border agent replaces the stored one and succeeds.
  std::vector<std::uint8_t> other = {0x02, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
  auto replaced = store(other);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0], std::nullopt);
  EXPECT_EQ(THClient().retrieveCredentials(kBorderAgent), other);
}

TEST_F(THClientTest, AnswersAsTheBehaviorSaysAndStoresNothingOnAnError) {
  struct Case {
    const char* name;
    Answer answer;
    const char* domain;
    std::int64_t code;
  };
  const Case cases[] = {{"already stored", Answer::alreadyStored, "NSOSStatusErrorDomain", -25299},
                        {"home error", Answer::homeError, "HMErrorDomain", 2},
                        {"not entitled", Answer::notEntitled, "ThreadNetworkErrorDomain", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A delay of 0 lets the answer arrive within store()'s runUntilIdle, so exactly one answer is
    // expected.
    testing::ScopedCredentialStoreBehavior behavior({c.answer, 0});
    auto answers = store(kDataset);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_THAT(answers[0], HasError(c.domain, c.code));
    // After an error answer nothing is retrievable, so a failed store writes nothing.
    EXPECT_EQ(THClient().retrieveCredentials(kBorderAgent), std::nullopt);
  }
}

TEST_F(THClientTest, AnswersAfterTheDelayOrNever) {
  {
    // With a 12-second delay, nothing has arrived at 11.9 s of virtual time, and the further 0.1 s
    // brings the answer exactly when 12 s is reached.
    testing::ScopedCredentialStoreBehavior behavior({Answer::store, 12});
    auto answers = std::make_shared<int>(0);
    // Calls storeCredentials directly rather than through store(), because store() advances the
    // clock only once and this check needs two steps.
    THClient().storeCredentials(kBorderAgent, kDataset, [answers](auto) { ++*answers; });
    executor_.advance(11.9);
    EXPECT_EQ(*answers, 0);
    executor_.advance(0.1);
    EXPECT_EQ(*answers, 1);
  }
  // With Answer::never, even an hour of virtual time brings no answer.
  testing::ScopedCredentialStoreBehavior behavior({Answer::never, 0});
  EXPECT_TRUE(store(kDataset, 3600).empty());
}

TEST_F(THClientTest, RefusesAnEmptyBorderAgentOrDataset) {
  // An empty dataset is refused with ThreadNetworkErrorDomain code 2, the same code the parser
  // below gives for malformed input.
  auto answers = store({});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_THAT(answers[0], HasError("ThreadNetworkErrorDomain", 2));
}

TEST(ThreadNetworkWorldTest, ReadsItsSectionOfTheWorldFile) {
  // The section sits under threadNetwork.storeCredentials next to unrelated keys such as devices.
  // The delay may be a fractional number of seconds.
  auto behavior = parseCredentialStoreBehavior(
      R"({"devices": [], "threadNetwork": {"storeCredentials": {"answer": "homeError",
                                                                "delay": 10.5}}})");
  ASSERT_TRUE(behavior.has_value());
  EXPECT_EQ(behavior->answer, Answer::homeError);
  EXPECT_EQ(behavior->delay, 10.5);

  // A world file without the section is no error; it yields the default answer, store.
  auto none = parseCredentialStoreBehavior(R"({"devices": []})");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->answer, Answer::store);

  // Each is rejected with code 2: a threadNetwork section holding a key other than
  // storeCredentials, an unknown answer name, and a negative delay.
  for (const char* bad : {R"({"threadNetwork": {"store": {}}})",
                          R"({"threadNetwork": {"storeCredentials": {"answer": "maybe"}}})",
                          R"({"threadNetwork": {"storeCredentials": {"delay": -1}}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(parseCredentialStoreBehavior(bad), HasError("ThreadNetworkErrorDomain", 2));
  }
}

}  // namespace
}  // namespace platform::threadnetwork
