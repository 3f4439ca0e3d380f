/*
 * Exercises parseWorldConfig, which turns a world file's JSON text into a WorldConfig holding the
 * devices, the Bluetooth state and an optional accessory world. One test sets every key and checks
 * that each lands in its field, and also checks the defaults filled in for keys that are left out.
 * Another test feeds unusable input and expects kInvalidWorldFile with a description naming the
 * path of the offending key, such as devices[0].passcode. readWorldConfig, given a path that does
 * not exist, refuses in the same way.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/matter/sim/SimulationErrors.h"
#include "platform/matter/sim/WorldFile.h"
#include "tests/support/Matchers.h"

namespace platform::matter::sim {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(WorldFileTest, ReadsEveryKey) {
  // The second device sets only thread, so the checks on it show what the parser fills in for a
  // device with no name.
  auto config = parseWorldConfig(R"({
    "bluetooth": "poweredOff",
    "localNetworkAccess": false,
    "devices": [{
      "name": "Porch light", "discriminator": 3000, "passcode": 11223344,
      "vendorId": 4937, "productId": 12, "productName": "Porch", "nodeLabel": "Front",
      "transports": ["onNetwork"], "wifi": {"ssid": "Home", "password": "pw"},
      "onNetwork": true, "commissioningWindow": {"discriminator": 5, "passcode": 55667788},
      "attestation": "untrusted",
      "endpoints": [{"id": 2, "deviceTypes": [{"deviceType": 256, "revision": 3}],
                     "serverClusters": [6, 8]}],
      "delays": {"pase": 2.5},
      "faults": {"connectNetwork": {"networkingStatus": 7, "joinsAnyway": true},
                 "findOperational": {"noResponse": true}, "addNOC": {"fail": true}},
      "responseDelay": 0.5, "answersInteractions": false
    }, {
      "thread": {"extendedPanId": "dead00beef00cafe"}
    }],
    "accessories": {
      "hotspots": [{"ssid": "Hub-1", "user": "noAnswer", "join": [13, "noAnswer", "joined"]},
                   {"ssid": "Hub-2", "user": "dismiss", "join": 7},
                   {"ssid": "Hub-3"}],
      "known": [{"displayName": "Old hub", "ssid": "Hub-0", "state": "awaitingAuthorization"},
                {"displayName": "No hotspot"}],
      "currentSsid": "Home"
    }
  })");
  ASSERT_THAT(config, IsOk());
  EXPECT_EQ(config->bluetooth, bluetooth::ManagerState::poweredOff);
  EXPECT_FALSE(config->localNetworkAccess);
  ASSERT_EQ(config->devices.size(), 2u);
  const DeviceConfig& light = config->devices[0];
  EXPECT_EQ(light.name, "Porch light");
  EXPECT_EQ(light.discriminator, 3000);
  EXPECT_EQ(light.passcode, 11223344u);
  EXPECT_EQ(light.vendorID, 4937);
  EXPECT_EQ(light.productID, 12);
  EXPECT_EQ(light.nodeLabel, "Front");
  EXPECT_THAT(light.transports, ElementsAre(Transport::onNetwork));
  EXPECT_EQ(light.wifi->password, "pw");
  EXPECT_TRUE(light.onNetwork);
  EXPECT_EQ(light.commissioningWindow->passcode, 55667788u);
  // "attestation": "untrusted" is what clears attestationTrusted.
  EXPECT_FALSE(light.attestationTrusted);
  ASSERT_EQ(light.endpoints.size(), 1u);
  EXPECT_EQ(light.endpoints[0].deviceTypes[0].revision, 3);
  EXPECT_THAT(light.endpoints[0].serverClusters, ElementsAre(6, 8));
  EXPECT_EQ(light.delays.at(CommissioningStep::pase), 2.5);
  EXPECT_EQ(light.faults.at(CommissioningStep::connectNetwork).networkingStatus, 7);
  EXPECT_TRUE(light.faults.at(CommissioningStep::connectNetwork).joinsAnyway);
  EXPECT_TRUE(light.faults.at(CommissioningStep::findOperational).noResponse);
  EXPECT_TRUE(light.faults.at(CommissioningStep::addNOC).fail);
  EXPECT_EQ(light.responseDelay, 0.5);
  EXPECT_FALSE(light.answersInteractions);

  const DeviceConfig& sensor = config->devices[1];
  // A device without a name is called by its place in the list: the second entry becomes "device
  // 2".
  EXPECT_EQ(sensor.name, "device 2");
  ASSERT_TRUE(sensor.thread);
  // The extended PAN id is 16 hex digits read two to a byte in order, so "dead00beef00cafe" starts
  // with 0xDE and ends with 0xFE.
  EXPECT_EQ(sensor.thread->extendedPanID[0], 0xDE);
  EXPECT_EQ(sensor.thread->extendedPanID[7], 0xFE);

  using namespace accessory;
  ASSERT_TRUE(config->accessories);
  const AccessoryWorldConfig& accessories = *config->accessories;
  EXPECT_EQ(accessories.currentSsid, "Home");
  // A number under join becomes a failure with that code, and a list keeps its outcomes in order.
  // A hotspot with neither user nor join gets the pick answer and a single joined outcome.
  EXPECT_THAT(accessories.hotspots,
              ElementsAre(HotspotConfig{"Hub-1",
                                        PickerAnswer::noAnswer,
                                        {JoinOutcome::failed(13), JoinOutcome::noAnswer(),
                                         JoinOutcome::joined()}},
                          HotspotConfig{"Hub-2", PickerAnswer::dismiss, {JoinOutcome::failed(7)}},
                          HotspotConfig{"Hub-3", PickerAnswer::pick, {JoinOutcome::joined()}}));
  // A known accessory with no ssid keeps no SSID, and one with no state counts as authorized.
  EXPECT_THAT(accessories.accessories,
              ElementsAre(Accessory{"Old hub", "Hub-0", AccessoryState::awaitingAuthorization},
                          Accessory{"No hotspot", std::nullopt, AccessoryState::authorized}));
}

TEST(WorldFileTest, WithoutAccessoriesTheAccessoryWorldIsLeftAlone) {
  // With no accessories section the field stays empty, which WorldTest shows makes a reset leave
  // the accessory world untouched.
  auto config = parseWorldConfig(R"({"devices": []})");
  ASSERT_THAT(config, IsOk());
  EXPECT_FALSE(config->accessories);
}

TEST(WorldFileTest, RefusesWhatItCannotUseAndSaysWhere) {
  struct Case {
    const char* json;
    const char* where;
  };
  // The first two inputs are not a JSON object, so the error can only point at the whole file. The
  // bounds show in pairs with the test above: passcode 11223344 passes while 100000000 fails, and
  // discriminator 3000 passes while 4096 fails. Unknown keys inside a device, a delay or a fault
  // are refused. So are a Wi-Fi and a Thread network on one device, an empty join list and a null
  // currentSsid.
  const Case cases[] = {
      {"not json", "the file"},
      {R"([1, 2])", "the file"},
      {R"({"devices": [{"nmae": "x"}]})", "devices[0].nmae"},
      {R"({"bluetooth": "on"})", "bluetooth"},
      {R"({"devices": [{"passcode": 100000000}]})", "devices[0].passcode"},
      {R"({"devices": [{"discriminator": 4096}]})", "devices[0].discriminator"},
      {R"({"devices": [{"vendorId": -1}]})", "devices[0].vendorId"},
      {R"({"devices": [{"transports": ["softAP"]}]})", "devices[0].transports[0]"},
      {R"({"devices": [{"thread": {"extendedPanId": "DEAD"}}]})", "extendedPanId"},
      {R"({"devices": [{"wifi": {"ssid": "a"}, "thread": {"extendedPanId": "DEAD00BEEF00CAFE"}}]})",
       "both"},
      {R"({"devices": [{"delays": {"paring": 1}}]})", "devices[0].delays.paring"},
      {R"({"devices": [{"delays": {"pase": -1}}]})", "devices[0].delays.pase"},
      {R"({"devices": [{"faults": {"pase": {"explode": true}}}]})", "explode"},
      {R"({"devices": [{"endpoints": [{"id": 0}]}]})", "devices[0].endpoints[0].id"},
      {R"({"devices": [{"attestation": "maybe"}]})", "devices[0].attestation"},
      {R"({"accessories": [{"ssid": "Hub"}]})", "accessories"},
      {R"({"accessories": {"hotspot": []}})", "accessories.hotspot"},
      {R"({"accessories": {"hotspots": [{"user": "pick"}]}})", "accessories.hotspots[0]"},
      {R"({"accessories": {"hotspots": [{"ssid": "H", "user": "later"}]}})",
       "accessories.hotspots[0].user"},
      {R"({"accessories": {"hotspots": [{"ssid": "H", "join": "fails"}]}})",
       "accessories.hotspots[0].join"},
      {R"({"accessories": {"hotspots": [{"ssid": "H", "join": ["joined", 1.5]}]}})",
       "accessories.hotspots[0].join[1]"},
      {R"({"accessories": {"hotspots": [{"ssid": "H", "join": []}]}})",
       "accessories.hotspots[0].join"},
      {R"({"accessories": {"known": [{"ssid": "H", "state": 20}]}})", "accessories.known[0].state"},
      {R"({"accessories": {"currentSsid": null}})", "accessories.currentSsid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto config = parseWorldConfig(c.json);
    // ASSERT stops the case before error() is read on a result that holds a config.
    ASSERT_THAT(config, HasError(kSimulationErrorDomain, SimulationErrorCode::kInvalidWorldFile));
    EXPECT_THAT(config.error().localizedDescription(), HasSubstr(c.where));
  }
}

// An unknown top-level section such as "networks" is skipped, unlike an unknown key inside a
// device, which is refused.
TEST(WorldFileTest, LeavesOtherStandInsSectionsAlone) {
  auto config = parseWorldConfig(R"({"networks": [{"ssid": "Hub"}], "devices": []})");
  ASSERT_THAT(config, IsOk());
  EXPECT_TRUE(config->devices.empty());
}

TEST(WorldFileTest, MissingFileIsRefused) {
  EXPECT_THAT(readWorldConfig("/nonexistent/world.json"),
              HasError(kSimulationErrorDomain, SimulationErrorCode::kInvalidWorldFile));
}

}  // namespace
}  // namespace platform::matter::sim
