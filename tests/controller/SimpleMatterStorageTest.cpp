/*
 * Tests SimpleMatterStorage, which keeps each key's bytes as a file under one directory, with
 * slash-separated keys becoming nested subdirectories. Every test gets a fresh temporary home, and
 * the storage is rooted at its "MatterController" subdirectory. CaptureSink records only the log
 * entries made while it is alive, so tests create it just before the calls whose logging they
 * check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/SimpleMatterStorage.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"

namespace corvana {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::IsEmpty;

unsigned permissions(const std::filesystem::path& path) {
  struct stat info {};
  // EXPECT rather than ASSERT because the helper returns a value; when stat fails, info stays
  // zeroed and the mode reads as 0.
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Masking with 0777 drops the file-type and special bits, so a directory compares equal to 0700
  // and a file to 0600.
  return info.st_mode & 0777;
}

class SimpleMatterStorageTest : public ::testing::Test {
 protected:
  platform::foundation::testing::TemporaryDirectory home_;
  // Declared before storage_ because members initialize in declaration order, so the path exists
  // when storage_ is built from it.
  const std::filesystem::path storagePath_ = home_.path() / "MatterController";
  SimpleMatterStorage storage_{storagePath_};
};

TEST_F(SimpleMatterStorageTest, ReadingAKeyNeverWrittenGivesNothingSilently) {
  platform::log::testing::CaptureSink log;
  EXPECT_EQ(storage_.storageData("f/1/n"), std::nullopt);
  EXPECT_THAT(log.entries(), IsEmpty());
}

TEST_F(SimpleMatterStorageTest, KeysWithSlashesLiveInOwnerOnlySubDirectories) {
  const Bytes value{0x15, 0x00, 0xFF};
  ASSERT_TRUE(storage_.setStorageData(value, "f/1/n"));
  EXPECT_EQ(storage_.storageData("f/1/n"), value);
  EXPECT_TRUE(std::filesystem::is_regular_file(storagePath_ / "f" / "1" / "n"));
  EXPECT_EQ(permissions(storagePath_), 0700u);
  EXPECT_EQ(permissions(storagePath_ / "f" / "1"), 0700u);
  EXPECT_EQ(permissions(storagePath_ / "f" / "1" / "n"), 0600u);
}

TEST_F(SimpleMatterStorageTest, AnEmptyValueIsKeptAsAnEmptyFile) {
  ASSERT_TRUE(storage_.setStorageData({}, "g/lkgt"));
  EXPECT_EQ(storage_.storageData("g/lkgt"), Bytes{});
}

TEST_F(SimpleMatterStorageTest, WritingReplacesTheValue) {
  ASSERT_TRUE(storage_.setStorageData({1, 2, 3}, "k"));
  ASSERT_TRUE(storage_.setStorageData({4}, "k"));
  EXPECT_EQ(storage_.storageData("k"), Bytes{4});
}

TEST_F(SimpleMatterStorageTest, RemovingTwiceGivesTrueThenFalseAndKeepsSubDirectories) {
  ASSERT_TRUE(storage_.setStorageData({1}, "f/1/n"));
  EXPECT_TRUE(storage_.removeStorageData("f/1/n"));
  // Made after the first removal, so only the second, missing-key removal's logging is counted.
  platform::log::testing::CaptureSink log;
  EXPECT_FALSE(storage_.removeStorageData("f/1/n"));
  EXPECT_TRUE(log.entries().empty()) << "a key without a file is not logged";
  EXPECT_EQ(storage_.storageData("f/1/n"), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(storagePath_ / "f" / "1"));
}

TEST_F(SimpleMatterStorageTest, RemovingADirectoryKeyLeavesTheKeysInside) {
  ASSERT_TRUE(storage_.setStorageData({1}, "f/1/n"));
  EXPECT_FALSE(storage_.removeStorageData("f"));
  EXPECT_EQ(storage_.storageData("f/1/n"), Bytes{1});
}

TEST_F(SimpleMatterStorageTest, AWriteAfterTheDirectoryWasDeletedRecreatesIt) {
  ASSERT_TRUE(storage_.setStorageData({1}, "a"));
  std::filesystem::remove_all(storagePath_);
  ASSERT_TRUE(storage_.setStorageData({2}, "a"));
  EXPECT_EQ(storage_.storageData("a"), Bytes{2});
}

TEST_F(SimpleMatterStorageTest, RefusesKeysThatCouldLeaveTheDirectory) {
  // A file beside the storage directory that an escaping key would reach.
  ASSERT_TRUE(storage_.setStorageData({1}, "inside"));
  std::filesystem::create_directories(home_.path() / "outside");

  // Each key either is empty or absolute, has an empty, "." or ".." segment, or holds a NUL; the
  // three-argument string_view keeps the NUL inside a length-3 key.
  const std::string_view keys[] = {
      "",  "/etc/passwd", "../outside/x", "a/../../outside/x",        "a//b", "a/",
      ".", "a/./b",       "..",           std::string_view("a\0b", 3)};
  for (std::string_view key : keys) {
    SCOPED_TRACE(::testing::PrintToString(std::string(key)));
    platform::log::testing::CaptureSink log;
    const std::string k(key);
    EXPECT_FALSE(storage_.setStorageData({9}, k));
    EXPECT_EQ(storage_.storageData(k), std::nullopt);
    EXPECT_FALSE(storage_.removeStorageData(k));
    // Three entries, one for each refused set, read and remove.
    EXPECT_EQ(log.entries().size(), 3u) << "each refusal is logged";
  }
  // No escaping write reached the sibling directory.
  EXPECT_TRUE(std::filesystem::is_empty(home_.path() / "outside"));
  EXPECT_EQ(storage_.storageData("inside"), Bytes{1});
}

}  // namespace
}  // namespace corvana
