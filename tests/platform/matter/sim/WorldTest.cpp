#include <gtest/gtest.h>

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
  World::shared().reset(WorldConfig{});
  EXPECT_EQ(bluetooth::Radio::shared().state(), bluetooth::ManagerState::unauthorized);
}

}  // namespace
}  // namespace platform::matter::sim
