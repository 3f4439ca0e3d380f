/*
 * Tests the Thread diagnostics logged during Matter commissioning: the hub hand-off field line,
 * the summary of a _meshcop DNS-SD browse, and the extension's scan diagnostic read back from the
 * app group. The fixture holds a deterministic executor that browse() advances by hand, an
 * in-memory DNS-SD network on which tests publish routers or inject failures before browsing, a
 * temporary home for app group storage, and a capture sink whose lines each test compares in
 * order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dnssd/testing/InMemoryDnssd.h"
#include "platform/log/testing/CaptureSink.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "setupflow/MatterCommissioningThreadDiagnostics.h"
#include "tests/commissioning/LogLines.h"
#include "tests/platform/appgroup/TemporaryHome.h"

namespace corvana {
namespace {

using platform::dnssd::testing::InMemoryDnssd;
using Diagnostics = MatterCommissioningThreadDiagnostics;
using ::testing::ElementsAre;

// Builds a _meshcop._udp. record for publishing; the host may be left empty, as a-router's is
// below.
InMemoryDnssd::Service router(std::string name, std::optional<std::string> host,
                              std::int64_t port) {
  InMemoryDnssd::Service service;
  service.name = std::move(name);
  service.type = "_meshcop._udp.";
  service.hostName = std::move(host);
  service.port = port;
  return service;
}

class MatterCommissioningThreadDiagnosticsTest : public ::testing::Test {
 protected:
  // Runs the browse with its default length and returns how long it took and whether it ended.
  bool browse() {
    // Returns true only when the completion runs in the last hundredth of a second of the 2 s
    // browse: if it has fired by 2.09 s the result is false at once, and if it has not fired by
    // 2.10 s the result is false as well.
    bool done = false;
    Diagnostics::logMeshcopBorderRoutersBeforeAppleUI(2.0, [&] { done = true; });
    executor_.advance(2.09);
    if (done) return false;
    executor_.advance(0.01);
    return done;
  }

  platform::dispatch::DeterministicExecutor executor_;
  InMemoryDnssd network_;
  corvana::testing::TemporaryHome home_;
  platform::log::testing::CaptureSink log_;
};

// A dataset of only spaces is logged as absent, and the dataset text itself never appears. The
// border agent id is trimmed. An empty extended PAN id prints as empty, while the unset fields in
// the first call print as missing.
TEST_F(MatterCommissioningThreadDiagnosticsTest, HandoffFieldsNeverShowTheDataset) {
  CommissioningOptions blank;
  blank.threadDataset = "   ";
  Diagnostics::logHubThreadHandoffFields(blank);
  CommissioningOptions full;
  full.threadDataset = "0e080000000000010000";
  full.borderAgentIdHex = " 00112233445566778899aabbccddeeff\n";
  full.extendedPanIdHex = "";
  Diagnostics::logHubThreadHandoffFields(full);
  EXPECT_THAT(testing::loggedLines(log_),
              ElementsAre("[ThreadScan] hub handoff fields datasetPresent=false "
                          "borderAgentIdHex=missing extendedPanIdHex=missing",
                          "[ThreadScan] hub handoff fields datasetPresent=true "
                          "borderAgentIdHex=00112233445566778899aabbccddeeff extendedPanIdHex="));
}

// With nothing published, the browse ends with a single warning line and no count line.
TEST_F(MatterCommissioningThreadDiagnosticsTest, BrowseThatFindsNothingLogsOneWarning) {
  ASSERT_TRUE(browse());
  EXPECT_THAT(testing::loggedLines(log_),
              ElementsAre("[ThreadScan] host _meshcop: (empty) — phone did not see any Thread "
                          "border router on LAN"));
}

TEST_F(MatterCommissioningThreadDiagnosticsTest,
       RoutersAreLoggedSortedWithUnknownsAsQuestionMarks) {
  // Published out of order, the routers are logged sorted by instance name after a count line, and
  // b-router's host loses its trailing dot.
  network_.publish(router("b-router", "otbr-b.local.", 49154));
  network_.publish(router("a-router", std::nullopt, 0));
  // a-router's resolution fails, so its host and port print as question marks; the browse still
  // completes.
  network_.failResolutions("a-router", "_meshcop._udp.", {{"NSNetServicesErrorCode", -72007}});
  ASSERT_TRUE(browse());
  EXPECT_THAT(testing::loggedLines(log_),
              ElementsAre("[ThreadScan] host _meshcop: count=2",
                          "[ThreadScan] host _meshcop instance=a-router host=? port=?",
                          "[ThreadScan] host _meshcop instance=b-router host=otbr-b.local "
                          "port=49154"));
}

TEST_F(MatterCommissioningThreadDiagnosticsTest, BrowseFailureIsLoggedAndTheListStillFollows) {
  // The failure line comes first and the empty-list warning still follows, so the list line is
  // logged whether or not the browse fails.
  network_.failBrowses(platform::dnssd::ErrorDictionary{{"NSNetServicesErrorCode", -72000}});
  ASSERT_TRUE(browse());
  auto lines = testing::loggedLines(log_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("[ThreadScan] _meshcop browse failed: "));
  EXPECT_THAT(lines[1], ::testing::StartsWith("[ThreadScan] host _meshcop: (empty)"));
}

TEST_F(MatterCommissioningThreadDiagnosticsTest,
       ExtensionDiagnosticWithItsPhaseOrTheNotWrittenLine) {
  // Reading before the extension has written anything gives the not-written line. Once a
  // diagnostic and a phase are recorded, each is logged on its own line.
  Diagnostics::logExtensionThreadScanDiagnosticIfPresent();
  MatterAppGroupHandoff::writeThreadScanDiagnostic("iOS scan empty; preferred=0xdead00beef00cafe");
  MatterAppGroupHandoff::recordExtensionPhase("selectThreadNetwork");
  Diagnostics::logExtensionThreadScanDiagnosticIfPresent();
  EXPECT_THAT(testing::loggedLines(log_),
              ElementsAre("[ThreadScan] extension scan diagnostic: (not written — extension may "
                          "not have reached selectThreadNetwork)",
                          "[ThreadScan] extension scan diagnostic: iOS scan empty; "
                          "preferred=0xdead00beef00cafe",
                          "[ThreadScan] extension lastPhase=selectThreadNetwork"));
}

}  // namespace
}  // namespace corvana
