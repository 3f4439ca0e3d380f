/*
 * Tests ControllerDiscovery's static TXT and IPv4 helpers and its browse, resolve and stop cycle
 * against an in-memory DNS-SD network run by a deterministic executor. The static tests pass bytes
 * or address strings straight to parseTxtRecord, ipv4AddressClassRank, ipv4NumericValue,
 * ipv4SortsBefore and chooseIpv4ForDiscovery. Each fixture test builds one discovery around a
 * HubListener, starts it, then publishes or withdraws services on network_. It then runs executor_
 * until idle, or advances its clock, so that every queued callback has run before anything is
 * checked. Results are read from the listener's recorded reports, from getDiscoveredControllers
 * and from the captured log lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/ControllerDiscovery.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dnssd/testing/InMemoryDnssd.h"
#include "platform/log/testing/CaptureSink.h"
#include "tests/network/DiscoveryTestSupport.h"

namespace corvana {
namespace {

using platform::dnssd::Address;
using platform::dnssd::testing::InMemoryDnssd;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::loggedLines;
using testing::txtRecord;
using ::testing::UnorderedElementsAre;

using TxtMap = std::map<std::string, std::string>;

// Every case goes through the same parseTxtRecord call and must give exactly its expected map, so
// any extra key kept from a bad entry fails the case.
TEST(ControllerDiscoveryTxtTest, ParsesEntriesAsTheHubWritesThem) {
  // The sink only needs to exist while the malformed cases are parsed; none of its lines are
  // checked in this test.
  platform::log::testing::CaptureSink log;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    TxtMap expected;
  };
  // Builds wire-form bytes, one length byte and then the entry's bytes, from plain entry strings.
  auto bytes = [](std::vector<std::string> entries) { return txtRecord(entries); };
  // A valid "mac=aa" entry followed by a length byte of 9 with only one byte after it, so the
  // second entry claims more bytes than remain.
  std::vector<std::uint8_t> overrun = txtRecord({"mac=aa"});
  overrun.push_back(9);
  overrun.push_back('x');
  // Written by hand: a 3-byte entry whose value byte 0xff is not valid UTF-8, then the 5-byte
  // entry "b=ok!"; only the second may survive.
  const std::vector<std::uint8_t> invalidUtf8 = {3, 'a', '=', 0xff, 5, 'b', '=', 'o', 'k', '!'};
  // Together the cases fix the splitting rule. A leading "=" is skipped, so "=mac=x" gives mac → x
  // and "mac==" gives mac → "=". Entries with no "=", an empty key or an empty value are dropped
  // while later entries are still read. A later duplicate key replaces the earlier one, and keys
  // that differ only in case stay apart.
  const Case cases[] = {
      {"value holding =", bytes({"fabric_id=a=b"}), {{"fabric_id", "a=b"}}},
      {"leading = skipped", bytes({"=mac=x"}), {{"mac", "x"}}},
      {"value is =", bytes({"mac=="}), {{"mac", "="}}},
      {"no = rejected", bytes({"version", "mac=1"}), {{"mac", "1"}}},
      {"empty value rejected", bytes({"controller_id=", "mac=1"}), {{"mac", "1"}}},
      {"empty entry rejected", bytes({"", "mac=1"}), {{"mac", "1"}}},
      {"only = rejected", bytes({"==", "mac=1"}), {{"mac", "1"}}},
      {"later duplicate wins", bytes({"mac=first", "mac=second"}), {{"mac", "second"}}},
      {"keys are case-sensitive", bytes({"MAC=1", "mac=2"}), {{"MAC", "1"}, {"mac", "2"}}},
      {"overrun keeps earlier entries", overrun, {{"mac", "aa"}}},
      {"entry ending at the end accepted", bytes({"a=1", "b=22"}), {{"a", "1"}, {"b", "22"}}},
      {"invalid UTF-8 entry skipped", invalidUtf8, {{"b", "ok!"}}},
      {"empty record", {}, {}},
  };
  // SCOPED_TRACE tags a failure with the case name, since all cases share one assertion line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ControllerDiscovery::parseTxtRecord(c.bytes), c.expected);
  }
  // A record that is absent altogether, not just empty, also parses to an empty map.
  EXPECT_EQ(ControllerDiscovery::parseTxtRecord(std::nullopt), TxtMap{});
}

// A length byte of 200 follows the one valid entry with nothing after it. The parser must log the
// out-of-bounds warning and still report the one entry it parsed.
TEST(ControllerDiscoveryTxtTest, LogsWhereALengthRunsPastTheEnd) {
  platform::log::testing::CaptureSink log;
  std::vector<std::uint8_t> bytes = txtRecord({"mac=aa"});
  bytes.push_back(200);
  ControllerDiscovery::parseTxtRecord(bytes);
  EXPECT_THAT(
      loggedLines(log),
      Contains("[ControllerDiscovery] ⚠️ TXT record length exceeds data bounds at offset 8"));
  EXPECT_THAT(loggedLines(log), Contains("[ControllerDiscovery] ✓ Parsed 1 TXT records: mac"));
}

// The expected ranks order the classes: 192.168/16 is 0, 10/8 is 1, 172.16 through 172.31 is 2,
// 100.64/10 is 20, 169.254/16 is 30, any other address that parses is 40, and text that does not
// parse is 90 with value 0. The value packs the four numbers with the first in the highest byte.
// "1..2.3.4" shows that an empty part between dots is dropped before the parts are counted.
TEST(ControllerDiscoveryRankTest, RanksPrivateRangesFirst) {
  struct Case {
    const char* address;
    int rank;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"192.168.1.20", 0, 0xC0A80114},
      {"10.0.0.5", 1, 0x0A000005},
      {"172.16.0.1", 2, 0xAC100001},
      {"172.31.255.255", 2, 0xAC1FFFFF},
      {"172.32.0.1", 40, 0xAC200001},
      {"100.64.0.1", 20, 0x64400001},
      {"100.128.0.1", 40, 0x64800001},
      {"169.254.3.4", 30, 0xA9FE0304},
      {"192.0.2.1", 40, 0xC0000201},
      {"1.2.3", 90, 0},
      {"a.b.c.d", 90, 0},
      {"1..2.3.4", 40, 0x01020304},
      {"1.2.3.4.5", 90, 0},
      {"256.1.1.1", 40, 0x00010101},  // 256 << 24 is lost
  };
  // Rank and numeric value are checked together under one trace per address.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(ControllerDiscovery::ipv4AddressClassRank(c.address), c.rank);
    EXPECT_EQ(ControllerDiscovery::ipv4NumericValue(c.address), c.value);
  }
}

TEST(ControllerDiscoveryRankTest, ChoosesByRankThenByNumericValue) {
  EXPECT_EQ(
      ControllerDiscovery::chooseIpv4ForDiscovery({"10.0.0.5", "192.168.1.20", "169.254.3.4"}),
      "192.168.1.20");
  EXPECT_EQ(ControllerDiscovery::chooseIpv4ForDiscovery({"192.168.1.20", "192.168.1.3"}),
            "192.168.1.3");
  EXPECT_TRUE(ControllerDiscovery::ipv4SortsBefore("172.20.0.1", "100.64.0.1"));
  EXPECT_TRUE(ControllerDiscovery::ipv4SortsBefore("100.64.0.1", "169.254.0.1"));
  // An empty list gives no address at all rather than a default.
  EXPECT_EQ(ControllerDiscovery::chooseIpv4ForDiscovery({}), std::nullopt);
}

InMemoryDnssd::Service hub(std::string name, std::string controllerId, std::string mac = "aa:bb") {
  InMemoryDnssd::Service service;
  service.name = std::move(name);
  service.type = "_corvana-hub._tcp.";
  service.hostName = "hub-1.local.";
  service.port = 8443;
  service.txtRecord =
      txtRecord({"controller_id=" + controllerId, "mac=" + mac, "version=1.2", "fabric_id=c0a1"});
  service.addresses = {Address::ipv4(10, 0, 0, 5), Address::ipv4(192, 168, 1, 20),
                       Address::ipv4(169, 254, 3, 4), Address::ipv4(10, 0, 0, 5)};
  return service;
}

// Members are built in declaration order, so the executor and network exist before create runs.
// The listener is held by shared_ptr so a test can drop it while the discovery lives on.
class ControllerDiscoveryTest : public ::testing::Test {
 protected:
  // Publishes `service`, lets the discovery resolve it, and returns its record.
  std::optional<DiscoveredController> discover(InMemoryDnssd::Service service) {
    // Running until idle lets the browse, the resolve and the listener call all finish before the
    // result is read.
    network_.publish(std::move(service));
    executor_.runUntilIdle();
    // Returns the newest report, which comes from an earlier publish if this one produced none.
    if (listener_->discovered.empty()) return std::nullopt;
    return listener_->discovered.back();
  }

  platform::dispatch::DeterministicExecutor executor_;
  InMemoryDnssd network_;
  platform::log::testing::CaptureSink log_;
  std::shared_ptr<testing::HubListener> listener_ = std::make_shared<testing::HubListener>();
  std::shared_ptr<ControllerDiscovery> discovery_ = ControllerDiscovery::create(listener_);
};

TEST_F(ControllerDiscoveryTest, StoresAResolvedHubWithItsRankedAddresses) {
  discovery_->startDiscovery();
  // Taken before the publish, so the lastSeen stamped at resolution must be at or after it.
  const auto before = std::chrono::system_clock::now();
  auto controller = discover(hub("Hub One", "ctrl-1"));
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->controllerId, "ctrl-1");
  EXPECT_EQ(controller->macAddress, "aa:bb");
  // The single trailing dot of "hub-1.local." is removed for hostname.
  EXPECT_EQ(controller->hostname, "hub-1.local");
  // The rank-0 address becomes the primary; the others follow in rank order with the duplicate
  // dropped.
  EXPECT_EQ(controller->ipAddress, "192.168.1.20");
  EXPECT_THAT(controller->alternateIpAddresses, ElementsAre("10.0.0.5", "169.254.3.4"));
  EXPECT_EQ(controller->port, 8443);
  EXPECT_EQ(controller->version, "1.2");
  EXPECT_EQ(controller->fabricId, "c0a1");
  EXPECT_GE(controller->lastSeen, before);
  EXPECT_EQ(discovery_->getDiscoveredControllers().size(), 1u);
  EXPECT_THAT(loggedLines(log_),
              Contains("[ControllerDiscovery] ✓ Controller discovered: ctrl-1 (controllerId: "
                       "ctrl-1, mac: aa:bb) @ hub-1.local:8443"));

  // toDictionary is the form handed to JavaScript. lastSeen appears there as whole milliseconds
  // since the epoch.
  const auto payload = controller->toDictionary();
  EXPECT_EQ(payload["alternateIpAddresses"], nlohmann::json({"10.0.0.5", "169.254.3.4"}));
  EXPECT_EQ(payload["lastSeen"], std::chrono::duration_cast<std::chrono::milliseconds>(
                                     controller->lastSeen.time_since_epoch())
                                     .count());
  // Nine keys: alternateIpAddresses is present here because this hub has alternates.
  EXPECT_EQ(payload.size(), 9u);
}

// Ports of 0 or below become 8080, while 1 is kept. The host name loses one trailing dot only, so
// "hub.." becomes "hub.". Without any IPv4 address, ipAddress is the raw host name, dot included.
// Without a host name, hostname is the instance name and ipAddress is empty.
TEST_F(ControllerDiscoveryTest, AppliesThePortAndHostNameRules) {
  struct Case {
    const char* name;
    std::int64_t port;
    std::optional<std::string> host;
    std::vector<Address> addresses;
    std::int64_t expectedPort;
    std::string expectedHostname;
    std::optional<std::string> expectedIp;
  };
  // Sixteen bytes make an IPv6 address, which the IPv4 chooser must skip, so this case counts as
  // having no address.
  const Address v6{Address::Family::ipv6, std::vector<std::uint8_t>(16, 0xfe)};
  const Case cases[] = {
      {"port 0", 0, "hub-1.local.", {}, 8080, "hub-1.local", "hub-1.local."},
      {"port -1", -1, "hub-1.local.", {}, 8080, "hub-1.local", "hub-1.local."},
      {"port 1 kept", 1, "hub-1.local", {v6}, 1, "hub-1.local", "hub-1.local"},
      {"no host: instance name", 80, std::nullopt, {}, 80, "Hub One", std::nullopt},
      {"one dot only", 80, "hub..", {Address::ipv4(192, 0, 2, 1)}, 80, "hub.", "192.0.2.1"},
  };
  discovery_->startDiscovery();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a distinct controller id so its table entry is separate from the earlier
    // cases'.
    auto service = hub("Hub One", "ctrl-" + std::to_string(++n));
    service.port = c.port;
    service.hostName = c.host;
    service.addresses = c.addresses;
    auto controller = discover(service);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->port, c.expectedPort);
    EXPECT_EQ(controller->hostname, c.expectedHostname);
    EXPECT_EQ(controller->ipAddress, c.expectedIp);
    EXPECT_THAT(controller->alternateIpAddresses, IsEmpty());
    // With no alternates the payload leaves the key out instead of sending an empty array.
    EXPECT_FALSE(controller->toDictionary().contains("alternateIpAddresses"));
  }
}

// Three TXT variants are published, plus one service with no TXT data: Hub 1 has an empty
// controller_id, Hub 2 has no mac, and Hub 3 has no controller_id. None may be stored or reported,
// and each kind of problem logs its own warning. The missing-mac warning also lists the keys the
// record did carry.
TEST_F(ControllerDiscoveryTest, IgnoresServicesThatAreNotUsableHubs) {
  const std::vector<std::vector<std::string>> records = {
      {"mac=aa", "controller_id="}, {"controller_id=x"}, {"mac=aa"}};
  discovery_->startDiscovery();
  int n = 0;
  for (const auto& record : records) {
    // The controller id given here is replaced by the TXT set below, so its value never matters.
    auto service = hub("Hub " + std::to_string(++n), "unused");
    service.txtRecord = txtRecord(record);
    network_.publish(service);
  }
  auto noTxt = hub("Hub 0", "unused");
  // Resetting the optional makes the TXT data absent, which is logged apart from a record that
  // lacks keys.
  noTxt.txtRecord.reset();
  network_.publish(noTxt);
  // All four publishes are processed in this one run.
  executor_.runUntilIdle();
  EXPECT_THAT(listener_->discovered, IsEmpty());
  EXPECT_THAT(discovery_->getDiscoveredControllers(), IsEmpty());
  const auto lines = loggedLines(log_);
  EXPECT_THAT(lines,
              Contains("[ControllerDiscovery] ⚠️ No TXT record data for service: Hub 0"));
  EXPECT_THAT(
      lines,
      Contains("[ControllerDiscovery] ⚠️ Missing or empty controller_id in TXT — ignoring "
               "service (mac: aa)"));
  EXPECT_THAT(
      lines,
      Contains("[ControllerDiscovery] ⚠️ Missing 'mac' in TXT record for service: Hub 2"));
  EXPECT_THAT(lines, Contains("[ControllerDiscovery] Available TXT keys: controller_id"));
}

// Every resolution is reported, even a repeat of the same service or of the same id from another
// service. The table holds one entry per controller id, the latest resolution winning, which is
// why its mac is "twin". Withdrawing either service mapped to that id reports the id as removed.
TEST_F(ControllerDiscoveryTest, ReportsEveryResolutionAndRemovalThroughAnyServiceOfAHub) {
  discovery_->startDiscovery();
  discover(hub("Hub One", "ctrl-1", "first"));
  discover(hub("Hub One", "ctrl-1", "second"));  // a second report of the same service
  discover(hub("Hub Twin", "ctrl-1", "twin"));   // another service, same identifier
  ASSERT_EQ(listener_->discovered.size(), 3u);
  // The repeated report is stamped again, so its lastSeen cannot be earlier than the first.
  EXPECT_GE(listener_->discovered[1].lastSeen, listener_->discovered[0].lastSeen);
  auto table = discovery_->getDiscoveredControllers();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].macAddress, "twin");

  network_.withdraw("Hub One", "_corvana-hub._tcp");
  executor_.runUntilIdle();
  EXPECT_THAT(listener_->removed, ElementsAre("ctrl-1"));
  // The shared entry leaves the table on the first withdrawal, even though Hub Twin is still
  // published.
  EXPECT_THAT(discovery_->getDiscoveredControllers(), IsEmpty());

  // The twin stays mapped: its removal reports the identifier again.
  network_.withdraw("Hub Twin", "_corvana-hub._tcp");
  // Published and withdrawn before the executor runs, so it is never resolved; its withdrawal only
  // logs a warning and reports nothing.
  network_.publish(hub("Never Resolved", "x"));
  network_.withdraw("Never Resolved", "_corvana-hub._tcp");
  executor_.runUntilIdle();
  EXPECT_THAT(listener_->removed, ElementsAre("ctrl-1", "ctrl-1"));
  EXPECT_THAT(
      loggedLines(log_),
      Contains(
          "[ControllerDiscovery] ⚠️ Service removed but not found in servicesByNetService: "
          "Never Resolved"));
}

// A second start while a browse runs starts no new one. Stop cancels the browse and the pending
// resolves and clears the table without reporting any removal. A second stop only logs, and a
// fresh start finds both hubs again because they are still published.
TEST_F(ControllerDiscoveryTest, StopEmptiesTheTableWithoutRemovalsAndStartsOneBrowseAtATime) {
  discovery_->startDiscovery();
  discovery_->startDiscovery();
  EXPECT_EQ(network_.browseCount(), 1u);
  discover(hub("Hub One", "ctrl-1"));
  discover(hub("Hub Two", "ctrl-2"));
  discovery_->stopDiscovery();
  EXPECT_THAT(discovery_->getDiscoveredControllers(), IsEmpty());
  EXPECT_THAT(listener_->removed, IsEmpty());
  EXPECT_EQ(network_.browseCount(), 0u);
  // No resolve of Hub One is left running after the stop.
  EXPECT_EQ(network_.resolveCount("Hub One"), 0u);
  EXPECT_THAT(loggedLines(log_),
              Contains("[ControllerDiscovery] ✓ Discovery stopped: cleared 2 services, 2 "
                       "controllers"));
  discovery_->stopDiscovery();
  // The second stop's message must be the very last log line.
  EXPECT_EQ(loggedLines(log_).back(), "[ControllerDiscovery] No browser to stop, already stopped");
  discovery_->startDiscovery();
  executor_.runUntilIdle();
  EXPECT_EQ(network_.browseCount(), 1u);
  EXPECT_EQ(discovery_->getDiscoveredControllers().size(), 2u);
}

// A browse that fails reports one error in the ControllerDiscovery domain with code -1, carrying
// the network's error dictionary as text. The failed browser is kept, so a later start does
// nothing until stopDiscovery clears it.
TEST_F(ControllerDiscoveryTest, KeepsAFailedBrowserUntilStopped) {
  network_.failBrowses(platform::dnssd::errorDictionary(platform::dnssd::ErrorCode::unknownError));
  discovery_->startDiscovery();
  executor_.runUntilIdle();
  ASSERT_EQ(listener_->errors.size(), 1u);
  const platform::Error& error = listener_->errors[0];
  EXPECT_EQ(error.domain(), "ControllerDiscovery");
  EXPECT_EQ(error.code(), -1);
  EXPECT_EQ(error.localizedDescription(), "Failed to start discovery");
  EXPECT_EQ(error.stringValue("errorDict"),
            "[NSNetServicesErrorCode: -72000, NSNetServicesErrorDomain: 10]");

  // Browses succeed from here on, but the kept browser makes the next start a no-op, so the
  // published hub stays undiscovered.
  network_.failBrowses(std::nullopt);
  network_.publish(hub("Hub One", "ctrl-1"));
  discovery_->startDiscovery();
  executor_.runUntilIdle();
  EXPECT_THAT(listener_->discovered, IsEmpty());
  // Stopping clears the failed browser, and the start after it browses and finds the hub.
  discovery_->stopDiscovery();
  discovery_->startDiscovery();
  executor_.runUntilIdle();
  EXPECT_EQ(listener_->discovered.size(), 1u);
}

// The service never answers its resolve. The failure must not be reported at 4.9 s of executor
// time but must be reported at 5.0 s, with code -2, the service name and the network's error
// dictionary.
TEST_F(ControllerDiscoveryTest, ReportsAResolutionThatFails) {
  auto broken = hub("Broken", "ctrl-1");
  broken.answersResolve = false;
  network_.publish(broken);
  discovery_->startDiscovery();
  // Advancing the virtual clock runs every task due within those 4.9 s.
  executor_.advance(4.9);
  EXPECT_THAT(listener_->errors, IsEmpty());
  executor_.advance(0.1);
  ASSERT_EQ(listener_->errors.size(), 1u);
  EXPECT_EQ(listener_->errors[0].code(), -2);
  EXPECT_EQ(listener_->errors[0].localizedDescription(), "Failed to resolve service");
  EXPECT_EQ(listener_->errors[0].stringValue("serviceName"), "Broken");
  EXPECT_EQ(listener_->errors[0].stringValue("errorDict"),
            "[NSNetServicesErrorCode: -72007, NSNetServicesErrorDomain: 10]");
  // One more second brings the clock to 6 s, when a separate check logs that the service is still
  // unresolved.
  executor_.advance(1.0);
  EXPECT_THAT(
      loggedLines(log_),
      Contains("[ControllerDiscovery] ⚠️ Service resolution timeout check: Broken - still "
               "not resolved after 6 seconds"));
}

// A resolve still pending at stopDiscovery can finish afterwards. Its hub is then stored and
// reported anyway, and a stop while idle does not clear it.
TEST_F(ControllerDiscoveryTest, StoresAHubWhoseResolutionEndsAfterTheStop) {
  auto late = hub("Late", "ctrl-late");
  late.answersResolve = false;
  network_.publish(late);
  discovery_->startDiscovery();
  executor_.runUntilIdle();
  discovery_->stopDiscovery();
  // The same service is published again, now answering; the test expects a resolution to complete
  // even though discovery was stopped.
  late.answersResolve = true;
  network_.publish(late);
  executor_.runUntilIdle();
  ASSERT_EQ(listener_->discovered.size(), 1u);
  EXPECT_EQ(discovery_->getDiscoveredControllers().size(), 1u);
  discovery_->stopDiscovery();  // idle: the late hub stays
  EXPECT_EQ(discovery_->getDiscoveredControllers().size(), 1u);
}

// Control bytes in peer-supplied names and TXT values must reach the log as \xNN escapes and never
// as raw bytes, while the stored macAddress keeps them unchanged.
TEST_F(ControllerDiscoveryTest, LogsPeerTextWithControlCharactersEscaped) {
  discovery_->startDiscovery();
  // The newline in the instance name tests escaping of the name as well as of TXT values.
  auto service = hub("Hub\nOne", "ctrl-1");
  service.txtRecord = txtRecord({"controller_id=ctrl-1", "mac=a\x1b[2Kb\x07\x08", "note=x\r\ny"});
  auto controller = discover(service);
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->macAddress, "a\x1b[2Kb\x07\x08");  // unchanged for JavaScript
  // Checks every byte of every captured message for anything below 0x20 or equal to 0x7f.
  for (const auto& entry : log_.entries()) {
    for (char c : entry.message) {
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << entry.message;
    }
  }
  EXPECT_THAT(loggedLines(log_),
              Contains("[ControllerDiscovery] 📡 NetServiceBrowser didFind service: Hub\\x0aOne"));
  // TXT entries are logged one per line as key=value, escaped like the name.
  EXPECT_THAT(loggedLines(log_), Contains("[ControllerDiscovery]   mac=a\\x1b[2Kb\\x07\\x08"));
}

// Once the listener is gone, resolution still fills the table; reports that would go to the
// listener are dropped without failure.
TEST_F(ControllerDiscoveryTest, DropsReportsWhenItsListenerIsGone) {
  discovery_->startDiscovery();
  // Released before the hub is published, so no report can reach it.
  listener_.reset();
  network_.publish(hub("Hub One", "ctrl-1"));
  executor_.runUntilIdle();
  EXPECT_EQ(discovery_->getDiscoveredControllers().size(), 1u);
}

}  // namespace
}  // namespace corvana
