/*
 * Tests Image lookup. named reads a file of that name from the directory set in CORVANA_RESOURCES,
 * and systemNamed finds built-in symbols.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/accessory/Image.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"

namespace platform::accessory {
namespace {

TEST(ImageTest, AssetsComeFromTheAppsResources) {
  foundation::testing::TemporaryDirectory resources;
  foundation::testing::ScopedEnvironment environment;
  environment.set("CORVANA_RESOURCES", resources.path().string());
  EXPECT_FALSE(Image::named("HubAccessory"));
  std::ofstream(resources.path() / "Empty").close();
  // An empty file yields no image, just as a missing file does.
  EXPECT_FALSE(Image::named("Empty"));

  std::ofstream(resources.path() / "HubAccessory") << "PNG";
  auto image = Image::named("HubAccessory");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->source(), Image::Source::kAsset);
  EXPECT_EQ(image->name(), "HubAccessory");
  // The image data is the file's bytes exactly as written.
  EXPECT_EQ(image->data(), (std::vector<std::uint8_t>{'P', 'N', 'G'}));
}

TEST(ImageTest, TheSystemHasTheRouterSymbol) {
  auto symbol = Image::systemNamed("wifi.router.fill");
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->source(), Image::Source::kSymbol);
  EXPECT_FALSE(symbol->data().empty());
  // Asset names are not found among the system symbols, and a default-built Image reports the
  // empty source.
  EXPECT_FALSE(Image::systemNamed("HubAccessory"));
  EXPECT_EQ(Image().source(), Image::Source::kEmpty);
}

}  // namespace
}  // namespace platform::accessory
