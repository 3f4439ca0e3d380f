/*
 * Tests MatterCommissioner in its role as the storage delegate of a real controller: valueForKey,
 * storeValue and removeValueForKey, each keyed by a key, a security level and a sharing type.
 * Values go into files under CORVANA_HOME/Application Support/MatterController. Each file name
 * carries the key together with the numbers of the level and the sharing type, and a slash in the
 * key becomes a subfolder. The fixture points CORVANA_HOME at a temporary directory, starts the
 * shared controller factory with in-memory storage and creates a controller on a new fabric. Its
 * destructor stops the factory again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commissioning/MatterCommissioner.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/DeviceControllerFactory.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "platform/matter/testing/TestFabric.h"
#include "tests/commissioning/LogLines.h"

namespace corvana {
namespace {

using platform::matter::StorageSecurityLevel;
using platform::matter::StorageSharingType;
using platform::matter::StorageValue;
using ::testing::Contains;
using ::testing::UnorderedElementsAre;

// In file names these two appear as 0_0, while kNotSecure with kSameFabric appears as 1_3, as
// LevelAndSharingTypeNameSeparateFiles checks.
constexpr auto kSecure = StorageSecurityLevel::secure;
constexpr auto kNotSecure = StorageSecurityLevel::notSecure;
constexpr auto kNotShared = StorageSharingType::notShared;
constexpr auto kSameFabric = StorageSharingType::sameFabric;

// The commissioner as the storage delegate of a real controller of the Matter stand-in.
class MatterCommissionerStorageDelegateTest : public ::testing::Test {
 protected:
  MatterCommissionerStorageDelegateTest() {
    // CORVANA_HOME is set before the commissioner is created, so the files the tests inspect under
    // storagePath() land in the temporary directory.
    environment_.set("CORVANA_HOME", home_.path().string());
    commissioner_ = MatterCommissioner::create();
    auto& factory = platform::matter::DeviceControllerFactory::sharedInstance();
    // EXPECT rather than ASSERT lets the constructor finish; each test then stops early through
    // ASSERT_TRUE(controller_) when no controller was made.
    EXPECT_TRUE(factory.startControllerFactory(
        {.storage = std::make_shared<platform::matter::InMemoryStorage>(),
         .productAttestationAuthorityCertificates = {}}));
    auto controller = factory.createControllerOnNewFabric(fabric_.startupParams());
    EXPECT_TRUE(controller.has_value());
    if (controller) controller_ = *controller;
  }
  ~MatterCommissionerStorageDelegateTest() override {
    // Stops the shared factory that the constructor started, so every test begins with the factory
    // stopped.
    platform::matter::DeviceControllerFactory::sharedInstance().stopControllerFactory();
  }

  std::filesystem::path storagePath() const {
    return home_.path() / "Application Support" / "MatterController";
  }

  platform::dispatch::DeterministicExecutor executor_;
  platform::matter::ScopedMatterWorld world_;
  platform::foundation::testing::ScopedEnvironment environment_;
  platform::foundation::testing::TemporaryDirectory home_;
  platform::matter::TestFabric fabric_ = platform::matter::TestFabric::create();
  // Declared after home_, so the commissioner and controller are destroyed before the temporary
  // directory and the restored environment.
  std::shared_ptr<MatterCommissioner> commissioner_;
  std::shared_ptr<platform::matter::DeviceController> controller_;
};

TEST_F(MatterCommissionerStorageDelegateTest, ReadingANewKeyGivesNothingAndCreatesNoFile) {
  ASSERT_TRUE(controller_);
  platform::log::testing::CaptureSink log;
  EXPECT_EQ(commissioner_->valueForKey(*controller_, "nodes", kSecure, kNotShared), std::nullopt);
  EXPECT_THAT(testing::loggedLines(log),
              Contains("📦 Storage Delegate: Key not found (expected for new keys): nodes"));
  // std::filesystem::is_empty throws when the path is missing, so this also expects the folder to
  // exist while holding no file.
  EXPECT_TRUE(std::filesystem::is_empty(storagePath()));
}

TEST_F(MatterCommissionerStorageDelegateTest, ValuesReadBackEqual) {
  ASSERT_TRUE(controller_);
  // One value of each StorageValue kind, including empty Data and a nested array, so a single
  // round trip covers them all.
  const StorageValue value{StorageValue::Dictionary{
      {"name", StorageValue{std::string("Kitchen")}},
      {"count", StorageValue{std::int64_t{-3}}},
      {"ratio", StorageValue{0.5}},
      {"enabled", StorageValue{true}},
      {"blob", StorageValue{StorageValue::Data{0x00, 0xFF}}},
      {"empty", StorageValue{StorageValue::Data{}}},
      {"list", StorageValue{StorageValue::Array{StorageValue{std::int64_t{1}},
                                                StorageValue{std::string("two")}}}},
  }};
  ASSERT_TRUE(commissioner_->storeValue(*controller_, value, "a/b", kSecure, kNotShared));
  EXPECT_EQ(commissioner_->valueForKey(*controller_, "a/b", kSecure, kNotShared), value);
  // Only the key's last component gets the _0_0 suffix of level and sharing type, and only the
  // first component gets the key_ prefix: "a/b" becomes key_a/b_0_0.
  EXPECT_TRUE(std::filesystem::is_regular_file(storagePath() / "key_a" / "b_0_0"));
}

TEST_F(MatterCommissionerStorageDelegateTest, AStoreStillSucceedsAfterItsFolderWasRemoved) {
  ASSERT_TRUE(controller_);
  ASSERT_TRUE(commissioner_->storeValue(*controller_, StorageValue{std::string("one")}, "a/b",
                                        kSecure, kNotShared));
  // Deleting the whole folder between the two stores means the second store has to create it
  // again.
  std::filesystem::remove_all(storagePath());
  ASSERT_TRUE(commissioner_->storeValue(*controller_, StorageValue{std::string("two")}, "a/b",
                                        kSecure, kNotShared));
  EXPECT_EQ(commissioner_->valueForKey(*controller_, "a/b", kSecure, kNotShared),
            StorageValue{std::string("two")});
  // The folder that is created again is limited to its owner, with permissions 0700.
  EXPECT_EQ(std::filesystem::status(storagePath()).permissions(), std::filesystem::perms(0700));
}

TEST_F(MatterCommissionerStorageDelegateTest, UnsignedNumbersReadBackByValue) {
  ASSERT_TRUE(controller_);
  ASSERT_TRUE(commissioner_->storeValue(*controller_, StorageValue{std::uint64_t{42}}, "n", kSecure,
                                        kNotShared));
  // An unsigned number that fits the signed range reads back as a signed one: 42 stored as uint64
  // compares equal to int64 42.
  EXPECT_EQ(commissioner_->valueForKey(*controller_, "n", kSecure, kNotShared),
            StorageValue{std::int64_t{42}});
  // Operational node ids reach 0xFFFFFFEFFFFFFFFF: above the signed range a number stays unsigned.
  const StorageValue nodes{StorageValue::Array{StorageValue{std::uint64_t{0xFFFFFFEFFFFFFFFF}},
                                               StorageValue{UINT64_MAX},
                                               StorageValue{std::int64_t{-1}}}};
  ASSERT_TRUE(commissioner_->storeValue(*controller_, nodes, "nodeIndex", kSecure, kNotShared));
  // The whole array compares equal: 0xFFFFFFEFFFFFFFFF and UINT64_MAX stay unsigned, and -1 stays
  // signed even though its bits match UINT64_MAX.
  EXPECT_EQ(commissioner_->valueForKey(*controller_, "nodeIndex", kSecure, kNotShared), nodes);
}

TEST_F(MatterCommissionerStorageDelegateTest, LevelAndSharingTypeNameSeparateFiles) {
  ASSERT_TRUE(controller_);
  ASSERT_TRUE(commissioner_->storeValue(*controller_, StorageValue{std::string("one")}, "k",
                                        kSecure, kNotShared));
  ASSERT_TRUE(commissioner_->storeValue(*controller_, StorageValue{std::string("two")}, "k",
                                        kNotSecure, kSameFabric));
  EXPECT_EQ(commissioner_->valueForKey(*controller_, "k", kSecure, kNotShared),
            StorageValue{std::string("one")});
  EXPECT_EQ(commissioner_->valueForKey(*controller_, "k", kNotSecure, kSameFabric),
            StorageValue{std::string("two")});
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(storagePath())) {
    names.push_back(entry.path().filename().string());
  }
  // Same key "k", two files: level 0 with sharing 0, and level 1 with sharing 3.
  EXPECT_THAT(names, UnorderedElementsAre("key_k_0_0", "key_k_1_3"));
}

TEST_F(MatterCommissionerStorageDelegateTest, RemovingTwiceIsTrueBothTimes) {
  ASSERT_TRUE(controller_);
  ASSERT_TRUE(
      commissioner_->storeValue(*controller_, StorageValue{true}, "k", kSecure, kNotShared));
  platform::log::testing::CaptureSink log;
  EXPECT_TRUE(commissioner_->removeValueForKey(*controller_, "k", kSecure, kNotShared));
  // A second removal of a key that is already gone still reports success, and it logs the key as
  // already removed.
  EXPECT_TRUE(commissioner_->removeValueForKey(*controller_, "k", kSecure, kNotShared));
  EXPECT_THAT(testing::loggedLines(log),
              Contains("📦 Storage Delegate: Key not found (already removed): k"));
  EXPECT_EQ(commissioner_->valueForKey(*controller_, "k", kSecure, kNotShared), std::nullopt);
}

TEST_F(MatterCommissionerStorageDelegateTest, ForeignOrDamagedFilesReadAsNothing) {
  ASSERT_TRUE(controller_);
  std::filesystem::create_directories(storagePath());
  // A file under the expected name that is not an archive reads back as no value, not as an error.
  std::ofstream(storagePath() / "key_damaged_0_0") << "not an archive";
  EXPECT_EQ(commissioner_->valueForKey(*controller_, "damaged", kSecure, kNotShared), std::nullopt);
}

TEST_F(MatterCommissionerStorageDelegateTest, RefusesKeysThatCouldLeaveTheFolder) {
  ASSERT_TRUE(controller_);
  // Covers the empty key, an absolute path, a parent step at the start and in the middle, an empty
  // component and a bare dot; all three operations must refuse each of them.
  for (const std::string key : {"", "/etc/x", "../x", "a/../../x", "a//b", "."}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(
        commissioner_->storeValue(*controller_, StorageValue{true}, key, kSecure, kNotShared));
    EXPECT_EQ(commissioner_->valueForKey(*controller_, key, kSecure, kNotShared), std::nullopt);
    EXPECT_FALSE(commissioner_->removeValueForKey(*controller_, key, kSecure, kNotShared));
  }
  // "../x" taken from MatterController would resolve to this path, so this checks that nothing was
  // written outside the folder.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "Application Support" / "x"));
}

}  // namespace
}  // namespace corvana
