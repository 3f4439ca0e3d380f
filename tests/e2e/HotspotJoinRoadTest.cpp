// The hotspot join, end to end: the real CorvanaHub runs a bundle that joins the hub's setup
// hotspot through "SetupWifi", against a simulated world this test writes. The bundle reports
// each answer as a line "E2E <json>"; the test reads them.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/foundation/testing/TemporaryDirectory.h"
#include "tests/app/ChildProcess.h"

namespace corvana {
namespace {

using corvana::testing::ChildProcess;
using nlohmann::json;

constexpr const char* kCorvanaHub = CORVANA_HUB_PATH;

// Real time: the run waits for one retry (0.3 s) and one dismissal grace (1.5 s); this bound only
// keeps a stalled run from hanging CI.
constexpr std::chrono::seconds kRunBound{60};

// Asks for the current network, joins the hub's hotspot (the system first answers that the
// device is already associated), joins it again, leaves it, reads the network again, and tries
// a hotspot whose picker the user closes.
constexpr const char* kBundle = R"js(
'use strict';
(async () => {
  const wifi = NativeModules.SetupWifi;
  const report = (step, value) => console.log('E2E ' + JSON.stringify({ step, value }));
  report('before', await wifi.getCurrentSsid());
  report('join', await wifi.joinAccessoryHotspot('CorvanaHub-Setup', 'Corvana Hub'));
  report('joined', await wifi.getCurrentSsid());
  report('again', await wifi.joinAccessoryHotspot('CorvanaHub-Setup', 'Corvana Hub'));
  report('leave', await wifi.leaveJoinedNetwork('CorvanaHub-Setup'));
  report('after', await wifi.getCurrentSsid());
  report('closed', await wifi.joinAccessoryHotspot('OtherHub-Setup', 'Other Hub'));
})().catch((error) => {
  console.log('E2E ' + JSON.stringify({ step: 'error', value: String(error) }));
  process.exitCode = 2;
});
)js";

TEST(HotspotJoinRoadTest, JoinsTheHotspotOfTheWorldFileAndReadsItsSsid) {
  platform::foundation::testing::TemporaryDirectory resources;
  platform::foundation::testing::TemporaryDirectory home;
  platform::foundation::testing::TemporaryDirectory world;
  std::ofstream(resources.path() / "main.jsbundle") << kBundle;
  const auto worldFile = world.path() / "world.json";
  std::ofstream(worldFile) << json{{"accessories",
                                    {{"hotspots",
                                      {{{"ssid", "CorvanaHub-Setup"}, {"join", {13, "joined"}}},
                                       {{"ssid", "OtherHub-Setup"}, {"user", "dismiss"}}}},
                                     {"currentSsid", "E2E-Home"}}}}
                                  .dump();

  ChildProcess app(kCorvanaHub, {{"CORVANA_RESOURCES", resources.path().string()},
                                 {"CORVANA_HOME", home.path().string()},
                                 {"CORVANA_SIMULATION", worldFile.string()}});
  const auto status = app.waitForExit(kRunBound);
  const std::string output = app.standardOutput() + app.standardError();
  ASSERT_EQ(status, 0) << output;

  std::map<std::string, json> steps;
  std::istringstream lines(app.standardOutput());
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("E2E ")) continue;
    json report = json::parse(line.substr(4), nullptr, false);
    if (report.is_object()) steps[report.value("step", "")] = report["value"];
  }
  ASSERT_FALSE(steps.contains("error")) << steps["error"];
  EXPECT_EQ(steps["before"], "E2E-Home") << output;
  EXPECT_EQ(steps["join"], json({{"status", "joined"}, {"ssid", "CorvanaHub-Setup"}})) << output;
  EXPECT_EQ(steps["joined"], "CorvanaHub-Setup");
  EXPECT_EQ(steps["again"], json({{"status", "joined"}, {"ssid", "CorvanaHub-Setup"}}));
  EXPECT_TRUE(steps.contains("leave") && steps["leave"].is_null());
  EXPECT_EQ(steps["after"], "E2E-Home");
  EXPECT_EQ(steps["closed"], json({{"status", "cancelled"}}));

  // The app's own log shows the retry after the stale configuration, and the reused consent.
  EXPECT_NE(app.standardError().find("\"CorvanaHub-Setup\" already associated via a stale "
                                     "configuration this app owns — removing it and retrying once"),
            std::string::npos)
      << app.standardError();
  EXPECT_NE(app.standardError().find("reusing the authorisation for \"CorvanaHub-Setup\""),
            std::string::npos);
}

}  // namespace
}  // namespace corvana
