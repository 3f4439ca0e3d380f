/*
 * Tests how the commissioner keeps its storage folder and its persisted node identifier counter,
 * with a temporary home directory standing in for the user's home. The fixture points CORVANA_HOME
 * at a fresh temporary directory and creates the storage folder, so every test starts with no
 * counter file. attachedCommissioner creates the commissioner and attaches an event emitter, and
 * the counter's load message is logged within that call. Tests seed the counter file with 8-byte
 * little-endian values, take identifiers with takeNodeId, then read the file back and compare
 * exact log lines collected by a CaptureSink.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commissioning/MatterCommissioner.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"
#include "tests/commissioning/LogLines.h"

namespace corvana {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::Contains;
using ::testing::HasSubstr;

Bytes readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncates before writing, so a shorter seed such as the 7-byte case leaves none of the earlier
// file's bytes behind.
void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Encodes value in the 8-byte little-endian layout the counter file is compared against: 10
// becomes 0x0A followed by seven zero bytes.
Bytes littleEndian(std::uint64_t value) {
  Bytes bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return bytes;
}

class MatterCommissionerTest : public ::testing::Test {
 protected:
  // Setting CORVANA_HOME before any commissioner exists makes it resolve its storage inside the
  // temporary directory, and creating the folder lets writeBytes seed the counter file before the
  // commissioner loads it.
  MatterCommissionerTest() {
    environment_.set("CORVANA_HOME", home_.path().string());
    std::filesystem::create_directories(storagePath());
  }

  std::filesystem::path storagePath() const {
    return home_.path() / "Application Support" / "MatterController";
  }
  std::filesystem::path counterFile() const { return storagePath() / "next_node_id"; }

  // A commissioner as the module makes it: created, then attached at once.
  std::shared_ptr<MatterCommissioner> attachedCommissioner() {
    auto commissioner = MatterCommissioner::create();
    // An empty emitter is enough, because these tests look only at logs, files and returned
    // identifiers.
    commissioner->attachEventEmitter({});
    return commissioner;
  }

  platform::foundation::testing::ScopedEnvironment environment_;
  platform::foundation::testing::TemporaryDirectory home_;
};

TEST_F(MatterCommissionerTest, KeepsItsFilesUnderApplicationSupport) {
  auto commissioner = MatterCommissioner::create();
  EXPECT_EQ(commissioner->storagePath(), storagePath());
  EXPECT_EQ(commissioner->credentialsFileURL(), storagePath() / "pi_credentials.json");
}

// With no file the counter begins at 2, one past the reported maximum existing device of 1.
// Loading writes nothing, and the first take returns 2 and persists the next value, 3.
TEST_F(MatterCommissionerTest, CounterStartsAtTwoWithoutAFile) {
  platform::log::testing::CaptureSink log;
  auto commissioner = attachedCommissioner();
  EXPECT_THAT(testing::loggedLines(log),
              Contains("📋 Initialized Node ID counter: 2 (max existing device: 1)"));
  EXPECT_FALSE(std::filesystem::exists(counterFile())) << "loading writes nothing";

  EXPECT_EQ(commissioner->takeNodeId(std::nullopt), 2u);
  EXPECT_EQ(readBytes(counterFile()), littleEndian(3));
  EXPECT_THAT(testing::loggedLines(log),
              Contains("📋 Assigning Node ID: 2 to new device (phone counter)"));
}

TEST_F(MatterCommissionerTest, CounterResumesFromTheFile) {
  struct Case {
    std::string name;
    Bytes content;
    std::uint64_t first;
  };
  // Stored values 0 and 1 are raised to 2, and any file size other than 8 bytes counts as no file.
  // At UINT64_MAX the take returns the maximum, and the persisted value stays there instead of
  // wrapping to 0.
  const Case cases[] = {
      {"holds 10", littleEndian(10), 10},
      {"holds 0", littleEndian(0), 2},
      {"holds 1", littleEndian(1), 2},
      {"7 bytes count as absent", Bytes(7, 0x09), 2},
      {"9 bytes count as absent", Bytes(9, 0x09), 2},
      {"largest identifier", littleEndian(UINT64_MAX), UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(counterFile(), c.content);
    auto commissioner = attachedCommissioner();
    EXPECT_EQ(commissioner->takeNodeId(std::nullopt), c.first);
    // The file must hold the taken value plus one, e.g. holding 10 gives 10 and then 11 on disk,
    // except at UINT64_MAX where the value stays unchanged.
    EXPECT_EQ(readBytes(counterFile()), littleEndian(c.first == UINT64_MAX ? c.first : c.first + 1))
        << "rewritten with 8 bytes, and never wrapped to 0";
  }
}

TEST_F(MatterCommissionerTest, LoadedCounterIsLogged) {
  writeBytes(counterFile(), littleEndian(10));
  platform::log::testing::CaptureSink log;
  attachedCommissioner();
  EXPECT_THAT(testing::loggedLines(log),
              Contains("📋 Loaded Node ID counter: 10 (persisted: 10, max existing: 1)"));
}

// The file says 4, but a stored device whose nodeId is the text "41" pushes the next identifier to
// 42, while the numeric 99 is skipped. loadNextNodeId is called again because the devices were
// appended after attach had already loaded the counter.
TEST_F(MatterCommissionerTest, CounterStaysAheadOfCommissionedDevices) {
  writeBytes(counterFile(), littleEndian(4));
  auto commissioner = attachedCommissioner();
  commissioner->appendCommissionedDevice(nlohmann::json{{"nodeId", "41"}});
  commissioner->appendCommissionedDevice(nlohmann::json{{"nodeId", 99}});  // not text: ignored
  commissioner->loadNextNodeId();
  EXPECT_EQ(commissioner->takeNodeId(std::nullopt), 42u);
}

// A hub-reserved nodeId in the options is returned as given and neither advances nor rewrites the
// counter. Options without a nodeId fall back to the counter, which still yields 10.
TEST_F(MatterCommissionerTest, HubReservedNodeIdLeavesTheCounterAlone) {
  writeBytes(counterFile(), littleEndian(10));
  auto commissioner = attachedCommissioner();
  platform::log::testing::CaptureSink log;
  EXPECT_EQ(commissioner->takeNodeId(CommissioningOptions{.nodeId = 5}), 5u);
  EXPECT_THAT(testing::loggedLines(log), Contains("📋 Using hub-reserved Node ID: 5"));
  EXPECT_EQ(readBytes(counterFile()), littleEndian(10));
  EXPECT_EQ(commissioner->takeNodeId(CommissioningOptions{}), 10u);
}

// Removing the storage folder makes the write fail. The failure is logged, yet the in-memory
// counter still advances (2, then 3), and once the folder exists again the take of 4 persists 5.
TEST_F(MatterCommissionerTest, CounterSurvivesAFailedWrite) {
  std::filesystem::remove_all(storagePath());
  auto commissioner = attachedCommissioner();
  platform::log::testing::CaptureSink log;

  EXPECT_EQ(commissioner->takeNodeId(std::nullopt), 2u);
  EXPECT_THAT(testing::loggedLines(log),
              Contains(HasSubstr("⚠️ Failed to persist Node ID counter: ")));
  EXPECT_EQ(commissioner->takeNodeId(std::nullopt), 3u) << "the counter in memory goes on";

  std::filesystem::create_directories(storagePath());
  EXPECT_EQ(commissioner->takeNodeId(std::nullopt), 4u);
  EXPECT_EQ(readBytes(counterFile()), littleEndian(5));
  EXPECT_THAT(testing::loggedLines(log), Contains("💾 Persisted Node ID counter: 5"));
}

TEST_F(MatterCommissionerTest, CounterFileIsReplacedWholeAndOwnerOnly) {
  writeBytes(counterFile(), littleEndian(7));
  auto commissioner = attachedCommissioner();
  EXPECT_EQ(commissioner->takeNodeId(std::nullopt), 7u);
  // The counter file must end up readable and writable by its owner only, with no group or other
  // bits.
  EXPECT_EQ(std::filesystem::status(counterFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Opens the folder to group and others and leaves a temporary copy of the credentials file behind.
// Attaching must narrow the folder to owner-only access and delete the temporary copy while
// keeping the real credentials file.
TEST_F(MatterCommissionerTest, StartMakesTheStorageFolderOwnerOnlyAndClearsWhatACrashLeft) {
  namespace fs = std::filesystem;
  fs::create_directories(storagePath());
  fs::permissions(storagePath(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  // The credentials file's temporary copy, holding the identity protection key.
  const fs::path stale = storagePath() / ".pi_credentials.json.tmp-00112233445566aa";
  std::ofstream(stale) << R"({"ipk": "secret"})";
  std::ofstream(storagePath() / "pi_credentials.json") << "{}";

  attachedCommissioner();
  EXPECT_EQ(fs::status(storagePath()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(storagePath() / "pi_credentials.json"));
}

// Four threads take 25 identifiers each. All 100 must be distinct and the smallest must be 2, and
// the file must end at 2 + 100 = 102, so no take is lost and the last value written is the
// highest.
TEST_F(MatterCommissionerTest, ConcurrentTakesHandOutDistinctIdentifiers) {
  auto commissioner = attachedCommissioner();
  constexpr int kThreads = 4;
  constexpr int kTakes = 25;
  std::vector<std::vector<std::uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTakes; ++i) taken[t].push_back(commissioner->takeNodeId(std::nullopt));
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::uint64_t> all;
  for (const auto& ids : taken) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kTakes));
  EXPECT_EQ(*all.begin(), 2u);
  EXPECT_EQ(readBytes(counterFile()), littleEndian(2 + kThreads * kTakes));
}

}  // namespace
}  // namespace corvana
