// The "ControllerDiscovery" module as JavaScript sees it: the real CorvanaHub runs discovery.js
// in its Node.js runtime inside the browsing namespace of a private mDNS network (MdnsNetwork),
// where the test publishes hubs and border routers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/foundation/testing/TemporaryDirectory.h"
#include "tests/app/ChildProcess.h"
#include "tests/network/MdnsNetwork.h"

namespace corvana {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Paths supplied by the build as macros: the hub program, the built discovery bundle and the
// source resources directory.
constexpr const char* kCorvanaHub = CORVANA_HUB_PATH;
constexpr const char* kBundle = DISCOVERY_BUNDLE_PATH;
constexpr const char* kSourceResources = SOURCE_RESOURCES_PATH;
// Bounds both the wait for the script's found step and the wait for the process to exit.
constexpr std::chrono::seconds kRunBound{40};

// Collects the child's JSON step reports. Only lines starting with "E2E " count, and they are
// parsed without exceptions. Lines that are not objects with a string step are skipped, and a
// later report of the same step replaces the earlier one.
std::map<std::string, json> steps(const std::string& output) {
  std::map<std::string, json> result;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("E2E ")) continue;
    json report = json::parse(line.substr(4), nullptr, false);
    if (!report.is_object() || !report.contains("step") || !report["step"].is_string()) continue;
    const std::string step = report["step"];
    result[step] = std::move(report);
  }
  return result;
}

TEST(DiscoveryBundleTest, FindsHubsAndBorderRoutersFromJavaScript) {
  testing::MdnsNetwork network;
  ASSERT_TRUE(network.ready()) << network.error();
  platform::foundation::testing::TemporaryDirectory resources;
  platform::foundation::testing::TemporaryDirectory home;
  std::filesystem::copy_file(kBundle, resources.path() / "main.jsbundle");
  // The PAA roots file is copied next to the bundle, in the same resources directory the app is
  // pointed at.
  std::filesystem::copy_file(std::filesystem::path(kSourceResources) / "dcl-paa-roots.pem",
                             resources.path() / "dcl-paa-roots.pem");
  // The app runs in the browsing namespace, with that namespace's bus as its system bus.
  const auto launcher = home.path() / "run-in-namespace";
  // The launcher execs the network's script with "exec", its directory, "b" and the hub path.
  // Single quotes keep paths that contain spaces as one word each.
  std::ofstream(launcher) << "#!/bin/sh\nexec '" << network.script() << "' exec '"
                          << network.directory().string() << "' b '" << kCorvanaHub << "'\n";
  // owner_all grants read, write and execute to the owner, so the launcher can be run.
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);

  network.publish("Hub One", "_corvana-hub._tcp", 8443,
                  {"controller_id=ctrl-1", "mac=aa:01", "version=2.0", "fabric_id=c0a1"});
  network.publish("Hub Two", "_corvana-hub._tcp", 8443, {"controller_id=ctrl-2", "mac=aa:02"});
  // The border routers are published in reverse name order; the script must report them with
  // otbr-a first.
  network.publish("otbr-b", "_meshcop._udp", 49154, {"rv=1"});
  network.publish("otbr-a", "_meshcop._udp", 49155, {"rv=1"});

  corvana::testing::ChildProcess app(
      launcher.string(),
      {{"CORVANA_RESOURCES", resources.path().string()}, {"CORVANA_HOME", home.path().string()}});
  // Hub One is withdrawn only after the script reports its found step, so the script sees the
  // removal while it runs.
  ASSERT_TRUE(app.waitForOutput("\"step\":\"found\"", kRunBound))
      << app.standardOutput() << app.standardError();
  network.withdraw("Hub One");
  const auto status = app.waitForExit(kRunBound);
  const std::string output = app.standardOutput() + app.standardError();
  ASSERT_EQ(status, 0) << output;
  // Step reports are read from standard output only; standard error is used just for failure
  // messages.
  auto run = steps(app.standardOutput());
  ASSERT_TRUE(run.contains("done")) << output;

  // Before discovery starts the controller list must be empty, and starting must resolve with
  // null.
  EXPECT_EQ(run["before"]["controllers"], json::array());
  EXPECT_EQ(run["started"]["value"], nullptr);
  const json& found = run["found"]["controllers"];
  ASSERT_EQ(found.size(), 2u) << found.dump(2);
  for (const json& hub : found) {
    EXPECT_EQ(hub["ipAddress"], "192.0.2.1") << hub.dump();
    EXPECT_EQ(hub["alternateIpAddresses"], json({"192.0.2.9"})) << hub.dump();
    EXPECT_EQ(hub["port"], 8443);
  }
  // All nine payload keys must be present, in exactly this order.
  EXPECT_THAT(run["payload"]["keys"],
              ElementsAre("alternateIpAddresses", "controllerId", "fabricId", "hostname",
                          "ipAddress", "lastSeen", "macAddress", "port", "version"));

  // Withdrawing Hub One must produce exactly one controllerRemoved event, for ctrl-1, and leave
  // only ctrl-2 listed.
  EXPECT_EQ(run["removed"]["events"],
            json::parse(R"([{"name": "controllerRemoved", "body": {"identifier": "ctrl-1"}}])"));
  ASSERT_EQ(run["removed"]["controllers"].size(), 1u);
  EXPECT_EQ(run["removed"]["controllers"][0]["controllerId"], "ctrl-2");

  const json& routers = run["routers"]["routers"];
  ASSERT_EQ(routers.size(), 2u) << routers.dump(2);
  EXPECT_EQ(routers[0]["instanceName"], "otbr-a");
  EXPECT_EQ(routers[0]["port"], 49155);
  EXPECT_EQ(routers[1]["instanceName"], "otbr-b");
  EXPECT_GE(run["routers"]["elapsed"].get<int>(), 1000);
}

}  // namespace
}  // namespace corvana
