/*
 * Checks UserDefaults suites, which read and write a JSON file under Preferences in CORVANA_HOME,
 * together with containerURL, which gives the group's folder under AppGroups. Typed getters give a
 * stored value only when it has their own type. A damaged file reads as empty, text that is not
 * UTF-8 is refused, and names that are not plain file names are refused. Folder permissions are
 * checked on each open, and temporary files left by a crash are cleaned up. A peer process writing
 * at the same time must not cost either process an update.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/appgroup/AppGroupError.h"
#include "platform/appgroup/Container.h"
#include "platform/appgroup/UserDefaults.h"
#include "platform/appgroup/testing/ScopedAppGroupAvailability.h"
#include "tests/platform/appgroup/ChildProcess.h"
#include "tests/platform/appgroup/TemporaryHome.h"
#include "tests/support/Matchers.h"

namespace platform::appgroup {
namespace {

using corvana::testing::ChildProcess;
using corvana::testing::HasError;
using corvana::testing::IsOk;
using corvana::testing::TemporaryHome;
using testing::ScopedAppGroupAvailability;
using namespace std::chrono_literals;

constexpr const char* kGroup = "group.com.corvana.test";

// Only the permission bits; if stat fails, the failure is reported and the zeroed struct gives 0.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// gtest's ASSERT macros work only in functions returning void, so a failure here aborts instead.
UserDefaults openSuite() {
  auto defaults = UserDefaults::suite(kGroup);
  EXPECT_THAT(defaults, IsOk());
  if (!defaults) std::abort();
  return *defaults;
}

TEST(UserDefaultsTest, EachTypeReadsBackOnlyAsItself) {
  TemporaryHome home;
  UserDefaults defaults = openSuite();
  ASSERT_THAT(defaults.set("text", "Porch light"), IsOk());
  ASSERT_THAT(defaults.set("flag", true), IsOk());
  ASSERT_THAT(defaults.set("lines", std::vector<std::string>{"a", "", "c"}), IsOk());
  ASSERT_THAT(defaults.set("empty", std::string()), IsOk());

  UserDefaults reopened = openSuite();  // nothing is cached in the handle
  EXPECT_EQ(reopened.string("text"), "Porch light");
  EXPECT_EQ(reopened.string("empty"), "");
  EXPECT_TRUE(reopened.boolValue("flag"));
  EXPECT_EQ(reopened.stringArray("lines"), (std::vector<std::string>{"a", "", "c"}));

  // A bool read as a string gives no value, and the lines below check the other cross-type and
  // missing reads the same way.
  EXPECT_EQ(reopened.string("flag"), std::nullopt);
  EXPECT_FALSE(reopened.boolValue("text"));
  EXPECT_EQ(reopened.stringArray("text"), std::nullopt);
  EXPECT_EQ(reopened.object("missing"), std::nullopt);
  EXPECT_FALSE(reopened.boolValue("missing"));

  ASSERT_THAT(reopened.removeObject("text"), IsOk());
  // Removing a key that was never set still succeeds.
  ASSERT_THAT(reopened.removeObject("never-set"), IsOk());
  // The removal made through `reopened` is seen through `defaults`, since both read the same file.
  EXPECT_EQ(defaults.object("text"), std::nullopt);
  EXPECT_THAT(defaults.synchronize(), IsOk());
  // The folder and the file are both private to the owner.
  EXPECT_EQ(modeOf(home.path() + "/Preferences"), 0700u);
  EXPECT_EQ(modeOf(home.path() + "/Preferences/group.com.corvana.test.json"), 0600u);
}

TEST(UserDefaultsTest, UpdateChangesTheCurrentValueOrRemovesIt) {
  TemporaryHome home;
  UserDefaults defaults = openSuite();
  auto append = [](std::optional<UserDefaults::Value> current) {
    std::vector<std::string> lines;
    if (current && std::holds_alternative<std::vector<std::string>>(*current)) {
      lines = std::get<std::vector<std::string>>(*current);
    }
    lines.push_back("line " + std::to_string(lines.size()));
    return std::optional<UserDefaults::Value>(std::move(lines));
  };
  ASSERT_THAT(defaults.update("lines", append), IsOk());
  ASSERT_THAT(defaults.update("lines", append), IsOk());
  EXPECT_EQ(defaults.stringArray("lines"), (std::vector<std::string>{"line 0", "line 1"}));

  // Returning an empty optional removes the key.
  ASSERT_THAT(defaults.update("lines", [](auto) { return std::optional<UserDefaults::Value>(); }),
              IsOk());
  EXPECT_EQ(defaults.object("lines"), std::nullopt);
}

TEST(UserDefaultsTest, ADamagedFileReadsAsAnEmptySuiteAndCanBeWrittenAgain) {
  TemporaryHome home;
  UserDefaults defaults = openSuite();
  const std::string file = home.path() + "/Preferences/group.com.corvana.test.json";
  // Cut-off JSON, a top-level array, an empty file and a byte string that is not text.
  for (const char* damaged : {"{\"text\": \"cut off", "[\"an array\"]", "", "\xff\xfe"}) {
    SCOPED_TRACE(damaged);
    std::ofstream(file, std::ios::trunc) << damaged;
    EXPECT_EQ(defaults.string("text"), std::nullopt);
    // Writing over the damaged file must succeed, and the value must read back afterward.
    ASSERT_THAT(defaults.set("text", "again"), IsOk());
    EXPECT_EQ(defaults.string("text"), "again");
  }
}

TEST(UserDefaultsTest, ValuesOfOtherTypesAreKeptButReadAsAbsent) {
  TemporaryHome home;
  UserDefaults defaults = openSuite();
  std::ofstream(home.path() + "/Preferences/group.com.corvana.test.json")
      << R"({"count": 3, "mixed": ["a", 1]})";
  // A stored number is not among the types object() returns, so it reads as absent.
  EXPECT_EQ(defaults.object("count"), std::nullopt);
  EXPECT_EQ(defaults.stringArray("mixed"), std::nullopt);
  ASSERT_THAT(defaults.set("text", "x"), IsOk());
  std::ifstream stored(home.path() + "/Preferences/group.com.corvana.test.json");
  std::string content((std::istreambuf_iterator<char>(stored)), {});
  // After an unrelated write the number is still in the file, written in exactly this form.
  EXPECT_NE(content.find("\"count\": 3"), std::string::npos) << content;
}

TEST(UserDefaultsTest, TextThatIsNotUtf8IsRefusedAndNothingIsStored) {
  TemporaryHome home;
  UserDefaults defaults = openSuite();
  ASSERT_THAT(defaults.set("text", "kept"), IsOk());
  EXPECT_THAT(defaults.set("text", std::string("bad \xc3\x28")),
              HasError(kAppGroupErrorDomain, kAppGroupBadValue));
  EXPECT_THAT(defaults.set("lines", std::vector<std::string>{"ok", "\xed\xa0\x80"}),
              HasError(kAppGroupErrorDomain, kAppGroupBadValue));
  // The refused writes left the earlier value as it was and stored no "lines" key.
  EXPECT_EQ(defaults.string("text"), "kept");
  EXPECT_EQ(defaults.object("lines"), std::nullopt);
}

TEST(UserDefaultsTest, ContainerAndSuiteCanBeTakenAwaySeparately) {
  TemporaryHome home;
  {
    // The first argument switches the container off or on, the second the suite; each is restored
    // when its scope ends.
    ScopedAppGroupAvailability noSuite(true, false);
    EXPECT_THAT(UserDefaults::suite(kGroup), HasError(kAppGroupErrorDomain, kAppGroupUnavailable));
    EXPECT_NE(containerURL(kGroup), std::nullopt);
  }
  {
    ScopedAppGroupAvailability noContainer(false, true);
    EXPECT_THAT(UserDefaults::suite(kGroup), IsOk());
    EXPECT_EQ(containerURL(kGroup), std::nullopt);
  }
  EXPECT_THAT(UserDefaults::suite(kGroup), IsOk());
  auto container = containerURL(kGroup);
  ASSERT_NE(container, std::nullopt);
  // The container lives at AppGroups/<group name> under the home and is private to the owner.
  EXPECT_EQ(container->string(), home.path() + "/AppGroups/group.com.corvana.test");
  EXPECT_EQ(modeOf(container->string()), 0700u);
}

// The folders are checked each time they are opened, not only when they are made: one removed
// since is made again, and one that others can write to is refused.
TEST(UserDefaultsTest, FoldersAreMadeAgainWhenRemovedAndRefusedWhenOthersCanWriteThem) {
  TemporaryHome home;
  const std::string preferences = home.path() + "/Preferences";
  // Creates the Preferences folder and, through containerURL, the container folder.
  ASSERT_THAT(openSuite().set("text", "one"), IsOk());
  ASSERT_NE(containerURL(kGroup), std::nullopt);

  std::filesystem::remove_all(preferences);
  std::filesystem::remove_all(home.path() + "/AppGroups");
  // Both folders were removed, and opening and writing the suite makes Preferences again with mode
  // 0700.
  ASSERT_THAT(openSuite().set("text", "two"), IsOk());
  EXPECT_EQ(openSuite().string("text"), "two");
  EXPECT_EQ(modeOf(preferences), 0700u);
  auto container = containerURL(kGroup);
  ASSERT_NE(container, std::nullopt);
  EXPECT_EQ(modeOf(container->string()), 0700u);

  // A folder others can write to is refused: 0770 lets the group write to it, and 0707 lets
  // everyone else write to it.
  ASSERT_EQ(::chmod(preferences.c_str(), 0770), 0);
  ASSERT_EQ(::chmod(container->c_str(), 0707), 0);
  EXPECT_THAT(UserDefaults::suite(kGroup), HasError(kAppGroupErrorDomain, kAppGroupUnavailable));
  EXPECT_EQ(containerURL(kGroup), std::nullopt);

  // A file where a folder of the path should be: nothing is made through it.
  std::filesystem::remove_all(home.path() + "/AppGroups");
  // A regular file stands where the AppGroups folder belongs.
  std::ofstream(home.path() + "/AppGroups") << "x";
  EXPECT_EQ(containerURL(kGroup), std::nullopt);
  // The file is neither removed nor replaced by a folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(home.path() + "/AppGroups"));
}

// A crash of the app or the extension host while writing leaves, at worst, a whole copy of a
// hand-off or of the suite under a temporary name; the next process to open the folder removes it.
TEST(UserDefaultsTest, OpeningTheContainerOrTheSuiteRemovesWhatACrashLeft) {
  TemporaryHome home;
  const std::string group = home.path() + "/AppGroups/" + kGroup;
  const std::string preferences = home.path() + "/Preferences";
  // Temporaries of a writer that is gone (a pid above any pid_max) and of earlier versions,
  // which named no writer.
  const std::vector<std::string> left = {
      group + "/.matter-thread-handoff.plist.tmp-0123456789abcdef",
      group + "/.matter-commission-handoff.plist.tmp-2147483646-7-0123456789abcdef",
      preferences + "/." + kGroup + ".json.tmp-fedcba9876543210"};
  std::filesystem::create_directories(group);
  std::filesystem::create_directories(preferences);
  // The folders get the owner-only mode that opening accepts; otherwise opening would refuse them
  // before any cleanup.
  std::filesystem::permissions(home.path() + "/AppGroups", std::filesystem::perms(0700));
  std::filesystem::permissions(group, std::filesystem::perms(0700));
  std::filesystem::permissions(preferences, std::filesystem::perms(0700));
  for (const std::string& path : left) std::ofstream(path) << "network key";

  ASSERT_NE(containerURL(kGroup), std::nullopt);
  ASSERT_THAT(UserDefaults::suite(kGroup), IsOk());
  // Each leftover temporary file is gone after one containerURL call and one suite open.
  for (const std::string& path : left) EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

TEST(UserDefaultsTest, NamesThatAreNotPlainFileNamesHaveNoSuiteOrContainer) {
  TemporaryHome home;
  // The empty name, the two dot names and names containing a slash.
  for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(UserDefaults::suite(name), HasError(kAppGroupErrorDomain, kAppGroupUnavailable));
    EXPECT_EQ(containerURL(name), std::nullopt);
  }
}

TEST(UserDefaultsTest, TwoProcessesWritingAtOnceLoseNoUpdate) {
  TemporaryHome home;
  // Each process writes 150 keys of its own into the same suite.
  constexpr int kKeys = 150;
  auto peer = ChildProcess::start(APPGROUP_PEER_PATH, {});
  ASSERT_NE(peer, nullptr);
  // The peer writes keys "peer0" to "peer149" while this process writes "test0" to "test149".
  ASSERT_TRUE(peer->send(std::string("defaults ") + kGroup + " peer " + std::to_string(kKeys)));
  UserDefaults defaults = openSuite();
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_THAT(defaults.set("test" + std::to_string(i), std::to_string(i)), IsOk());
  }
  // The peer answers "defaults-set" after its last write.
  ASSERT_TRUE(peer->waitForLine("defaults-set", 60s));
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(defaults.string("test" + std::to_string(i)), std::to_string(i));
    // Every key from both writers must be present, so no write replaced the file with a copy that
    // lacked the other process's keys.
    EXPECT_EQ(defaults.string("peer" + std::to_string(i)), std::to_string(i));
  }
}

}  // namespace
}  // namespace platform::appgroup
