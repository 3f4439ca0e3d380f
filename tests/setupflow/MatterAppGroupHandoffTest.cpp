/*
 * Tests MatterAppGroupHandoff against a temporary home directory: the commission and Thread
 * hand-off property lists, the scan diagnostic, the pre-store marker, values in the App Group
 * UserDefaults suite, clearing all of these, and what happens when the container or suite is
 * unavailable. The fixture builds raw paths to the container, so tests can plant damaged files or
 * inspect bytes without going through the API. A ScopedAppGroupAvailability object switches
 * availability off while it is in scope; its first argument governs the container and its second
 * the suite, as the test names and results show. One test runs HandoffPeer as a second process to
 * show that overlapping updates of the commission hand-off lose no write.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/appgroup/testing/ScopedAppGroupAvailability.h"
#include "platform/foundation/FoundationErrors.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "tests/platform/appgroup/ChildProcess.h"
#include "tests/platform/appgroup/TemporaryHome.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using corvana::testing::ChildProcess;
using corvana::testing::HasError;
using corvana::testing::IsOk;
using corvana::testing::TemporaryHome;
using platform::appgroup::UserDefaults;
using platform::appgroup::testing::ScopedAppGroupAvailability;
using Handoff = MatterAppGroupHandoff;
using namespace std::chrono_literals;

// Every case in the commission-payload test that accepts its commissioningId, whether upper or
// lower case, must parse to this value. storeOnboardingPayload writes it back as upper-case dashed
// text, as the expected dictionary in the phases test shows.
const Handoff::UUID kUuid({0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3, 0xa4, 0x56, 0x42, 0x66,
                           0x14, 0x17, 0x40, 0x00});

// gtest constructs the fixture anew for each test, so each test gets its own TemporaryHome and its
// own container directory beneath it.
class MatterAppGroupHandoffTest : public ::testing::Test {
 protected:
  std::filesystem::path container() const {
    // The tests expect the hand-off to put its files under AppGroups/<group id> in the temporary
    // home. If it resolved the container elsewhere, the raw reads and existence checks below would
    // look in the wrong place.
    return std::filesystem::path(home_.path()) / "AppGroups" / "group.com.corvana.hub.matter";
  }
  std::filesystem::path file(const char* name) const { return container() / name; }
  // The container is created first because tests plant files before any hand-off call has made the
  // directory. trunc replaces earlier content, and binary keeps bytes such as \xff exactly as
  // given.
  void writeRaw(const char* name, const std::string& content) const {
    std::filesystem::create_directories(container());
    std::ofstream(file(name), std::ios::binary | std::ios::trunc) << content;
  }
  // For a missing file the stream fails to open and the iterator range is empty, so the result is
  // "" rather than an error.
  std::string readRaw(const char* name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Opens the same suite directly, bypassing the hand-off API. abort() rather than a failed
  // expectation, because no test result means anything without the suite.
  UserDefaults defaults() const {
    auto suite = UserDefaults::suite("group.com.corvana.hub.matter");
    if (!suite) std::abort();
    return *suite;
  }

  TemporaryHome home_;
};

// With neither container nor suite, both accessors fail in domain "MatterAppGroupHandoff" with
// code 1. Each has its own message naming the group and shares the errorCode string that callers
// report.
TEST_F(MatterAppGroupHandoffTest, UnavailableAppGroupGivesItsCodedErrors) {
  ScopedAppGroupAvailability nothing(false, false);
  auto container = Handoff::containerURL();
  ASSERT_THAT(container, HasError("MatterAppGroupHandoff", 1));
  EXPECT_EQ(container.error().localizedDescription(),
            "App Group container unavailable. Enable App Group group.com.corvana.hub.matter on "
            "this target in Signing & Capabilities.");
  EXPECT_EQ(container.error().errorCode(), "IOS_STANDARD_PAYLOAD_UNAVAILABLE");

  auto suite = Handoff::sharedDefaults();
  ASSERT_THAT(suite, HasError("MatterAppGroupHandoff", 1));
  EXPECT_EQ(suite.error().localizedDescription(),
            "App Group UserDefaults unavailable. Enable App Group group.com.corvana.hub.matter on "
            "this target in Signing & Capabilities.");
  EXPECT_EQ(suite.error().errorCode(), "IOS_STANDARD_PAYLOAD_UNAVAILABLE");
}

// Only two things decide whether a payload is found: a non-empty payload string and an identifier
// in dashed UUID form, in either case. A payload of a single space counts as non-empty because it
// is not trimmed.
TEST_F(MatterAppGroupHandoffTest, CommissionPayloadNeedsANonEmptyPayloadAndAUuid) {
  struct Case {
    const char* name;
    Handoff::CommissionHandoff handoff;
    bool found;
  };
  const Case cases[] = {
      {"valid",
       {{"matter.commission.payload", "MT:Y.K9042C00KA0648G00"},
        {"matter.commission.commissioningId", "123E4567-E89B-12D3-A456-426614174000"}},
       true},
      {"lower-case identifier",
       {{"matter.commission.payload", "MT:Y.K9042C00KA0648G00"},
        {"matter.commission.commissioningId", "123e4567-e89b-12d3-a456-426614174000"}},
       true},
      {"blank payload is not trimmed",
       {{"matter.commission.payload", " "},
        {"matter.commission.commissioningId", "123E4567-E89B-12D3-A456-426614174000"}},
       true},
      {"identifier not a UUID",
       {{"matter.commission.payload", "MT:Y.K9042C00KA0648G00"},
        {"matter.commission.commissioningId", "not-a-uuid"}},
       false},
      {"identifier without dashes",
       {{"matter.commission.payload", "MT:Y.K9042C00KA0648G00"},
        {"matter.commission.commissioningId", "123E4567E89B12D3A456426614174000"}},
       false},
      {"empty payload",
       {{"matter.commission.payload", ""},
        {"matter.commission.commissioningId", "123E4567-E89B-12D3-A456-426614174000"}},
       false},
      {"no identifier", {{"matter.commission.payload", "MT:Y.K9042C00KA0648G00"}}, false},
      {"no payload",
       {{"matter.commission.commissioningId", "123E4567-E89B-12D3-A456-426614174000"}},
       false},
  };
  // Each case overwrites the hand-off with writeCommissionHandoff, and the previous case's take
  // has deleted the file. No case depends on the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(Handoff::writeCommissionHandoff(c.handoff), IsOk());
    auto payload = Handoff::readCommissionPayload();
    ASSERT_EQ(payload.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(payload->onboardingPayload, c.handoff.at("matter.commission.payload"));
      EXPECT_EQ(payload->commissioningId, kUuid);
    }
    // Taking removes the hand-off whatever it held.
    EXPECT_EQ(Handoff::takeCommissionPayload(), payload);
    EXPECT_FALSE(std::filesystem::exists(file("matter-commission-handoff.plist")));
    EXPECT_EQ(Handoff::readCommissionPayload(), std::nullopt);
  }
}

// Only the exact string "true" reads as true; other casings, "1", "" and a trailing space all read
// false. After removeCommissionHandoff a missing file also reads false for both flags.
TEST_F(MatterAppGroupHandoffTest, FlagsAreTrueOnlyForExactlyTrue) {
  struct Case {
    const char* value;
    bool expected;
  };
  const Case cases[] = {{"true", true}, {"TRUE", false}, {"True", false},
                        {"1", false},   {"", false},     {"true ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_THAT(
        Handoff::writeCommissionHandoff({{"matter.commission.extensionInvoked", c.value},
                                         {"matter.commission.selectThreadNetworkUsed", c.value}}),
        IsOk());
    EXPECT_EQ(Handoff::readExtensionInvoked(), c.expected);
    EXPECT_EQ(Handoff::readSelectThreadNetworkUsed(), c.expected);
  }
  Handoff::removeCommissionHandoff();
  EXPECT_FALSE(Handoff::readExtensionInvoked());
  EXPECT_FALSE(Handoff::readSelectThreadNetworkUsed());
}

// Each recordExtensionPhase replaces extensionPhase. selectThreadNetwork also sets
// selectThreadNetworkUsed, which survives the later phase, and commissionDevice sets
// extensionInvoked. storeOnboardingPayload then adds the payload and identifier to the existing
// dictionary instead of replacing it, so all five keys end up together.
TEST_F(MatterAppGroupHandoffTest, PhasesAccumulateTheirFlagsUntilThePayloadIsStored) {
  Handoff::recordExtensionPhase("validateDeviceCredential");
  Handoff::recordExtensionPhase("selectThreadNetwork");
  Handoff::recordExtensionPhase("rooms");
  EXPECT_EQ(Handoff::readCommissionHandoff(),
            (Handoff::CommissionHandoff{{"matter.commission.extensionPhase", "rooms"},
                                        {"matter.commission.selectThreadNetworkUsed", "true"}}));
  EXPECT_EQ(Handoff::readExtensionPhase(), "rooms");
  EXPECT_FALSE(Handoff::readExtensionInvoked());

  Handoff::recordExtensionPhase("commissionDevice");
  EXPECT_TRUE(Handoff::readExtensionInvoked());

  ASSERT_THAT(Handoff::storeOnboardingPayload("MT:Y.K9042C00KA0648G00", kUuid), IsOk());
  EXPECT_EQ(Handoff::readCommissionHandoff(),
            (Handoff::CommissionHandoff{
                {"matter.commission.payload", "MT:Y.K9042C00KA0648G00"},
                {"matter.commission.commissioningId", "123E4567-E89B-12D3-A456-426614174000"},
                {"matter.commission.extensionInvoked", "true"},
                {"matter.commission.extensionPhase", "commissionDevice"},
                {"matter.commission.selectThreadNetworkUsed", "true"}}));
}

// The extension's operations may overlap, in one process or two: each update of the commission
// hand-off must start from the one before it. Here another process records its Thread selection
// over and over while this one stores payload after payload; only this process changes the
// payload, so finding an older one back means a write made from a stale read.
TEST_F(MatterAppGroupHandoffTest, TwoProcessesUpdatingTheCommissionHandoffLoseNoWrite) {
  // Both processes make 150 updates, enough for their read-modify-write cycles on the same file to
  // interleave.
  constexpr int kWrites = 150;
  auto peer = ChildProcess::start(HANDOFF_PEER_PATH, {});
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(peer->send("phases " + std::to_string(kWrites) + " selectThreadNetwork"));
  // Waiting for "recording" means the peer has entered its loop before this process starts
  // storing, so the two loops actually overlap.
  ASSERT_TRUE(peer->waitForLine("recording", 10s));
  int stale = 0;
  std::string last;
  // Before each store after the first, the payload read back must be the one this process stored
  // last. For example, at i = 5 it must be "MT:payload-4"; finding "MT:payload-3" means the peer
  // wrote a dictionary built from a read taken before that store.
  for (int i = 0; i < kWrites; ++i) {
    if (i > 0) {
      auto handoff = Handoff::readCommissionHandoff();
      if (!handoff || (*handoff)[Handoff::kPayloadKey] != last) ++stale;
    }
    last = "MT:payload-" + std::to_string(i);
    ASSERT_THAT(Handoff::storeOnboardingPayload(last, kUuid), IsOk());
  }
  // The final checks wait until the peer has finished all its updates; the longer timeout allows
  // for contention on the file.
  ASSERT_TRUE(peer->waitForLine("recorded", 60s));
  EXPECT_EQ(stale, 0);
  auto payload = Handoff::readCommissionPayload();
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->onboardingPayload, last);
  // The peer's flag must still be present after 150 stores from this side, so neither process
  // dropped the other's key.
  EXPECT_TRUE(Handoff::readSelectThreadNetworkUsed());
}

// The cases are text that is not a property list, a truncated dict, an array root, a dict holding
// an integer value, and an empty file. Each reads as absent. The next phase starts from an empty
// dictionary, so the "rooms" phase in the fourth case is not carried over.
TEST_F(MatterAppGroupHandoffTest, DamagedOrForeignHandoffReadsAsAbsentAndIsReplacedByTheNextPhase) {
  const std::string foreign[] = {
      "not a property list",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>matter.commission.payload</key>",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>matter.commission.extensionPhase"
      "</key><string>rooms</string><key>count</key><integer>1</integer></dict></plist>",
      ""};
  for (const auto& content : foreign) {
    SCOPED_TRACE(content);
    writeRaw("matter-commission-handoff.plist", content);
    EXPECT_EQ(Handoff::readCommissionHandoff(), std::nullopt);
    EXPECT_EQ(Handoff::readExtensionPhase(), std::nullopt);
    Handoff::recordExtensionPhase("configureDevice");
    EXPECT_EQ(
        Handoff::readCommissionHandoff(),
        (Handoff::CommissionHandoff{{"matter.commission.extensionPhase", "configureDevice"}}));
  }
}

// The payload holds a control character that the property list writer rejects. The error comes
// from the property list domain, and the file's bytes are unchanged, so a failed write leaves the
// previous hand-off intact.
TEST_F(MatterAppGroupHandoffTest, TextAPropertyListCannotHoldIsRefusedAndTheOldFileKept) {
  ASSERT_THAT(Handoff::storeOnboardingPayload("MT:Y.K9042C00KA0648G00", kUuid), IsOk());
  const std::string before = readRaw("matter-commission-handoff.plist");
  EXPECT_THAT(Handoff::storeOnboardingPayload(std::string("MT:\x01", 4), kUuid),
              HasError(platform::foundation::kPropertyListErrorDomain,
                       platform::foundation::kPropertyListWriteInvalid));
  EXPECT_EQ(readRaw("matter-commission-handoff.plist"), before);
}

// Masking with 0777 drops the file-type bits from st_mode. That leaves the permission bits: 0600
// for the hand-off file and 0700 for the container directory.
TEST_F(MatterAppGroupHandoffTest, HandoffFilesAreOwnerOnly) {
  ASSERT_THAT(Handoff::storeOnboardingPayload("MT:Y.K9042C00KA0648G00", kUuid), IsOk());
  struct stat info {};
  ASSERT_EQ(::stat(file("matter-commission-handoff.plist").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(container().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Stored names are trimmed, cut to 32 user-perceived characters rather than bytes or code points,
// and not stored at all when blank. Each case's expected value is the stored text cut after 32 of
// its repeated units.
TEST_F(MatterAppGroupHandoffTest, DeviceNameIsTrimmedCutTo32CharactersAndNeverBlank) {
  struct Case {
    const char* name;
    std::string stored;
    std::optional<std::string> read;
  };
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  std::string family33;  // 33 families, each one user-perceived character of several scalars
  // One family is three 4-byte scalars joined by two 3-byte ZWJs, 18 bytes, so the expected prefix
  // is 18 * 32 = 576 bytes. Cutting by code points or bytes would split a family.
  for (int i = 0; i < 33; ++i) family33 += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  std::string accented33;  // "e" + combining acute accent, 33 times
  // Each unit is "e" (1 byte) plus U+0301 (2 bytes), so 32 characters are 96 bytes. Cutting at 32
  // code points would strand an accent.
  for (int i = 0; i < 33; ++i) accented33 += "e\u0301";
  const Case cases[] = {
      {"spaces only", "   ", std::nullopt},
      {"line breaks only", "\n\t\r\n", std::nullopt},
      {"forty characters", forty, forty.substr(0, 32)},
      {"surrounding white space", "  Porch light\n", "Porch light"},
      {"emoji", family33, family33.substr(0, family33.size() / 33 * 32)},
      {"combining marks", accented33, accented33.substr(0, accented33.size() / 33 * 32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)defaults().removeObject("matter.standard.deviceName");
    Handoff::storeStandardDeviceName(c.stored);
    EXPECT_EQ(defaults().string("matter.standard.deviceName"), c.read);
    EXPECT_EQ(Handoff::readStandardDeviceName(), c.read);
  }
}

// A value written directly to the suite is trimmed on read. take returns the trimmed value and
// deletes the key. When the stored value is blank, take returns nothing but still deletes the key.
TEST_F(MatterAppGroupHandoffTest, StoredNameReadsBackTrimmedAndTakingABlankNameStillRemovesIt) {
  ASSERT_THAT(defaults().set("matter.standard.deviceName", "  Hall sensor "), IsOk());
  EXPECT_EQ(Handoff::readStandardDeviceName(), "Hall sensor");
  EXPECT_EQ(Handoff::takeStandardDeviceName(), "Hall sensor");
  EXPECT_EQ(defaults().object("matter.standard.deviceName"), std::nullopt);

  ASSERT_THAT(defaults().set("matter.standard.deviceName", "   "), IsOk());
  EXPECT_EQ(Handoff::takeStandardDeviceName(), std::nullopt);
  EXPECT_EQ(defaults().object("matter.standard.deviceName"), std::nullopt);
}

// No error code reads as nothing. A code with no stored message falls back to "Standard
// commissioning failed" and keeps the code, even an unknown one. storeStandardError stores both
// parts.
TEST_F(MatterAppGroupHandoffTest, StandardErrorFallsBackToAFixedMessage) {
  EXPECT_EQ(Handoff::readStandardError(), std::nullopt);
  ASSERT_THAT(defaults().set("matter.standard.errorCode", "NOT_A_KNOWN_CODE"), IsOk());
  EXPECT_EQ(Handoff::readStandardError(),
            (Handoff::StandardError{"NOT_A_KNOWN_CODE", "Standard commissioning failed"}));
  Handoff::storeStandardError("IOS_THREAD_HANDOFF_INVALID", "No hub network in scan");
  EXPECT_EQ(Handoff::readStandardError(),
            (Handoff::StandardError{"IOS_THREAD_HANDOFF_INVALID", "No hub network in scan"}));
}

// The snapshot's upper-case dataset text is written and read back in lower case. The two byte
// vectors are written as lower-case hex strings and read back as the same bytes.
TEST_F(MatterAppGroupHandoffTest, ThreadHandoffIsWrittenLowerCaseAndReadBack) {
  const MatterThreadHandoff::Snapshot snapshot{"0E080000000000010000000300000F",
                                               {0xDE, 0xAD, 0x00, 0xBE, 0xEF, 0x00, 0xCA, 0xFE},
                                               {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
  ASSERT_THAT(Handoff::writeThreadHandoff(snapshot), IsOk());
  const std::string xml = readRaw("matter-thread-handoff.plist");
  EXPECT_NE(xml.find("<string>0e080000000000010000000300000f</string>"), std::string::npos);
  EXPECT_NE(xml.find("<string>dead00beef00cafe</string>"), std::string::npos);
  EXPECT_NE(xml.find("<string>00112233445566778899aabbccddeeff</string>"), std::string::npos);

  auto read = Handoff::readThreadHandoff();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->operationalDatasetHex, "0e080000000000010000000300000f");
  EXPECT_EQ(read->extendedPanId, snapshot.extendedPanId);
  EXPECT_EQ(read->borderAgentId, snapshot.borderAgentId);

  Handoff::removeThreadHandoff();
  EXPECT_EQ(Handoff::readThreadHandoff(), std::nullopt);
}

// A digit or byte short, a non-hex digit, an empty dataset or a missing key each make the whole
// Thread read absent; no partial snapshot is returned.
TEST_F(MatterAppGroupHandoffTest, ThreadHandoffWithAnythingMissingOrMisSizedReadsAsAbsent) {
  const std::string dataset = "0e08000000000001";
  const std::string epan = "dead00beef00cafe";
  const std::string ba = "00112233445566778899aabbccddeeff";
  struct Case {
    const char* name;
    Handoff::CommissionHandoff values;
  };
  const Case cases[] = {
      {"epan of 15 digits",
       {{"matter.thread.activeOperationalDatasetHex", dataset},
        {"matter.thread.extendedPanIdHex", epan.substr(0, 15)},
        {"matter.thread.borderAgentIdHex", ba}}},
      {"border agent of 15 bytes",
       {{"matter.thread.activeOperationalDatasetHex", dataset},
        {"matter.thread.extendedPanIdHex", epan},
        {"matter.thread.borderAgentIdHex", ba.substr(0, 30)}}},
      {"epan not hex",
       {{"matter.thread.activeOperationalDatasetHex", dataset},
        {"matter.thread.extendedPanIdHex", "dead00beef00cafg"},
        {"matter.thread.borderAgentIdHex", ba}}},
      {"empty dataset",
       {{"matter.thread.activeOperationalDatasetHex", ""},
        {"matter.thread.extendedPanIdHex", epan},
        {"matter.thread.borderAgentIdHex", ba}}},
      {"no border agent",
       {{"matter.thread.activeOperationalDatasetHex", dataset},
        {"matter.thread.extendedPanIdHex", epan}}},
      {"no dataset",
       {{"matter.thread.extendedPanIdHex", epan}, {"matter.thread.borderAgentIdHex", ba}}},
  };
  // The writer of this layout is the extension's own: reuse it for arbitrary dictionaries.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // writeCommissionHandoff writes any string dictionary. Renaming the result to the Thread file
    // lets readThreadHandoff parse it, which relies on both files sharing that layout.
    ASSERT_THAT(Handoff::writeCommissionHandoff(c.values), IsOk());
    std::filesystem::rename(file("matter-commission-handoff.plist"),
                            file("matter-thread-handoff.plist"));
    EXPECT_EQ(Handoff::readThreadHandoff(), std::nullopt);
  }
}

// The diagnostic is trimmed on read. Whitespace-only content and bytes that are not valid UTF-8
// both read as absent rather than as text or an error.
TEST_F(MatterAppGroupHandoffTest, ScanDiagnosticReadsTrimmedAndNeverBlankOrBroken) {
  Handoff::writeThreadScanDiagnostic("  scan: 2 networks, hub not seen \n");
  EXPECT_EQ(Handoff::readThreadScanDiagnostic(), "scan: 2 networks, hub not seen");
  Handoff::writeThreadScanDiagnostic(" \n ");
  EXPECT_EQ(Handoff::readThreadScanDiagnostic(), std::nullopt);
  writeRaw("matter-thread-scan-diagnostic.txt", "bad \xff bytes");
  EXPECT_EQ(Handoff::readThreadScanDiagnostic(), std::nullopt);
  Handoff::removeThreadScanDiagnostic();
  EXPECT_FALSE(std::filesystem::exists(file("matter-thread-scan-diagnostic.txt")));
}

// The API only tests the marker's presence and deletes it. The test plants it empty through the
// raw path because the API has no call that creates it.
TEST_F(MatterAppGroupHandoffTest, PreStoreMarkerIsOnlyCheckedAndRemoved) {
  EXPECT_FALSE(Handoff::hostThreadPreStoreMarkerExists());
  writeRaw("matter-thread-host-prestore.ok", "");
  EXPECT_TRUE(Handoff::hostThreadPreStoreMarkerExists());
  Handoff::removeHostThreadPreStoreMarker();
  EXPECT_FALSE(Handoff::hostThreadPreStoreMarkerExists());
}

// The JSON string comes back as stored, with no parsing; a missing key reads as nothing.
TEST_F(MatterAppGroupHandoffTest, VisibleNetworksJsonIsReadAsStored) {
  EXPECT_EQ(Handoff::readVisibleNetworksJson(), std::nullopt);
  ASSERT_THAT(defaults().set("matter.wifi.visibleNetworksJson", "[]"), IsOk());
  EXPECT_EQ(Handoff::readVisibleNetworksJson(), "[]");
}

// Starts with one of every hand-off file and key left behind, as a finished flow leaves them.
class ClearHandoffStateTest : public MatterAppGroupHandoffTest {
 protected:
  // Leaves five non-lock files in the container, which the first clearing test counts. It also
  // sets every suite key clearHandoffState handles, including the two result keys it must keep.
  void SetUp() override {
    ASSERT_THAT(Handoff::storeOnboardingPayload("MT:Y.K9042C00KA0648G00", kUuid), IsOk());
    ASSERT_THAT(Handoff::writeThreadHandoff(
                    {"0e08", std::vector<std::uint8_t>(8, 1), std::vector<std::uint8_t>(16, 2)}),
                IsOk());
    Handoff::writeThreadScanDiagnostic("diagnostic");
    Handoff::appendExtensionLogLine("a log line");
    writeRaw("matter-thread-host-prestore.ok", "");
    UserDefaults suite = defaults();
    for (const char* key :
         {"matter.standard.deviceName", "matter.standard.errorCode", "matter.standard.errorMessage",
          "matter.wifi.visibleNetworksJson", "matter.ext.commission.error"}) {
      ASSERT_THAT(suite.set(key, "value"), IsOk());
    }
    ASSERT_THAT(suite.set("matter.ext.logLines", std::vector<std::string>{"line"}), IsOk());
    ASSERT_THAT(suite.set("matter.ext.commission.success", true), IsOk());
  }

  // Names ending in ".lock" are skipped, so lock files the hand-off may leave behind do not count
  // as leftover state.
  std::vector<std::string> containerFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(container())) {
      std::string name = entry.path().filename().string();
      if (!name.ends_with(".lock")) names.push_back(name);
    }
    return names;
  }

  // The success flag and error text are the commission result, so clearing must keep them. Every
  // other suite key, logLines included, must be gone.
  void expectOnlyResultKeysLeft() const {
    UserDefaults suite = defaults();
    for (const char* key :
         {"matter.standard.deviceName", "matter.standard.errorCode", "matter.standard.errorMessage",
          "matter.wifi.visibleNetworksJson", "matter.ext.logLines"}) {
      EXPECT_EQ(suite.object(key), std::nullopt) << key;
    }
    EXPECT_TRUE(suite.boolValue("matter.ext.commission.success"));
    EXPECT_EQ(suite.string("matter.ext.commission.error"), "value");
  }
};

// One call removes all five files and every key except the result keys.
TEST_F(ClearHandoffStateTest, RemovesEveryFileAndKeyButTheResultKeys) {
  EXPECT_EQ(containerFiles().size(), 5u);
  ASSERT_THAT(Handoff::clearHandoffState(), IsOk());
  EXPECT_EQ(containerFiles(), std::vector<std::string>{});
  expectOnlyResultKeysLeft();
}

// Container available but no suite: the files are deleted before the suite failure returns code 1.
// Once the scope ends the suite is back, with its keys untouched.
TEST_F(ClearHandoffStateTest, WithAContainerButNoSuiteDeletesTheFilesThenFails) {
  {
    ScopedAppGroupAvailability noSuite(true, false);
    EXPECT_THAT(Handoff::clearHandoffState(), HasError("MatterAppGroupHandoff", 1));
    EXPECT_EQ(containerFiles(), std::vector<std::string>{});
  }
  EXPECT_EQ(defaults().string("matter.standard.deviceName"), "value");
}

// Suite available but no container: clearing succeeds, the keys are cleared, and all five files
// stay because the container cannot be reached.
TEST_F(ClearHandoffStateTest, WithASuiteButNoContainerClearsTheKeys) {
  {
    ScopedAppGroupAvailability noContainer(false, true);
    ASSERT_THAT(Handoff::clearHandoffState(), IsOk());
  }
  expectOnlyResultKeysLeft();
  EXPECT_EQ(containerFiles().size(), 5u);
}

// Without a container, reads come back empty or false. Property-list writes fail with code 1,
// while the diagnostic write and hand-off removal do nothing. The raw paths bypass the
// availability switch, so they still show the earlier files unchanged.
TEST_F(MatterAppGroupHandoffTest, WithoutAContainerReadsAreEmptyAndWritesFailOrAreSkipped) {
  ASSERT_THAT(Handoff::storeOnboardingPayload("MT:Y.K9042C00KA0648G00", kUuid), IsOk());
  Handoff::writeThreadScanDiagnostic("diagnostic");
  writeRaw("matter-thread-host-prestore.ok", "");

  ScopedAppGroupAvailability noContainer(false, true);
  EXPECT_EQ(Handoff::readCommissionHandoff(), std::nullopt);
  EXPECT_EQ(Handoff::readCommissionPayload(), std::nullopt);
  EXPECT_FALSE(Handoff::readExtensionInvoked());
  EXPECT_EQ(Handoff::readThreadScanDiagnostic(), std::nullopt);
  EXPECT_FALSE(Handoff::hostThreadPreStoreMarkerExists());
  EXPECT_THAT(Handoff::writeCommissionHandoff({}), HasError("MatterAppGroupHandoff", 1));
  EXPECT_THAT(Handoff::writeThreadHandoff(
                  {"0e08", std::vector<std::uint8_t>(8, 1), std::vector<std::uint8_t>(16, 2)}),
              HasError("MatterAppGroupHandoff", 1));
  Handoff::writeThreadScanDiagnostic("replaced");  // skipped silently
  Handoff::removeCommissionHandoff();              // does nothing
  EXPECT_EQ(readRaw("matter-thread-scan-diagnostic.txt"), "diagnostic");
  EXPECT_TRUE(std::filesystem::exists(file("matter-commission-handoff.plist")));
}

// Without a suite, stores are skipped and every read or take returns nothing rather than an error.
TEST_F(MatterAppGroupHandoffTest, WithoutASuiteReadsAreEmptyAndWritesAreSkipped) {
  ScopedAppGroupAvailability noSuite(true, false);
  Handoff::storeStandardDeviceName("Porch");
  Handoff::storeStandardError("IOS_THREAD_HANDOFF_INVALID", "message");
  EXPECT_EQ(Handoff::readStandardDeviceName(), std::nullopt);
  EXPECT_EQ(Handoff::takeStandardDeviceName(), std::nullopt);
  EXPECT_EQ(Handoff::readStandardError(), std::nullopt);
  EXPECT_EQ(Handoff::readVisibleNetworksJson(), std::nullopt);
}

}  // namespace
}  // namespace corvana
