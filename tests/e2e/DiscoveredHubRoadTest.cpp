// The main job with discovery, end to end: the hub simulator serves and advertises itself inside
// one namespace of a private mDNS network (MdnsNetwork), and CorvanaHub runs the shipped bundle in
// the other, with no hub address given: it finds the hub through "ControllerDiscovery", reaches it
// at its namespace address under the pinned root the simulator made, and adds the demo world's
// devices on both roads.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/foundation/testing/TemporaryDirectory.h"
#include "tests/app/ChildProcess.h"
#include "tests/network/MdnsNetwork.h"

namespace corvana {
namespace {

using corvana::testing::ChildProcess;
using nlohmann::json;

// Each constant takes its value from a preprocessor macro that has to be defined when this file is
// compiled; none of them is defined here.
constexpr const char* kCorvanaHub = CORVANA_HUB_PATH;
constexpr const char* kHubSimulator = HUB_SIMULATOR_PATH;
constexpr const char* kHubTlsCertificates = HUB_TLS_CERTIFICATES_PATH;
constexpr const char* kHubCertificateAuthority = HUB_CERTIFICATE_AUTHORITY_PATH;
constexpr const char* kSourceResources = SOURCE_RESOURCES_PATH;
constexpr const char* kExtensionHost = EXTENSION_HOST_PATH;
constexpr const char* kTessarin = TESSARIN_PATH;
constexpr std::chrono::seconds kRunBound{150};

// Writes an executable script that runs `command` in namespace `side` of `network`.
std::string inNamespace(const testing::MdnsNetwork& network, const std::filesystem::path& script,
                        const std::string& side, const std::string& command) {
  // Because of `exec`, the script's own process becomes the network script instead of a shell
  // waiting on it. `command` is appended unquoted, so callers wrap their own paths in single
  // quotes, as both calls below do.
  std::ofstream(script) << "#!/bin/sh\nexec '" << network.script() << "' exec '"
                        << network.directory().string() << "' " << side << " " << command << "\n";
  // This sets owner read, write and execute and replaces any other bits. Without the execute bit
  // the script could not be started as a program.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script.string();
}

TEST(DiscoveredHubRoadTest, TheShippedBundleFindsTheAdvertisedHubAndAddsBothDevices) {
  testing::MdnsNetwork network;
  ASSERT_TRUE(network.ready()) << network.error();
  platform::foundation::testing::TemporaryDirectory work;

  const std::string hubDirectory = (work.path() / "hub").string();
  ChildProcess simulator(
      inNamespace(network, work.path() / "run-hub", "a",
                  std::string("node '") + kHubSimulator + "' --directory '" + hubDirectory +
                      "' --listen 192.0.2.1 --tls-certificates '" + kHubTlsCertificates +
                      "' --certificate-authority '" + kHubCertificateAuthority + "' --resources '" +
                      kSourceResources + "'"),
      {});
  // The app is started only after the simulator has advertised itself, so discovery has something
  // to find. The simulator gets up to 60 seconds to do so.
  ASSERT_TRUE(simulator.waitForOutput("advertised _corvana-hub._tcp", std::chrono::seconds(60)))
      << simulator.standardOutput() << simulator.standardError();
  const std::string& announced = simulator.standardOutput();
  const auto readyAt = announced.find("READY ");
  ASSERT_NE(readyAt, std::string::npos) << announced;
  const json ready = json::parse(
      announced.substr(readyAt + 6, announced.find('\n', readyAt) - readyAt - 6), nullptr, false);
  ASSERT_TRUE(ready.is_object()) << announced;

  platform::foundation::testing::TemporaryDirectory home;
  // The app runs in namespace "b". Its resources folder is the one the simulator announced in its
  // READY line, not one made by the test.
  ChildProcess app(
      inNamespace(network, work.path() / "run-app", "b", std::string("'") + kCorvanaHub + "'"),
      {{"CORVANA_RESOURCES", ready["resources"].get<std::string>()},
       {"CORVANA_HOME", home.path().string()},
       {"CORVANA_SIMULATION", std::nullopt},
       {"CORVANA_HUB_URL", std::nullopt},
       {"CORVANA_HUB_TLS_HOST", std::nullopt},
       {"CORVANA_MATTER_EXTENSION_HOST", kExtensionHost},
       {"CORVANA_MATTER_EXTENSION", kTessarin}});
  ASSERT_EQ(app.waitForExit(kRunBound), 0) << app.standardOutput() << app.standardError();
  const std::string& out = app.standardOutput();
  // `host`, `controllerId` and the port all come from the simulator's own READY report. So the
  // expected discovery line is built from what the simulator announced, not from fixed values.
  const std::string host = ready["hostName"];
  const std::string controllerId = ready["controllerId"];
  // Each line is searched for on its own, with its trailing newline, so only whole-line content is
  // checked. The order in which they appear is not.
  for (const std::string& line :
       {"Hub " + controllerId + " found by discovery at 192.0.2.1:" +
            std::to_string(ready["port"].get<int>()) + " (" + host + ")\n",
        std::string("Credentials signed by the hub\n"),
        std::string("Hub event: device 1 recorded, node 2 \"Corvana Demo Light\" (direct road)\n"),
        std::string("Hub event: device 2 recorded, node 3 \"Corvana Demo Sensor\" (system road)\n"),
        std::string("Hub event stream closed\n")}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  }

  // After SIGTERM the simulator must exit with 0, and its own log must show it recorded the
  // sensor. This checks the hub side of the system road as well as the app's report.
  simulator.sendSignal(SIGTERM);
  EXPECT_EQ(simulator.waitForExit(), 0) << simulator.standardError();
  EXPECT_NE(simulator.standardError().find("device 2 recorded: node 3 \"Corvana Demo Sensor\""),
            std::string::npos)
      << simulator.standardError();
}

}  // namespace
}  // namespace corvana
