/*
 * Tests the module that the JavaScript side calls: each test runs a named function of the module's
 * definition as the host would, with a promise whose settlement is captured, and checks resolved
 * values, rejection codes and messages, files under the temporary home and captured log lines.
 * onboardWithTheHub makes both certificate requests, has a local authority for fabric 0x1F sign
 * them, and writes the credentials file that start and controller initialisation need. Other tests
 * install a keychain that fails key creation, a script harness running JavaScript, or scripted
 * setup screens to reach failure paths. The module makes its commissioner only on demand, and
 * several tests check that it is still null.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commissioning/MatterCommissionerModule.h"
#include "controller/MatterKeyManagement.h"
#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/dnssd/testing/InMemoryDnssd.h"
#include "platform/jsruntime/testing/ScriptHarness.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/Certificates.h"
#include "platform/matter/SetupPayload.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "platform/mattersupport/testing/ScopedSetupScreensScript.h"
#include "platform/security/testing/FaultInjectingKeychain.h"
#include "platform/security/testing/ScopedKeychain.h"
#include "setupflow/MatterWiFiHandoff.h"
#include "tests/commissioning/LogLines.h"
#include "tools/HubCertificateAuthority.h"

namespace corvana {
namespace {

using nlohmann::json;
using platform::bluetooth::ManagerState;
using platform::jsruntime::Arguments;
using platform::jsruntime::Promise;
using platform::jsruntime::Settlement;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The QR code of a device that is not there.
std::string qrCode() {
  // No device is ever added to the world here, so a start with this code can only time out or
  // fail.
  platform::matter::SetupPayload payload(20202021, 3840);
  payload.setDiscoveryCapabilities(platform::matter::DiscoveryCapabilities::kBLE);
  return payload.qrCodeString().value();
}

// A failed stat is recorded as a test failure, and the zeroed struct then makes the result 0. The
// mask keeps only the permission bits, so a regular file with mode 0100600 gives 0600.
unsigned permissions(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Every test here starts from a module, a home and a world of its own and leaves no process-wide
// state behind (CTest runs all of them in one process, in any order): the system flows, whose
// state is process-wide, are in MatterCommissionerSystemPathTest.cpp, where each flow ends.
class MatterCommissionerModuleTest : public ::testing::Test {
 protected:
  // These are set in the body, after every member, including module_ and definition_, has been
  // built, so only what the module reads later sees them.
  MatterCommissionerModuleTest() {
    environment_.set("CORVANA_HOME", home_.path().string());
    environment_.set("LC_ALL", "C");
  }
  // Shuts down the controller only if some call made the module create a commissioner and that
  // commissioner created a controller.
  ~MatterCommissionerModuleTest() override {
    if (auto commissioner = module_->commissioner()) {
      if (auto controller = commissioner->deviceController()) controller->shutdown();
    }
  }

  // Rebuilds, from the temporary home, the path where the tests expect the module's files, so the
  // tests can read them back.
  std::filesystem::path storagePath() const {
    return home_.path() / "Application Support" / "MatterController";
  }
  std::filesystem::path credentialsFile() const { return storagePath() / "pi_credentials.json"; }

  // Calls the module's function `name` as the module host would, lets the queues run for
  // `seconds` of virtual time, and returns how its promise was settled (nothing when it is not).
  std::optional<Settlement> call(const std::string& name, Arguments arguments, double seconds = 0) {
    std::optional<Settlement> settled;
    Promise promise("MatterCommissioner." + name, [&settled](const Settlement& s) { settled = s; });
    for (const auto& function : definition_.functions()) {
      if (function.name == name) function.body(arguments, promise);
    }
    executor_.runUntilIdle();
    if (seconds > 0) executor_.advance(seconds);
    return settled;
  }

  // Has the module make both requests, the hub sign them, and the module write the credentials
  // file, as the JavaScript side does before it starts a device.
  void onboardWithTheHub() {
    // The tag "0x1F" matches the authority's fabric; the second argument is left null.
    auto controllerRequest = call("generateICACCSR", {"0x1F", nullptr});
    auto signerRequest = call("generateDeviceSignerICACCSR", {"0x1F"});
    ASSERT_TRUE(controllerRequest && controllerRequest->resolved);
    ASSERT_TRUE(signerRequest && signerRequest->resolved);
    auto credentials =
        authority_.issueCredentials("0x1F", controllerRequest->value->get<std::string>(),
                                    signerRequest->value->get<std::string>());
    ASSERT_TRUE(credentials.has_value());
    auto written = call("writeControllerDataFile", {credentials->toJson()});
    ASSERT_TRUE(written && written->resolved);
  }

  // Checks that the promise was rejected and that both the code and the message match exactly.
  static void expectRejection(const std::optional<Settlement>& settled, const std::string& code,
                              const std::string& message) {
    ASSERT_TRUE(settled.has_value()) << "the promise was settled";
    EXPECT_FALSE(settled->resolved);
    EXPECT_EQ(settled->code, code);
    EXPECT_EQ(settled->message, message);
  }

  platform::dispatch::DeterministicExecutor executor_;
  platform::foundation::testing::TemporaryDirectory home_;
  platform::foundation::testing::ScopedEnvironment environment_;
  platform::log::testing::CaptureSink log_;
  platform::bluetooth::ScopedBluetoothWorld bluetooth_{ManagerState::poweredOn};
  platform::matter::ScopedMatterWorld world_;
  // value() throws if the authority cannot be created, which fails the fixture before any test
  // body runs.
  tools::HubCertificateAuthority authority_ = tools::HubCertificateAuthority::create(0x1F).value();
  std::shared_ptr<MatterCommissionerModule> module_ = std::make_shared<MatterCommissionerModule>();
  platform::jsruntime::ModuleDefinition definition_ = module_->definition();
};

TEST_F(MatterCommissionerModuleTest, DeclaresItsFunctionsAndEvent) {
  EXPECT_EQ(definition_.name(), "MatterCommissioner");
  EXPECT_THAT(definition_.eventNames(), ElementsAre("commissioningProgress"));
  std::vector<std::string> names;
  for (const auto& function : definition_.functions()) names.push_back(function.name);
  // The order of the functions is checked as well as their names.
  EXPECT_THAT(names, ElementsAre("startStandardCommissioning", "inferHubThreadNetwork",
                                 "getLastWiFiNetworkReport", "startWithStandardCommissioning",
                                 "start", "provideWifi", "cancel", "getCommissionedDevices",
                                 "initializeControllerWithCredentials", "generateICACCSR",
                                 "generateDeviceSignerICACCSR", "writeControllerDataFile",
                                 "clearControllerDataFile"));
}

// None of these readers may reject, and none may make the module create a commissioner.
TEST_F(MatterCommissionerModuleTest, SystemRoadReadersNeverRejectNorMakeACommissioner) {
  auto qrCode = [](std::uint8_t capabilities) {
    platform::matter::SetupPayload payload(20202021, 3840);
    payload.setDiscoveryCapabilities(capabilities);
    return payload.qrCodeString().value();
  };
  struct Case {
    std::string hint;
    bool thread;
  };
  // Bluetooth LE only (a Thread device), Bluetooth LE with on-network, and a manual pairing code,
  // which never names the Thread network.
  const Case cases[] = {{qrCode(0x2), true}, {qrCode(0x6), false}, {"34970112332", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    auto inferred = call("inferHubThreadNetwork", {c.hint});
    ASSERT_TRUE(inferred && inferred->resolved);
    EXPECT_EQ(inferred->value, json(c.thread));
  }

  // Nothing stored yet resolves to JSON null rather than rejecting.
  auto none = call("getLastWiFiNetworkReport", {});
  ASSERT_TRUE(none && none->resolved);
  EXPECT_EQ(none->value, json(nullptr));
  MatterWiFiHandoff::storeVisibleNetworks({{"Lab", "5 GHz", -67}});
  // Reading twice shows that a read does not consume the stored report.
  for (int i = 0; i < 2; ++i) {
    auto report = call("getLastWiFiNetworkReport", {});
    ASSERT_TRUE(report && report->resolved);
    // json of a raw string literal is a JSON string, so the module is expected to resolve with the
    // serialized list as text, not with a parsed array.
    EXPECT_EQ(report->value, json(R"([{"ssid":"Lab","band":"5 GHz","rssiDbm":-67}])"));
  }
  EXPECT_EQ(module_->commissioner(), nullptr);
}

TEST_F(MatterCommissionerModuleTest, CancelAndDeviceListAnswerWithoutMakingACommissioner) {
  // cancel resolves without a value even though no commissioning exists; getCommissionedDevices
  // resolves to an empty array.
  auto cancelled = call("cancel", {});
  ASSERT_TRUE(cancelled && cancelled->resolved);
  EXPECT_EQ(cancelled->value, std::nullopt);
  auto devices = call("getCommissionedDevices", {});
  ASSERT_TRUE(devices && devices->resolved);
  EXPECT_EQ(devices->value, json::array());
  EXPECT_EQ(module_->commissioner(), nullptr);
}

TEST_F(MatterCommissionerModuleTest, StartPutsTheErrorCodeBeforeTheMessage) {
  onboardWithTheHub();
  // No device answers: the watchdog ends the search with a classified failure.
  auto timedOut = call("start", {qrCode(), {{"timeoutMs", 1000}}}, 2);
  ASSERT_TRUE(timedOut.has_value());
  EXPECT_EQ(timedOut->code, "COMMISSIONING_ERROR");
  EXPECT_THAT(timedOut->message, StartsWith("DISCOVERY_TIMEOUT: "));
  EXPECT_NE(module_->commissioner(), nullptr);

  // A refusal of its own carries no code: the message stands alone.
  bluetooth_.setState(ManagerState::poweredOff);
  // No time is advanced: the Bluetooth refusal settles while the queue drains.
  expectRejection(call("start", {qrCode(), nullptr}), "COMMISSIONING_ERROR",
                  "Bluetooth permissions required for Matter device commissioning");
}

TEST_F(MatterCommissionerModuleTest, OtherFunctionsRejectWithTheBareMessage) {
  expectRejection(call("provideWifi", {"Home", "secret"}), "WIFI_ERROR",
                  "No commissioning in progress");
  // An empty credentials object is rejected with the same fabric message the commissioner gives
  // when credentials are missing.
  expectRejection(call("initializeControllerWithCredentials", {json::object(), nullptr}),
                  "INIT_ERROR", "Fabric does not exist on the controller. Please create a fabric.");
}

// The first initialisation records the credentials. The string "true" must be ignored, and only a
// JSON boolean true triggers the logged teardown.
TEST_F(MatterCommissionerModuleTest, ForceFullReinitOnlyFromABoolean) {
  onboardWithTheHub();
  const json credentials = json::parse(readText(credentialsFile()));
  auto first = call("initializeControllerWithCredentials", {credentials, nullptr});
  ASSERT_TRUE(first && first->resolved);
  const std::string rebuildLine =
      "🔄 forceFullReinit: tearing down Matter controller after hub selection (same credentials "
      "fingerprint as before)";

  auto text =
      call("initializeControllerWithCredentials", {credentials, {{"forceFullReinit", "true"}}});
  ASSERT_TRUE(text && text->resolved);
  EXPECT_THAT(testing::loggedLines(log_), Not(Contains(rebuildLine)));

  auto flag =
      call("initializeControllerWithCredentials", {credentials, {{"forceFullReinit", true}}});
  ASSERT_TRUE(flag && flag->resolved);
  EXPECT_THAT(testing::loggedLines(log_), Contains(rebuildLine));
}

TEST_F(MatterCommissionerModuleTest, CertificateRequestsForTheBareTagAndTheirFailures) {
  // Without arguments: no fabric identifier, so the key under the bare tag.
  auto request = call("generateICACCSR", {nullptr, nullptr});
  ASSERT_TRUE(request && request->resolved);
  auto again = MatterKeyManagement::generateICACKeypairAndCSR(storagePath(), std::nullopt, false);
  ASSERT_TRUE(again.has_value());
  auto keyOf = [](const std::string& base64) {
    return platform::matter::Certificates::publicKeyFromCSR(
               *platform::foundation::base64Decode(base64))
        .value();
  };
  EXPECT_EQ(keyOf(request->value->get<std::string>()), keyOf(again->csr));

  auto keychain = std::make_shared<platform::security::testing::FaultInjectingKeychain>(
      platform::security::defaultKeychain());
  // Every key creation now fails with this status until the installed keychain goes out of scope
  // at the end of the test.
  keychain->failCreate(-34018);
  platform::security::testing::ScopedKeychain installed(keychain);
  // A new tag, 0x2E, forces a new key, so both kinds of request reach the failing creation and
  // reject with their own message prefixes.
  auto controller = call("generateICACCSR", {"0x2E", false});
  ASSERT_TRUE(controller.has_value());
  EXPECT_EQ(controller->code, "CSR_GENERATION_ERROR");
  EXPECT_THAT(controller->message, StartsWith("Failed to generate PKCS#10 CSR: "));
  auto signer = call("generateDeviceSignerICACCSR", {"0x2E"});
  ASSERT_TRUE(signer.has_value());
  EXPECT_EQ(signer->code, "CSR_GENERATION_ERROR");
  EXPECT_THAT(signer->message, StartsWith("Failed to generate device-signer ICAC CSR: "));
}

TEST_F(MatterCommissionerModuleTest, WritesTheCredentialsFileSortedAndPrivate) {
  // Keys are given out of order to show the written file sorts them, as the position checks below
  // confirm.
  auto written = call("writeControllerDataFile", {json::parse(R"({"b": 1, "a": "x"})")});
  ASSERT_TRUE(written && written->resolved);
  const std::string content = readText(credentialsFile());
  EXPECT_LT(content.find("\"a\""), content.find("\"b\""));
  // At least three newlines and a two-space indent show the file is pretty-printed rather than
  // written on one line.
  EXPECT_GE(std::count(content.begin(), content.end(), '\n'), 3);
  EXPECT_THAT(content, HasSubstr("\n  \"a\""));
  EXPECT_EQ(
      *written->value,
      (json{{"success", true}, {"path", credentialsFile().string()}, {"size", content.size()}}));
  EXPECT_EQ(permissions(credentialsFile()), 0600u);
  EXPECT_EQ(permissions(storagePath()), 0700u);

  // A second write replaces the whole file rather than merging into it, and no log line may
  // contain the credentials' key.
  auto replaced = call("writeControllerDataFile", {json{{"fabric_id", "1F"}}});
  ASSERT_TRUE(replaced && replaced->resolved);
  EXPECT_EQ(json::parse(readText(credentialsFile())), (json{{"fabric_id", "1F"}}));
  for (const std::string& line : testing::loggedLines(log_)) {
    EXPECT_THAT(line, Not(HasSubstr("fabric_id")));
  }
}

TEST_F(MatterCommissionerModuleTest, CredentialsFileFailuresKeepWhatWasThere) {
  ASSERT_TRUE(call("writeControllerDataFile", {json{{"fabric_id", "1F"}}})->resolved);
  const std::string before = readText(credentialsFile());

  // Invalid UTF-8 is rejected before the file is touched, so the earlier content survives
  // unchanged.
  expectRejection(call("writeControllerDataFile", {json{{"fabric_id", std::string("\xff\xfe")}}}),
                  "FILE_ERROR",
                  "Failed to write controller data file: text in the data is not valid UTF-8");
  EXPECT_EQ(readText(credentialsFile()), before);

  std::filesystem::remove(credentialsFile());
  std::filesystem::create_directory(credentialsFile());  // the file's place is taken
  // The nested folder keeps the directory non-empty, so a single plain remove cannot delete it to
  // make room for the file.
  std::filesystem::create_directory(credentialsFile() / "inside");
  auto blocked = call("writeControllerDataFile", {json{{"fabric_id", "1F"}}});
  ASSERT_TRUE(blocked.has_value());
  EXPECT_EQ(blocked->code, "FILE_ERROR");
  EXPECT_THAT(blocked->message, StartsWith("Failed to write controller data file: "));

  std::filesystem::remove_all(storagePath());
  // A regular file now sits where the storage directory should be, so creating the directory fails
  // first.
  std::ofstream(storagePath()) << "not a directory";
  auto noDirectory = call("writeControllerDataFile", {json{{"fabric_id", "1F"}}});
  ASSERT_TRUE(noDirectory.has_value());
  EXPECT_EQ(noDirectory->code, "FILE_ERROR");
  EXPECT_THAT(noDirectory->message, StartsWith("Failed to create storage directory: "));
}

TEST_F(MatterCommissionerModuleTest, ClearingTwiceSucceedsBothTimes) {
  ASSERT_TRUE(call("writeControllerDataFile", {json{{"fabric_id", "1F"}}})->resolved);
  // The second pass runs with no file present and must still resolve with success.
  for (int i = 0; i < 2; ++i) {
    auto cleared = call("clearControllerDataFile", {});
    ASSERT_TRUE(cleared && cleared->resolved);
    EXPECT_EQ(*cleared->value, (json{{"success", true}}));
    EXPECT_FALSE(std::filesystem::exists(credentialsFile()));
  }
}

TEST_F(MatterCommissionerModuleTest, JavaScriptSeesTheCodeTheMessageAndTheWholeEvent) {
  // The runtime gets the module through the factory lambda; the script reports both the rejection
  // of provideWifi and every progress event.
  platform::jsruntime::testing::ScriptHarness harness(executor_);
  ASSERT_TRUE(harness
                  .start(R"(
    const commissioner = NativeModules.MatterCommissioner;
    const events = new NativeEventEmitter(commissioner);
    events.addListener('commissioningProgress', (event) => NativeModules.Probe.report(event));
    commissioner.provideWifi('Home', 'secret').catch(
        (error) => NativeModules.Probe.report({code: error.code, message: error.message}));
  )",
                         {[module = module_] { return module; }})
                  .has_value());
  ASSERT_TRUE(harness.runUntilReports(1));
  EXPECT_EQ(harness.reports()[0],
            (json{{"code", "WIFI_ERROR"}, {"message", "No commissioning in progress"}}));

  CommissioningProgress progress;
  progress.stage = CommissioningStage::error;
  progress.message = "Attestation failed";
  progress.code = "ATTESTATION_FAILED";
  progress.retriable = false;
  // Details of 500 characters reach JavaScript in full, while the log shows only their length and
  // the first 200 characters.
  progress.details = std::string(500, 'd');
  module_->sendProgressEvent(progress);
  ASSERT_TRUE(harness.runUntilReports(2));
  EXPECT_EQ(harness.reports()[1], progress.toDictionary());
  EXPECT_THAT(testing::loggedLines(log_), Contains("   - Details: present (500 chars)"));
  EXPECT_THAT(testing::loggedLines(log_),
              Contains("   - Details preview: " + std::string(200, 'd')));
  // Destroys the runtime before the fixture tears down the module and the executor it uses.
  harness.destroyRuntime();
}

TEST_F(MatterCommissionerModuleTest, SystemFlowThatCannotObserveReadyFailsAtOnceWithoutScreens) {
  onboardWithTheHub();
  platform::dnssd::testing::InMemoryDnssd network;
  platform::mattersupport::SetupScreensScript screens;
  // Screens that never return would hang the flow, so an immediate rejection shows that the flow
  // stopped before showing any screen.
  screens.outcome = platform::mattersupport::SetupScreensScript::Outcome::neverReturns;
  platform::mattersupport::testing::ScopedSetupScreensScript scripted(screens);
  // The observers' sockets live in a folder that a file now stands in for.
  std::filesystem::create_directories(home_.path() / "run");
  std::ofstream(home_.path() / "run" / "notifications") << "in the way";

  const json options = {{"setupHint", qrCode()}};
  // The second attempt is rejected the same way, which shows the first did not leave a flow open.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);  // the second shows the first closed its flow
    auto settled = call("startWithStandardCommissioning", {options});
    ASSERT_TRUE(settled.has_value()) << "rejected without waiting";
    EXPECT_FALSE(settled->resolved);
    EXPECT_EQ(settled->code, "INIT_ERROR");
    EXPECT_THAT(settled->message, StartsWith("Cannot observe ready signal: "));
  }
  // No log line may carry the setup-screens tag, and no log entry may mention setup screens.
  for (const std::string& line : testing::loggedLines(log_)) {
    EXPECT_THAT(line, Not(HasSubstr("[AppleDeviceSetup]")));
  }
  for (const auto& entry : log_.entries()) {
    EXPECT_THAT(entry.message, Not(HasSubstr("Setup screens")));
  }
  // A failed start must not leave standard setup options behind for a later flow.
  EXPECT_FALSE(MatterCommissioner::standardSetupOptions().has_value());
}

}  // namespace
}  // namespace corvana
