// Both commissioning roads, end to end: the real CorvanaHub runs road.js in its Node.js runtime
// against a simulated world this test writes, and the hub's certificate authority is the tools/
// program. The bundle reports each step as a line "E2E <json>"; the test reads them. On the
// direct road the app's own controller adds the device; on the system road the setup screens run
// phase 1 with Tessarin in the extension host process and the app commissions the device onto the
// hub's fabric. The last test runs the app's main job as scripts/run does: the shipped bundle on
// the demo world (from a file, with a slower sensor) against the hub simulator.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/matter/SetupPayload.h"
#include "platform/threadnetwork/THClient.h"
#include "tests/app/ChildProcess.h"

namespace corvana {
namespace {

using corvana::testing::ChildProcess;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kCorvanaHub = CORVANA_HUB_PATH;
constexpr const char* kHubCertificateAuthority = HUB_CERTIFICATE_AUTHORITY_PATH;
constexpr const char* kRoadBundle = ROAD_BUNDLE_PATH;
constexpr const char* kSourceResources = SOURCE_RESOURCES_PATH;
constexpr const char* kExtensionHost = EXTENSION_HOST_PATH;
constexpr const char* kTessarin = TESSARIN_PATH;
constexpr const char* kNoSystemBus = "unix:path=/nonexistent/corvana-e2e-system-bus";
constexpr const char* kHubSimulator = HUB_SIMULATOR_PATH;
constexpr const char* kHubTlsCertificates = HUB_TLS_CERTIFICATES_PATH;

// Real time: the simulated devices answer each step in a twentieth of a second, so a whole run
// takes seconds; this bound only keeps a stalled run from hanging CI.
constexpr std::chrono::seconds kRunBound{150};

constexpr const char* kThreadDatasetHex =
    "0e080000000000010000"
    "0003000019"
    "0208dead00beef00cafe"
    "051000112233445566778899aabbccddeeff";

std::vector<std::uint8_t> bytesOf(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

struct Device {
  std::string name;
  std::uint16_t discriminator;
  std::uint32_t passcode;
  std::uint16_t productId;
};

// Discriminators differ in their upper four bits, all that a manual pairing code carries.
const Device kLight{"E2E Light", 0xF00, 20202031, 0x8001};
const Device kSensor{"E2E Sensor", 0x201, 20202032, 0x8002};
const Device kUntrusted{"E2E Untrusted", 0x320, 20202033, 0x8003};
const Device kSlow{"E2E Slow", 0x440, 20202034, 0x8004};

json fastDelays() {
  json delays = json::object();
  for (const char* step :
       {"discovery", "pase", "armFailSafe", "configRegulatory", "attestation", "csrRequest",
        "addNOC", "networkSetup", "connectNetwork", "findOperational", "commissioningComplete"}) {
    delays[step] = 0.05;
  }
  return delays;
}

// A device of the world file: Bluetooth LE commissioning, vendor 0xFFF1, one endpoint.
json worldDevice(const Device& device, std::uint32_t deviceType,
                 std::vector<std::uint32_t> clusters) {
  return {{"name", device.name},
          {"discriminator", device.discriminator},
          {"passcode", device.passcode},
          {"vendorId", 0xFFF1},
          {"productId", device.productId},
          {"productName", device.name},
          {"transports", {"ble"}},
          {"endpoints",
           {{{"id", 1},
             {"deviceTypes", {{{"deviceType", deviceType}, {"revision", 1}}}},
             {"serverClusters", clusters}}}},
          {"delays", fastDelays()},
          {"responseDelay", 0.02}};
}

json wifiLight() {
  json light = worldDevice(kLight, 0x010D, {0x0003, 0x0006, 0x0008});
  light["wifi"] = {{"ssid", "E2E-Home"}, {"password", "e2e-secret"}};
  return light;
}

json threadSensor() {
  json sensor = worldDevice(kSensor, 0x0302, {0x0003, 0x0402});
  sensor["thread"] = {{"extendedPanId", "DEAD00BEEF00CAFE"}};
  return sensor;
}

std::string qrCode(const Device& device) {
  platform::matter::SetupPayload payload(device.passcode, device.discriminator);
  payload.setVendorID(0xFFF1);
  payload.setProductID(device.productId);
  payload.setDiscoveryCapabilities(platform::matter::DiscoveryCapabilities::kBLE);
  auto code = payload.qrCodeString();
  EXPECT_TRUE(code.has_value());
  return code.value_or("");
}

std::string manualCode(const Device& device) {
  auto code =
      platform::matter::SetupPayload(device.passcode, device.discriminator).manualEntryCode();
  EXPECT_TRUE(code.has_value());
  return code.value_or("");
}

json wifiOptions() {
  return {{"countryCode", "US"}, {"wifiSSID", "E2E-Home"}, {"wifiPassword", "e2e-secret"}};
}

// "stage percent" of each event, for comparing whole sequences at a glance.
std::vector<std::string> stages(const json& events) {
  std::vector<std::string> out;
  for (const json& event : events) {
    out.push_back(event.at("stage").get<std::string>() + " " +
                  std::to_string(event.at("progress").get<int>()));
  }
  return out;
}

// "stage percent" of a commissioning that adds its device, from "start" to the record.
const std::vector<std::string> kSuccessfulRoad = {"parsing_qr 5",
                                                  "starting_controller 10",
                                                  "ble_connecting 30",
                                                  "pase_established 45",
                                                  "attestation 50",
                                                  "network_provisioning 55",
                                                  "network_provisioning 60",
                                                  "commissioning 80",
                                                  "commissioning 82",
                                                  "commissioning 85",
                                                  "completed 100"};

// What one run of the app reported, by step name ("commission" reports by their label).
struct AppRun {
  std::optional<int> status;
  std::map<std::string, json> steps;
  std::string output;

  const json& step(const std::string& name) const {
    static const json kMissing;
    auto found = steps.find(name);
    EXPECT_NE(found, steps.end()) << "no report of " << name << "\n" << output;
    return found == steps.end() ? kMissing : found->second;
  }
};

// The post-commissioning NodeLabel writes a log shows, each as "'<name>' to node <n>": those
// started, and those of them with no line after the start saying the label was written.
struct LabelWrites {
  std::vector<std::string> started;
  std::vector<std::string> unwritten;
};

LabelWrites labelWritesIn(const std::string& log) {
  constexpr std::string_view kStarted = "[Commissioner] Writing post-commissioning NodeLabel ";
  LabelWrites writes;
  for (auto at = log.find(kStarted); at != std::string::npos; at = log.find(kStarted, at + 1)) {
    const auto from = at + kStarted.size();
    const std::string write = log.substr(from, log.find('\n', from) - from);
    const auto toNode = write.rfind(" to node ");
    if (toNode == std::string::npos) continue;
    writes.started.push_back(write);
    const std::string written = "[Commissioner] Post-commissioning NodeLabel " +
                                write.substr(0, toNode) + " written" + write.substr(toNode) + "\n";
    if (log.find(written, from) == std::string::npos) writes.unwritten.push_back(write);
  }
  return writes;
}

class CommissioningRoadTest : public ::testing::Test {
 protected:
  CommissioningRoadTest() {
    std::filesystem::copy_file(kRoadBundle, resources_.path() / "main.jsbundle");
    std::filesystem::copy_file(std::filesystem::path(kSourceResources) / "dcl-paa-roots.pem",
                               resources_.path() / "dcl-paa-roots.pem");
  }

  // Runs the app on a world of `devices` with Bluetooth on, commissioning `commissions` (each
  // {"label", "code", "options", "cancelAt"?}) after the controller is up. `world` and `plan`
  // add their members to the world file and the bundle's plan. The system setup screens load
  // the real extension, Tessarin, in the extension host process.
  AppRun runApp(json devices, json commissions, json world = json::object(),
                json plan = json::object()) {
    const auto worldFile = world_.path() / "world.json";
    world["bluetooth"] = "poweredOn";
    world["devices"] = devices;
    std::ofstream(worldFile) << world.dump();
    plan["fabricId"] = "c0a1";
    plan["commissions"] = commissions;
    ChildProcess app(kCorvanaHub, {{"CORVANA_RESOURCES", resources_.path().string()},
                                   {"CORVANA_HOME", home_.path().string()},
                                   {"CORVANA_SIMULATION", worldFile.string()},
                                   {"CORVANA_HUB_CERTIFICATE_AUTHORITY", kHubCertificateAuthority},
                                   {"CORVANA_MATTER_EXTENSION_HOST", kExtensionHost},
                                   {"CORVANA_MATTER_EXTENSION", kTessarin},
                                   // The system road browses for Thread border routers: through
                                   // a bus that is not there, never the machine's own daemon.
                                   {"DBUS_SYSTEM_BUS_ADDRESS", kNoSystemBus},
                                   {"CORVANA_E2E_PLAN", plan.dump()}});
    AppRun result;
    result.status = app.waitForExit(kRunBound);
    result.output = app.standardOutput() + app.standardError();
    std::istringstream lines(app.standardOutput());
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("E2E ")) continue;
      json report = json::parse(line.substr(4), nullptr, false);
      if (!report.is_object()) continue;
      std::string name = report.value("step", "");
      if (name == "commission") name = report.value("label", "");
      result.steps[name] = std::move(report);
    }
    return result;
  }

  platform::foundation::testing::TemporaryDirectory resources_;
  platform::foundation::testing::TemporaryDirectory home_;
  platform::foundation::testing::TemporaryDirectory world_;
};

TEST_F(CommissioningRoadTest, CommissionsAWiFiAndAThreadDeviceWithHubSignedCredentials) {
  AppRun run =
      runApp({wifiLight(), threadSensor()},
             {{{"label", "light"}, {"code", qrCode(kLight)}, {"options", wifiOptions()}},
              {{"label", "sensor"},
               {"code", manualCode(kSensor)},
               {"options", {{"countryCode", "US"}, {"threadDataset", kThreadDatasetHex}}}}});
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(run.steps.contains("done")) << run.output;

  const json& requests = run.step("requests");
  EXPECT_FALSE(requests.value("controllerCsr", "").empty());
  EXPECT_NE(requests.value("controllerCsr", ""), requests.value("deviceSignerCsr", ""));

  const auto credentialsFile =
      home_.path() / "Application Support" / "MatterController" / "pi_credentials.json";
  const json& written = run.step("written").at("result");
  EXPECT_EQ(written.at("success"), true);
  EXPECT_EQ(written.at("path"), credentialsFile.string());
  EXPECT_EQ(written.at("size"), std::filesystem::file_size(credentialsFile));
  struct stat info {};
  ASSERT_EQ(::stat(credentialsFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // it holds the fabric's identity protection key

  const json& light = run.step("light");
  EXPECT_EQ(light["start"]["resolved"], true) << light.dump(2);
  EXPECT_THAT(stages(light["events"]), ElementsAreArray(kSuccessfulRoad)) << light.dump(2);
  EXPECT_EQ(light["events"][5]["message"], "Preparing network credentials...");
  const json& lightDone = light["events"].back();
  EXPECT_EQ(lightDone["nodeId"], "2");
  EXPECT_EQ(lightDone["vendorId"], 0xFFF1);
  EXPECT_EQ(lightDone["productId"], 0x8001);

  const json& sensor = run.step("sensor");
  EXPECT_EQ(sensor["start"]["resolved"], true) << sensor.dump(2);
  EXPECT_THAT(stages(sensor["events"]), ElementsAreArray(kSuccessfulRoad)) << sensor.dump(2);
  EXPECT_EQ(sensor["events"][5]["message"], "Preparing Thread credentials…");
  EXPECT_EQ(sensor["events"].back()["nodeId"], "3");

  const json& devices = run.step("devices").at("devices");
  ASSERT_EQ(devices.size(), 2u) << devices.dump(2);
  // The type is read from endpoint 0, which every device has as its root node (0x16).
  EXPECT_EQ(devices[0], json::parse(R"({
      "nodeId": "2", "name": "E2E Light", "type": "0x16", "capabilities": ["brightness", "onoff"],
      "fabricId": "1", "isConnected": false, "vendorId": 65521, "productId": 32769})"));
  // A manual pairing code carries no vendor or product: the record has the code's zeros.
  EXPECT_EQ(devices[1], json::parse(R"({
      "nodeId": "3", "name": "E2E Sensor", "type": "0x16", "capabilities": ["temperature_sensor"],
      "fabricId": "1", "isConnected": false, "vendorId": 0, "productId": 0})"));
}

TEST_F(CommissioningRoadTest, RejectsAnUntrustedDeviceAndACancelledOne) {
  json untrusted = worldDevice(kUntrusted, 0x010D, {0x0006});
  untrusted["attestation"] = "untrusted";
  // Discovery outlasts the cancel by far.
  json slow = worldDevice(kSlow, 0x010D, {0x0006});
  slow["delays"]["discovery"] = 60;
  AppRun run =
      runApp({untrusted, slow},
             {{{"label", "untrusted"}, {"code", qrCode(kUntrusted)}, {"options", wifiOptions()}},
              {{"label", "slow"},
               {"code", qrCode(kSlow)},
               {"options", wifiOptions()},
               {"cancelAt", "ble_connecting"}}});
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(run.steps.contains("done")) << run.output;

  const json& rejected = run.step("untrusted");
  EXPECT_EQ(rejected["start"]["resolved"], false) << rejected.dump(2);
  EXPECT_EQ(rejected["start"]["code"], "COMMISSIONING_ERROR");
  EXPECT_THAT(rejected["start"]["message"].get<std::string>(), StartsWith("ATTESTATION_FAILED: "));
  const json& error = rejected["events"].back();
  EXPECT_EQ(error["stage"], "error") << rejected.dump(2);
  EXPECT_EQ(error["code"], "ATTESTATION_FAILED");
  EXPECT_EQ(error["message"], "Device attestation failed");
  EXPECT_LT(error["seq"].get<int>(), rejected["start"]["seq"].get<int>());

  const json& cancelled = run.step("slow");
  EXPECT_EQ(cancelled["start"]["resolved"], false) << cancelled.dump(2);
  EXPECT_EQ(cancelled["start"]["code"], "COMMISSIONING_ERROR");
  EXPECT_EQ(cancelled["start"]["message"], "Commissioning cancelled by user");
  EXPECT_EQ(cancelled["cancel"]["resolved"], true);
  EXPECT_THAT(stages(cancelled["events"]),
              ElementsAre("parsing_qr 5", "starting_controller 10", "ble_connecting 30", "idle 0"))
      << cancelled.dump(2);
  EXPECT_EQ(cancelled["events"].back()["message"], "Setup cancelled");

  EXPECT_EQ(run.step("devices").at("devices"), json::array());
}

// The system road: the setup screens run phase 1 with Tessarin in its own process, Tessarin hands
// the onboarding payload over through the App Group, and the app commissions the device onto the
// hub's fabric.
json screens(json script) { return {{"setupScreens", std::move(script)}}; }

const json kHubThreadScan = {{{"networkName", "CorvanaThread"},
                              {"extendedPanId", "DEAD00BEEF00CAFE"},
                              {"extendedAddress", "1A2B3C4D5E6F7081"}}};

json systemFlow(const std::string& label, json options) {
  return {{"label", label}, {"function", "startWithStandardCommissioning"}, {"options", options}};
}

json threadOptions(const Device& device) {
  return {{"setupHint", qrCode(device)},
          {"countryCode", "US"},
          {"threadDataset", kThreadDatasetHex},
          {"extendedPanId", "dead00beef00cafe"},
          {"borderAgentId", "00112233445566778899aabbccddeeff"}};
}

TEST_F(CommissioningRoadTest, SystemRoadAddsAWiFiAndAThreadDeviceWithTheirEnteredNames) {
  json first = systemFlow("light", {{"setupHint", qrCode(kLight)}, {"countryCode", "US"}});
  first["second"] = true;
  AppRun run =
      runApp({wifiLight(), threadSensor()}, {first, systemFlow("sensor", threadOptions(kSensor))},
             screens({{"deviceName", "Porch light"}, {"threadScan", kHubThreadScan}}),
             {{"hints", {qrCode(kSensor), manualCode(kSensor)}}});
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(run.steps.contains("done")) << run.output;

  const json& light = run.step("light");
  EXPECT_EQ(light["start"]["resolved"], true) << light.dump(2) << run.output;
  EXPECT_EQ(light["second"]["resolved"], false);
  EXPECT_EQ(light["second"]["code"], "STANDARD_COMMISSIONING_ERROR");
  EXPECT_EQ(light["second"]["message"], "Standard commissioning already in progress");
  // The screens scan only for a hub Thread setup: the Wi-Fi scan the extension recorded is empty.
  EXPECT_EQ(light["wifiReport"], "[]");

  const json& sensor = run.step("sensor");
  EXPECT_EQ(sensor["start"]["resolved"], true) << sensor.dump(2) << run.output;

  const json& devices = run.step("devices").at("devices");
  ASSERT_EQ(devices.size(), 2u) << devices.dump(2);
  EXPECT_EQ(devices[0]["name"], "Porch light");
  EXPECT_EQ(devices[0]["capabilities"], json({"brightness", "onoff"}));
  EXPECT_EQ(devices[1]["name"], "Porch light");
  EXPECT_EQ(devices[1]["capabilities"], json({"temperature_sensor"}));
  EXPECT_EQ(run.step("hints").at("hints"), json({true, false}));
}

TEST_F(CommissioningRoadTest, SystemRoadRejectsACancelledScreenAndAnUnmatchedThreadNetwork) {
  AppRun cancelled = runApp({wifiLight()}, {systemFlow("light", {{"setupHint", qrCode(kLight)}})},
                            screens({{"outcome", "userCancel"}}));
  ASSERT_EQ(cancelled.status, 0) << cancelled.output;
  const json& light = cancelled.step("light");
  EXPECT_EQ(light["start"]["resolved"], false) << light.dump(2);
  EXPECT_EQ(light["start"]["code"], "IOS_STANDARD_CANCELLED");

  // The Thread scan does not show the hub's network: Tessarin records why, and the app reports it.
  AppRun unmatched = runApp({threadSensor()}, {systemFlow("sensor", threadOptions(kSensor))},
                            screens({{"threadScan",
                                      {{{"networkName", "OtherMesh"},
                                        {"extendedPanId", "1111111111111111"},
                                        {"extendedAddress", "0102030405060708"}}}}}));
  ASSERT_EQ(unmatched.status, 0) << unmatched.output;
  const json& sensor = unmatched.step("sensor");
  EXPECT_EQ(sensor["start"]["resolved"], false) << sensor.dump(2);
  EXPECT_EQ(sensor["start"]["code"], "IOS_THREAD_HANDOFF_INVALID");
  EXPECT_EQ(sensor["start"]["message"],
            "Hub Thread network is not visible on this iPhone. Stay on the same LAN as the hub, "
            "confirm the border router appears in Thread diagnostics, then try again.");
  EXPECT_EQ(unmatched.step("devices").at("devices"), json::array());
}

// The built-in demo world (platform/matter/sim/WorldFile.h, platform/mattersupport/
// SetupScreensWorld.h) as a world file, but with a sensor that takes half a second to answer a
// read or write: the shipped bundle ends a few milliseconds after the system road has started the
// sensor's label write, and the app must not end before the sensor has answered it.
json demoWorldWithASlowSensor() {
  json light = {{"name", "Corvana Demo Light"},
                {"discriminator", 3840},
                {"passcode", 20202021},
                {"vendorId", 0xFFF1},
                {"productId", 0x8001},
                {"productName", "Corvana Demo Light"},
                {"transports", {"ble"}},
                {"wifi", {{"ssid", "CorvanaHome"}, {"password", "corvana-demo"}}},
                {"endpoints",
                 {{{"id", 1},
                   {"deviceTypes", {{{"deviceType", 0x010D}, {"revision", 1}}}},
                   {"serverClusters", {0x0003, 0x0004, 0x0006, 0x0008, 0x0300}}}}}};
  json sensor = {{"name", "Corvana Demo Sensor"},
                 {"discriminator", 3841},
                 {"passcode", 20202022},
                 {"vendorId", 0xFFF1},
                 {"productId", 0x8002},
                 {"productName", "Corvana Demo Sensor"},
                 {"transports", {"ble"}},
                 {"thread", {{"extendedPanId", "DEAD00BEEF00CAFE"}}},
                 {"endpoints",
                  {{{"id", 1},
                    {"deviceTypes", {{{"deviceType", 0x0302}, {"revision", 1}}}},
                    {"serverClusters", {0x0003, 0x0402}}}}},
                 {"responseDelay", 0.5}};
  return {{"devices", {light, sensor}},
          {"setupScreens",
           {{"threadScan",
             {{{"networkName", "CorvanaThread"},
               {"extendedPanId", "DEAD00BEEF00CAFE"},
               {"extendedAddress", "1A2B3C4D5E6F7081"}}}}}}};
}

// The app's main job, as scripts/run starts it: the source tree's bundle on the demo world,
// against the hub simulator on loopback, with the resources folder the simulator made.
TEST_F(CommissioningRoadTest, TheShippedBundleCommissionsTheDemoWorld) {
  const auto launcher = world_.path() / "hub-simulator";
  std::ofstream(launcher) << "#!/bin/sh\nexec node '" << kHubSimulator << "' --directory '"
                          << (world_.path() / "hub").string() << "' --tls-certificates '"
                          << kHubTlsCertificates << "' --certificate-authority '"
                          << kHubCertificateAuthority << "' --resources '" << kSourceResources
                          << "' --no-advertise\n";
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  ChildProcess simulator(launcher.string(), {});
  ASSERT_TRUE(simulator.waitForOutput("}\n", std::chrono::seconds(60)))
      << simulator.standardOutput() << simulator.standardError();
  const std::string& announced = simulator.standardOutput();
  const auto readyAt = announced.find("READY ");
  ASSERT_NE(readyAt, std::string::npos) << announced << simulator.standardError();
  const json ready = json::parse(announced.substr(readyAt + 6), nullptr, false);
  ASSERT_TRUE(ready.is_object()) << announced;

  const auto worldFile = world_.path() / "demo-world.json";
  std::ofstream(worldFile) << demoWorldWithASlowSensor().dump();
  ChildProcess app(kCorvanaHub, {{"CORVANA_RESOURCES", ready["resources"].get<std::string>()},
                                 {"CORVANA_HOME", home_.path().string()},
                                 {"CORVANA_SIMULATION", worldFile.string()},
                                 {"CORVANA_HUB_URL", ready["url"].get<std::string>()},
                                 {"CORVANA_HUB_TLS_HOST", ready["hostName"].get<std::string>()},
                                 {"CORVANA_HUB_CERTIFICATE_AUTHORITY", std::nullopt},
                                 {"CORVANA_MATTER_EXTENSION_HOST", kExtensionHost},
                                 {"CORVANA_MATTER_EXTENSION", kTessarin},
                                 {"DBUS_SYSTEM_BUS_ADDRESS", kNoSystemBus}});
  ASSERT_EQ(app.waitForExit(kRunBound), 0) << app.standardOutput() << app.standardError();
  const std::string& out = app.standardOutput();
  for (const char* line :
       {"Native modules: ControllerDiscovery, HubNetwork, MatterCommissioner, SetupWifi\n",
        "Credentials signed by the hub\n", "Hub event: heartbeat\n",
        "Handing the hub's Thread credentials to the system (border router 1a2b3c4d5e6f7081)\n",
        "  [completed 100%] Device added successfully node 2\n",
        "Hub event: device 1 recorded, node 2 \"Corvana Demo Light\" (direct road)\n",
        "  [completed 100%] Device added successfully node 3\n",
        "Hub event: device 2 recorded, node 3 \"Corvana Demo Sensor\" (system road)\n",
        "Hub event stream closed\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  }
  // The log stays on standard error: the story has no log line.
  EXPECT_EQ(out.find("[MatterCommissioner]"), std::string::npos) << out;
  const std::string heading = "Commissioned devices:\n";
  const auto records = out.find(heading);
  const auto closed = out.find("Hub event stream closed\n");
  ASSERT_NE(records, std::string::npos) << out;
  ASSERT_NE(closed, std::string::npos) << out;
  const json devices = json::parse(
      out.substr(records + heading.size(), closed - records - heading.size()), nullptr, false);
  ASSERT_TRUE(devices.is_array()) << out;
  ASSERT_EQ(devices.size(), 2u) << out;
  EXPECT_EQ(devices[0]["name"], "Corvana Demo Light");
  EXPECT_EQ(devices[0]["capabilities"], json({"brightness", "color", "onoff"}));
  EXPECT_EQ(devices[1]["name"], "Corvana Demo Sensor");
  EXPECT_EQ(devices[1]["capabilities"], json({"temperature_sensor"}));

  // The hub's dataset went to the system's Thread credential store, under the extended address
  // of the hub's border router, before the setup screens opened for the sensor.
  const std::string& log = app.standardError();
  const auto stored = log.find("[ThreadPreStore] storeCredentials succeeded\n");
  const auto screens = log.find("Setup screens found Corvana Demo Sensor");
  ASSERT_NE(stored, std::string::npos) << log;
  ASSERT_NE(screens, std::string::npos) << log;
  EXPECT_LT(stored, screens) << log;
  EXPECT_EQ(log.find("[ThreadPreStore]"), log.rfind("[ThreadPreStore]")) << "one line: " << log;
  // The sensor's name, written once the system road has ended: the bundle ends before the sensor
  // answers, and the app lets the write finish before it ends.
  const LabelWrites labels = labelWritesIn(log);
  EXPECT_THAT(labels.started, ElementsAre("'Corvana Demo Sensor' to node 3")) << log;
  EXPECT_THAT(labels.unwritten, IsEmpty()) << log;
  platform::foundation::testing::ScopedEnvironment environment;
  environment.set("CORVANA_HOME", home_.path().string());
  EXPECT_EQ(platform::threadnetwork::THClient().retrieveCredentials(
                {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70, 0x81}),
            bytesOf(kThreadDatasetHex));

  simulator.sendSignal(SIGTERM);
  EXPECT_EQ(simulator.waitForExit(), 0) << simulator.standardError();
}

}  // namespace
}  // namespace corvana
