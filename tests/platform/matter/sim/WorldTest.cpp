/*
 * Checks that World::shared().reset pushes the Bluetooth state and the accessory world into their
 * shared objects only when the WorldConfig sets them. A default-constructed config leaves both as
 * the previous reset left them.
 */
#include <gtest/gtest.h>

#include "platform/accessory/testing/ScopedAccessoryWorld.h"
#include "platform/bluetooth/Radio.h"
#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/matter/sim/World.h"

namespace platform::matter::sim {
namespace {

TEST(WorldTest, WorldSetsTheRadioOnlyWhenItSaysSo) {
  dispatch::DeterministicExecutor executor;
  bluetooth::ScopedBluetoothWorld bluetooth(bluetooth::ManagerState::poweredOn);
  WorldConfig config;
  config.bluetooth = bluetooth::ManagerState::unauthorized;
  World::shared().reset(config);
  EXPECT_EQ(bluetooth::Radio::shared().state(), bluetooth::ManagerState::unauthorized);
  // WorldConfig{} sets no Bluetooth state, so the radio keeps unauthorized rather than going back
  // to the poweredOn it started with.
  World::shared().reset(WorldConfig{});
  EXPECT_EQ(bluetooth::Radio::shared().state(), bluetooth::ManagerState::unauthorized);
}

TEST(WorldTest, WorldSetsTheAccessoriesOnlyWhenItSaysSo) {
  dispatch::DeterministicExecutor executor;
  accessory::ScopedAccessoryWorld accessories;
  const accessory::Accessory known{"Hub", "Hub-Old", accessory::AccessoryState::authorized};
  accessory::AccessoryWorldConfig declared;
  declared.accessories = {known};
  declared.currentSsid = "Home";
  WorldConfig config;
  config.accessories = declared;
  World::shared().reset(config);
  EXPECT_EQ(accessories.currentSsid(), "Home");
  EXPECT_EQ(accessories.accessories(), std::vector{known});
  // Likewise an empty config leaves the current SSID as the last declared accessory world set it.
  World::shared().reset(WorldConfig{});
  EXPECT_EQ(accessories.currentSsid(), "Home");
}

}  // namespace
}  // namespace platform::matter::sim
