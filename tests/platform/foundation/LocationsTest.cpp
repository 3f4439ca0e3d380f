/*
 * Checks where the home, application-support and resource locations come from: environment
 * variables in a fixed order with empty and relative values skipped, a default resources folder,
 * resource lookup confined to that folder, and keys read from an Info.plist there. The fixture
 * gives each test its own environment and temporary directory, so every test sets the variables it
 * relies on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/Locations.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "tests/support/Matchers.h"

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;
using corvana::testing::IsOk;

class LocationsTest : public ::testing::Test {
 protected:
  testing::ScopedEnvironment env_;
  testing::TemporaryDirectory dir_;
};

TEST_F(LocationsTest, HomeFollowsEnvironmentInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> corvanaHome, xdgDataHome, home;
    fs::path expected;
  };
  // Order is CORVANA_HOME as given, then XDG_DATA_HOME with corvana appended, then HOME with
  // .local/share/corvana appended.
  const Case cases[] = {
      {"explicit home wins", "/srv/corvana", "/data", "/home/u", "/srv/corvana"},
      {"empty counts as unset", "", "/data", "/home/u", "/data/corvana"},
      {"XDG data home", std::nullopt, "/data", "/home/u", "/data/corvana"},
      {"relative XDG is ignored", std::nullopt, "data", "/home/u", "/home/u/.local/share/corvana"},
      {"HOME fallback", std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/corvana"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto apply = [&](const char* name, const std::optional<std::string>& value) {
      value ? env_.set(name, *value) : env_.unset(name);
    };
    apply("CORVANA_HOME", c.corvanaHome);
    apply("XDG_DATA_HOME", c.xdgDataHome);
    apply("HOME", c.home);
    EXPECT_EQ(corvanaHome(), c.expected);
    // Application Support always sits directly under whichever home was chosen.
    EXPECT_EQ(applicationSupportDirectory(), c.expected / "Application Support");
    EXPECT_TRUE(hasHomeLocation());
    EXPECT_TRUE(hasHomeLocationInEnvironment());
  }

  // A relative HOME is no home: the user database gives one, never the working directory.
  env_.unset("CORVANA_HOME");
  env_.unset("XDG_DATA_HOME");
  env_.set("HOME", "home/u");
  EXPECT_TRUE(corvanaHome().is_absolute()) << corvanaHome();
  // With HOME relative or unset and XDG_DATA_HOME relative, nothing in the environment qualifies,
  // even though corvanaHome still finds an absolute path.
  EXPECT_FALSE(hasHomeLocationInEnvironment());
  env_.unset("HOME");
  EXPECT_FALSE(hasHomeLocationInEnvironment());
  env_.set("XDG_DATA_HOME", "data");
  EXPECT_FALSE(hasHomeLocationInEnvironment());
}

TEST_F(LocationsTest, ResourcesDefaultToSourceTree) {
  env_.unset("CORVANA_RESOURCES");
  EXPECT_TRUE(resourcesDirectory().is_absolute());
  // Unset, the default is an absolute folder named resources.
  EXPECT_EQ(resourcesDirectory().filename(), "resources");
  env_.set("CORVANA_RESOURCES", dir_.path().string());
  EXPECT_EQ(resourcesDirectory(), dir_.path());
}

TEST_F(LocationsTest, FindsResourcesByNameAndTypeOnly) {
  env_.set("CORVANA_RESOURCES", dir_.path().string());
  ASSERT_THAT(writeFile(dir_.path() / "main.jsbundle", {}), IsOk());
  ASSERT_THAT(writeFile(dir_.path() / "HubAccessory", {}), IsOk());
  // Placed in the parent of the resources folder, so only a lookup that escapes the folder could
  // find it.
  ASSERT_THAT(writeFile(dir_.path().parent_path() / "outside.pem", {}), IsOk());

  EXPECT_EQ(pathForResource("main", "jsbundle"), dir_.path() / "main.jsbundle");
  EXPECT_EQ(pathForResource("HubAccessory", ""), dir_.path() / "HubAccessory");
  EXPECT_EQ(pathForResource("dcl-paa-roots", "pem"), std::nullopt);
  EXPECT_EQ(pathForResource("main", "js"), std::nullopt);
  // Names with ".." or empty names are refused instead of being resolved outside the folder, and a
  // type must match exactly, so "js" does not find "main.jsbundle".
  EXPECT_EQ(pathForResource("../outside", "pem"), std::nullopt);
  EXPECT_EQ(pathForResource("..", ""), std::nullopt);
  EXPECT_EQ(pathForResource("", "jsbundle"), std::nullopt);
  // The file lies outside the temporary directory, so it is removed here by hand.
  fs::remove(dir_.path().parent_path() / "outside.pem");
}

TEST_F(LocationsTest, ReadsInfoPlistKeys) {
  env_.set("CORVANA_RESOURCES", dir_.path().string());
  EXPECT_EQ(infoPlistValue("CFBundleName"), std::nullopt);  // no Info.plist at all

  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<plist version=\"1.0\"><dict>"
      "<key>CFBundleName</key><string>CorvanaHub</string>"
      "<key>Empty</key><string></string>"
      "<key>Count</key><integer>3</integer>"
      "</dict></plist>";
  ASSERT_THAT(
      writeFile(dir_.path() / "Info.plist", std::vector<std::uint8_t>(xml.begin(), xml.end())),
      IsOk());
  EXPECT_EQ(infoPlistValue("CFBundleName"), PropertyList("CorvanaHub"));
  // An empty string is a value, not absence; only missing keys give nullopt.
  EXPECT_EQ(infoPlistValue("Empty"), PropertyList(""));
  EXPECT_EQ(infoPlistValue("Count"), PropertyList(3));
  EXPECT_EQ(infoPlistValue("Missing"), std::nullopt);

  // Two bytes that cannot parse as a plist make every key absent instead of raising an error.
  ASSERT_THAT(writeFile(dir_.path() / "Info.plist", std::vector<std::uint8_t>{'<', 'p'}), IsOk());
  EXPECT_EQ(infoPlistValue("CFBundleName"), std::nullopt);
}

}  // namespace
}  // namespace platform::foundation
