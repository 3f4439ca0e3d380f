/*
 * These tests drive TessarinRequestHandler inside a fixture that gives each test a fresh
 * TemporaryHome, a captured log and a deterministic executor, and then read back what the handler
 * left behind. Thread selection depends on the handoff that writeHubThreadHandoff stores
 * beforehand; without it selection fails. Results are checked in three places: the extension's
 * console lines, the shared logger's entries, and values read through MatterAppGroupHandoff.
 * commissionDevice completes only when MatterExtensionBridge::signalDone arrives after the call or
 * when the executor's clock passes its time-out, so those tests advance the executor step by step.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "extension/TessarinRequestHandler.h"
#include "platform/appgroup/DarwinNotificationCenter.h"
#include "platform/appgroup/UserDefaults.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/testing/CaptureSink.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "setupflow/MatterExtensionBridge.h"
#include "tests/platform/appgroup/TemporaryHome.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;
using corvana::testing::TemporaryHome;
using Handoff = MatterAppGroupHandoff;
using Handler = TessarinRequestHandler;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Read as big-endian, the eight bytes of the snapshot in writeHubThreadHandoff give this value.
// Scan results carrying it count as the hub's network.
constexpr std::uint64_t kHubPan = 0xdead00beef00cafe;

// Every result shares the same MAC extended address bytes, which appear in the logs as
// "0a1b2c3d4e5f6071".
Handler::ThreadScanResult network(std::string name, std::uint64_t pan) {
  return {std::move(name), pan, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71}};
}

class TessarinRequestHandlerTest : public ::testing::Test {
 protected:
  // A failed ASSERT_THAT inside this void helper returns only from the helper, and the calling
  // test carries on.
  void writeHubThreadHandoff() {
    MatterThreadHandoff::Snapshot snapshot{"0e080000000000010000",
                                           {0xde, 0xad, 0x00, 0xbe, 0xef, 0x00, 0xca, 0xfe},
                                           std::vector<std::uint8_t>(16, 0x11)};
    ASSERT_THAT(Handoff::writeThreadHandoff(snapshot), IsOk());
  }
  // This keeps the console lines from the extension process and strips everything up to and
  // including the first " | ".
  std::vector<std::string> extensionLines() const {
    std::vector<std::string> lines;
    const std::string prefix = "CorvanaMatterExt process=ext ";
    for (const auto& line : log_.consoleLines()) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(line.find(" | ") + 3));
    }
    return lines;
  }
  std::vector<std::string> sharedLoggerLines() const {
    std::vector<std::string> lines;
    for (const auto& entry : log_.entries()) {
      if (entry.subsystem == "com.corvana.matter") lines.push_back(entry.message);
    }
    return lines;
  }
  // This returns std::nullopt when the handler wrote no diagnostic file into the container.
  std::optional<std::string> diagnostic() const {
    auto container = Handoff::containerURL();
    std::ifstream in(*container / "matter-thread-scan-diagnostic.txt");
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // This relies on selectThreadNetwork calling its completion before it returns. If it did not,
  // `answer` would still be empty and the test process would abort.
  std::expected<Handler::ThreadNetworkAssociation, platform::Error> selectThread(
      std::vector<Handler::ThreadScanResult> scan) {
    std::optional<std::expected<Handler::ThreadNetworkAssociation, platform::Error>> answer;
    handler_.selectThreadNetwork(std::move(scan), [&](auto a) { answer = std::move(a); });
    if (!answer) std::abort();
    return *answer;
  }
  // Starts commissionDevice; its completion lands in `done_`.
  void commission(std::string payload) {
    handler_.commissionDevice(std::nullopt, std::move(payload), kId,
                              [this](std::optional<platform::Error> e) { done_.push_back(e); });
  }

  // This fixed UUID appears both in the stored CommissionPayload and in the "commissioningID=" log
  // line.
  const platform::foundation::UUID kId =
      platform::foundation::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").value();
  // Members are built in declaration order, so the executor, the home and the log capture exist
  // before `handler_` is constructed. That is why "TessarinRequestHandler initialized" is captured
  // as the first extension line.
  platform::dispatch::DeterministicExecutor executor_;
  TemporaryHome home_;
  platform::log::testing::CaptureSink log_;
  Handler handler_;
  std::vector<std::optional<platform::Error>> done_;
};

// The extended PAN ID is padded to 16 hex digits, and MAC bytes are written as lowercase hex with
// no separators, so an empty MAC leaves nothing after "=". The preferred value is prefixed with
// "0x" but not padded, so "ab" becomes "0xab". Results are joined with " | ", and an empty scan is
// reported as "iOS scan empty".
TEST_F(TessarinRequestHandlerTest, ThreadScanTextsFollowTheirFormats) {
  EXPECT_EQ(Handler::describeThreadScanResult({"Hub", 0x1234, {0x00, 0xab}}, 2),
            "[2] networkName=Hub extendedPANID=0x0000000000001234 macExtendedAddress=00ab");
  std::vector<Handler::ThreadScanResult> two = {{"A", 1, {}}, {"B", 2, {0x01}}};
  EXPECT_EQ(Handler::threadScanDiagnostic(two, "00000000000000ff"),
            "preferred=0x00000000000000ff; [0] networkName=A extendedPANID=0x0000000000000001 "
            "macExtendedAddress= | [1] networkName=B extendedPANID=0x0000000000000002 "
            "macExtendedAddress=01");
  EXPECT_EQ(Handler::threadScanDiagnostic({}, std::nullopt), "iOS scan empty");
  EXPECT_EQ(Handler::threadScanDiagnostic({}, "ab"), "iOS scan empty; preferred=0xab");
}

// Two of the four results carry kHubPan. The one at index 1 is chosen, not "HubAgain" at index 3,
// and the answer does not fall back to the system's default network.
TEST_F(TessarinRequestHandlerTest, ChoosesTheFirstScanResultOnTheHubsNetwork) {
  writeHubThreadHandoff();
  auto chosen = selectThread({network("Other", 1), network("Hub", kHubPan), network("Else", 2),
                              network("HubAgain", kHubPan)});
  ASSERT_THAT(chosen, IsOk());
  EXPECT_FALSE(chosen->defaultSystemNetwork);
  EXPECT_EQ(chosen->extendedPANID, kHubPan);
  EXPECT_THAT(extensionLines(),
              Contains("OK selected [1] networkName=Hub extendedPANID=0xdead00beef00cafe "
                       "macExtendedAddress=0a1b2c3d4e5f6071"));
  EXPECT_THAT(extensionLines(), Contains("preferredExtendedPanId=0xdead00beef00cafe"));
  EXPECT_THAT(sharedLoggerLines(),
              Contains(HasSubstr("[ThreadScan] preferredExtendedPanId=0xdead00beef00cafe")));
  EXPECT_TRUE(Handoff::readSelectThreadNetworkUsed());
  EXPECT_EQ(Handoff::readExtensionPhase(), "selectThreadNetwork");
  EXPECT_THAT(diagnostic().value_or(""),
              ::testing::StartsWith("preferred=0xdead00beef00cafe; [0]"));
}

TEST_F(TessarinRequestHandlerTest, LogsNetworkAndDeviceNamesEscapedAndKeepsThemForTheApp) {
  // ESC, BEL, a C1 control (U+009B) and a right-to-left override (U+202E), as UTF-8 bytes.
  const std::string hostile =
      "Hub\x1b[2J\x07\xc2\x9b"
      "0m\xe2\x80\xae";
  const std::string escaped = "Hub\\x1b[2J\\x07\\u009b0m\\u202e";
  writeHubThreadHandoff();
  ASSERT_THAT(selectThread({network(hostile, kHubPan)}), IsOk());
  handler_.configureDevice(hostile, Handler::Room{hostile}, [](auto) {});
  EXPECT_THAT(extensionLines(), Contains("OK selected [0] networkName=" + escaped +
                                         " extendedPANID=0xdead00beef00cafe "
                                         "macExtendedAddress=0a1b2c3d4e5f6071"));
  EXPECT_THAT(extensionLines(), Contains("configureDevice name=" + escaped + " room=" + escaped));
  EXPECT_THAT(sharedLoggerLines(),
              Contains(HasSubstr("[ThreadScan] threadScanResults: [0] networkName=" + escaped +
                                 " extendedPANID=")));
  for (const auto& entry : log_.entries()) {
    EXPECT_THAT(entry.message, Not(HasSubstr("\x1b"))) << entry.message;
  }
  for (const auto& line : log_.consoleLines()) {
    EXPECT_THAT(line, Not(HasSubstr("\x1b"))) << line;
  }
  // What the app reads as data stays as the screens gave it.
  EXPECT_THAT(diagnostic().value_or(""), HasSubstr("networkName=" + hostile + " "));
  EXPECT_EQ(Handoff::readStandardDeviceName(), hostile);
}

// With an empty scan, the error is also persisted through the handoff with the same code and
// message, so it can be read back after the call.
TEST_F(TessarinRequestHandlerTest, HubNetworkMissingFromTheScanIsRecordedAndThrown) {
  writeHubThreadHandoff();
  auto chosen = selectThread({});
  ASSERT_THAT(chosen, HasError("MatterStandardCommissioning", 1));
  const std::string message =
      "Hub Thread network is not visible on this iPhone. Stay on the same LAN as the hub, "
      "confirm the border router appears in Thread diagnostics, then try again.";
  EXPECT_EQ(chosen.error().localizedDescription(), message);
  EXPECT_EQ(chosen.error().errorCode(), "IOS_THREAD_HANDOFF_INVALID");
  EXPECT_EQ(Handoff::readStandardError(),
            (Handoff::StandardError{"IOS_THREAD_HANDOFF_INVALID", message}));
  EXPECT_EQ(diagnostic(), "iOS scan empty; preferred=0xdead00beef00cafe");
  EXPECT_THAT(extensionLines(),
              Contains("threadScanResults: (empty — iOS reported no Thread networks)"));
  EXPECT_THAT(extensionLines(),
              Contains("ERROR hub epan=0xdead00beef00cafe not in iOS scan list (count=0)"));
}

// Nothing is written to the fresh home here, so the same error code carries a different message.
// The diagnostic also has no "preferred=" prefix.
TEST_F(TessarinRequestHandlerTest, MissingThreadHandoffIsRecordedAndThrown) {
  auto chosen = selectThread({network("Hub", kHubPan)});
  ASSERT_THAT(chosen, HasError("MatterStandardCommissioning", 1));
  EXPECT_EQ(chosen.error().localizedDescription(),
            "Thread credentials were not prepared by the installer app");
  EXPECT_EQ(Handoff::readStandardError()->code, "IOS_THREAD_HANDOFF_INVALID");
  EXPECT_THAT(diagnostic().value_or(""), ::testing::StartsWith("[0] networkName=Hub"));
  EXPECT_THAT(extensionLines(), Contains("ERROR Thread handoff missing from App Group"));
}

// The SSID bytes 'L', 'a', 'b' are stored as "Lab", and band value 2 is written as "5 GHz". The
// system picks the network, so defaultSystemNetwork is true.
TEST_F(TessarinRequestHandlerTest, WiFiScanIsRecordedAndTheSystemChooses) {
  std::optional<std::expected<Handler::WiFiNetworkAssociation, platform::Error>> answer;
  handler_.selectWiFiNetwork({{{'L', 'a', 'b'}, 2, -67}}, [&](auto a) { answer = a; });
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_TRUE((*answer)->defaultSystemNetwork);
  EXPECT_EQ(Handoff::readVisibleNetworksJson(), R"([{"ssid":"Lab","band":"5 GHz","rssiDbm":-67}])");
  EXPECT_THAT(extensionLines(), Contains("scan report recorded: Lab/5 GHz/-67"));

  // An empty scan still overwrites the recorded list with "[]" rather than keeping the previous
  // "Lab" entry.
  handler_.selectWiFiNetwork({}, [&](auto a) { answer = a; });
  EXPECT_EQ(Handoff::readVisibleNetworksJson(), "[]");
  EXPECT_THAT(extensionLines(),
              Contains("empty scan list (iOS may have skipped the scan); continuing"));
}

TEST_F(TessarinRequestHandlerTest, OffersOneRoomAndKeepsATrimmedCutName) {
  std::optional<std::expected<std::vector<Handler::Room>, platform::Error>> rooms;
  handler_.rooms(std::nullopt, [&](auto a) { rooms = a; });
  ASSERT_TRUE(rooms && rooms->has_value());
  EXPECT_THAT(**rooms, ElementsAre(Handler::Room{"Devices"}));
  EXPECT_THAT(extensionLines(), Contains("rooms(in:) home=Corvana Hub"));

  // `done` counts completions that came back without an error. A name that is only spaces stores
  // nothing, and the log shows it raw with room=nil.
  int done = 0;
  handler_.configureDevice("   ", std::nullopt, [&](auto e) { done += !e; });
  EXPECT_EQ(Handoff::readStandardDeviceName(), std::nullopt);
  EXPECT_THAT(extensionLines(), Contains("configureDevice name=    room=nil"));
  // The name is trimmed to 40 'x' characters and then cut to 32.
  handler_.configureDevice("  " + std::string(40, 'x') + " ", Handler::Room{"Devices"},
                           [&](auto e) { done += !e; });
  EXPECT_EQ(Handoff::readStandardDeviceName(), std::string(32, 'x'));
  EXPECT_EQ(done, 2);
  EXPECT_EQ(Handoff::readExtensionPhase(), "configureDevice");
}

// The empty payload fails at once, yet the phase and the invoked flag are still recorded. No ready
// notification arrives within 300 ms of executor time.
TEST_F(TessarinRequestHandlerTest, EmptyPayloadRecordsThePhaseButNeverSignals) {
  int ready = 0;
  auto observer = platform::appgroup::DarwinNotificationCenter::addObserver(
      "com.corvana.hub.matter.commission.ready", platform::dispatch::Queue::main(),
      [&] { ++ready; });
  ASSERT_THAT(observer, IsOk());
  commission("");
  ASSERT_EQ(done_.size(), 1u);
  EXPECT_THAT(done_[0], HasError("MatterAppGroupHandoff", 1));
  EXPECT_EQ(done_[0]->localizedDescription(), "Extension received an empty onboarding payload");
  EXPECT_EQ(done_[0]->errorCode(), "IOS_STANDARD_PAYLOAD_UNAVAILABLE");
  EXPECT_EQ(Handoff::readExtensionPhase(), "commissionDevice");
  EXPECT_TRUE(Handoff::readExtensionInvoked());
  EXPECT_EQ(Handoff::readCommissionPayload(), std::nullopt);
  EXPECT_FALSE(executor_.runUntil([&] { return ready > 0; }, std::chrono::milliseconds(300)));
}

// A verdict signalled before commissionDevice must not complete it. Two units later `done_` is
// still empty, and only the later signal, 0.5 units on, completes the call with success.
TEST_F(TessarinRequestHandlerTest, CommissionDeviceHandsThePayloadOverAndWaitsForTheApp) {
  MatterExtensionBridge::signalDone("stale");  // an earlier flow's verdict
  commission("MT:Y.K9042C00KA0648G00");
  EXPECT_EQ(Handoff::readCommissionPayload(),
            (Handoff::CommissionPayload{"MT:Y.K9042C00KA0648G00", kId}));
  executor_.advance(2);
  EXPECT_TRUE(done_.empty());
  MatterExtensionBridge::signalDone(std::nullopt);
  executor_.advance(0.5);
  ASSERT_EQ(done_.size(), 1u);
  EXPECT_EQ(done_[0], std::nullopt);
  EXPECT_THAT(extensionLines(),
              ElementsAre("TessarinRequestHandler initialized",
                          "commissionDevice commissioningID=E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                          "commissionDevice: payload stored; signalling host",
                          "commissionDevice: hub fabric commissioning confirmed"));
}

// A failure message from the app comes back as code 1 carrying that text. The second call reports
// nothing at 89.9 and times out with code 2 once the executor reaches 90.
TEST_F(TessarinRequestHandlerTest, CommissionDevicePassesTheAppsFailureAndTheTimeOutOn) {
  commission("MT:Y.K9042C00KA0648G00");
  MatterExtensionBridge::signalDone("X");
  executor_.advance(0.5);
  ASSERT_EQ(done_.size(), 1u);
  EXPECT_THAT(done_[0], HasError("MatterExtensionBridge", 1));
  EXPECT_EQ(done_[0]->localizedDescription(), "X");

  commission("MT:Y.K9042C00KA0648G00");
  executor_.advance(89.9);
  EXPECT_EQ(done_.size(), 1u);
  executor_.advance(0.1);
  ASSERT_EQ(done_.size(), 2u);
  EXPECT_THAT(done_[1], HasError("MatterExtensionBridge", 2));
  EXPECT_THAT(extensionLines(),
              Not(Contains("commissionDevice: hub fabric commissioning confirmed")));
}

}  // namespace
}  // namespace corvana
