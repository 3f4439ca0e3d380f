/*
 * Tests MatterExtensionLog, which writes each message to the unified log and as a tagged console
 * line, and MatterAppGroupHandoff's storage of the extension's lines in the app group. Lines go to
 * a text file in the container, kept to its latest 48 lines, or, without a container, to a string
 * array in the group suite with the same cap. readExtensionLogTail and diagnosticsSummary read
 * that store back and escape control and direction characters. Two tests run a child process
 * appending at the same time to check that no line is lost. ScopedAppGroupAvailability turns the
 * container and the suite on or off for one scope.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/appgroup/UserDefaults.h"
#include "platform/appgroup/testing/ScopedAppGroupAvailability.h"
#include "platform/log/testing/CaptureSink.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "setupflow/MatterExtensionLog.h"
#include "tests/platform/appgroup/ChildProcess.h"
#include "tests/platform/appgroup/TemporaryHome.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using corvana::testing::ChildProcess;
using corvana::testing::IsOk;
using corvana::testing::TemporaryHome;
using platform::appgroup::UserDefaults;
using platform::appgroup::testing::ScopedAppGroupAvailability;
using platform::log::Entry;
using platform::log::LogType;
using Handoff = MatterAppGroupHandoff;
using Log = MatterExtensionLog;
using namespace std::chrono_literals;

class MatterExtensionLogTest : public ::testing::Test {
 protected:
  // Where the file store is expected under the temporary home.
  std::filesystem::path logFile() const {
    return std::filesystem::path(home_.path()) / "AppGroups" / "group.com.corvana.hub.matter" /
           "matter-extension-log.txt";
  }
  // Returns the whole file as bytes, or an empty string when the file does not exist.
  std::string logText() const {
    std::ifstream in(logFile(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Returns the suite's fallback array, or nullopt when the suite or the key is missing.
  std::optional<std::vector<std::string>> logLinesKey() const {
    auto suite = UserDefaults::suite("group.com.corvana.hub.matter");
    return suite ? suite->stringArray("matter.ext.logLines") : std::nullopt;
  }

  platform::log::testing::CaptureSink log_;
  TemporaryHome home_;
};

TEST_F(MatterExtensionLogTest, WritesTheMessageToTheUnifiedLogAndTheLineToTheConsole) {
  struct Case {
    Log::Level level;
    LogType type;
    const char* levelName;
  };
  // debug maps to Debug, info to Default, and both warning and error to Error. The entry carries
  // the extension subsystem and the phase with the bare message, and the console line adds the
  // process, phase and level tags.
  const Case cases[] = {{Log::Level::debug, LogType::Debug, "debug"},
                        {Log::Level::info, LogType::Default, "info"},
                        {Log::Level::warning, LogType::Error, "warning"},
                        {Log::Level::error, LogType::Error, "error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levelName);
    Log::write(c.level, Log::Process::host, Log::Phase::rooms, "rooms(in:) home=Corvana Hub");
    EXPECT_EQ(log_.entries().back(), (Entry{"com.corvana.hub.matter.extension", "rooms", c.type,
                                            "rooms(in:) home=Corvana Hub"}));
    EXPECT_EQ(log_.consoleLines().back(), std::string("CorvanaMatterExt process=host phase=rooms "
                                                      "level=") +
                                              c.levelName + " | rooms(in:) home=Corvana Hub");
  }
  Log::info(Log::Process::ext, Log::Phase::bridge, "100% %s %n");  // data, never a format
  EXPECT_EQ(log_.entries().back(),
            (Entry{"com.corvana.hub.matter.extension", "bridge", LogType::Default, "100% %s %n"}));
  EXPECT_EQ(log_.consoleLines().back(),
            "CorvanaMatterExt process=ext phase=bridge level=info | 100% %s %n");
}

// Phase enumerators 0 to 7 have their case names as raw values. Parsing is exact and
// case-sensitive, so "Rooms" gives nullopt.
TEST_F(MatterExtensionLogTest, RawValuesAreTheCaseNames) {
  const char* phases[] = {
      "lifecycle", "validateDeviceCredential", "selectWiFiNetwork", "selectThreadNetwork",
      "rooms",     "configureDevice",          "commissionDevice",  "bridge"};
  for (int i = 0; i < 8; ++i) {
    auto phase = static_cast<Log::Phase>(i);
    EXPECT_EQ(Log::rawValue(phase), phases[i]);
    EXPECT_EQ(Log::phaseFromRawValue(phases[i]), phase);
  }
  EXPECT_EQ(Log::processFromRawValue("ext"), Log::Process::ext);
  EXPECT_EQ(Log::processFromRawValue("host"), Log::Process::host);
  EXPECT_EQ(Log::levelFromRawValue("warning"), Log::Level::warning);
  EXPECT_EQ(Log::phaseFromRawValue("Rooms"), std::nullopt);
}

// Lines from the host process are never stored. The extension's blank message is still logged, and
// its stored line is trimmed, so it ends at the bar with no trailing space.
TEST_F(MatterExtensionLogTest, OnlyTheExtensionsNonBlankLinesAreStored) {
  Log::info(Log::Process::host, Log::Phase::bridge, "ready received");
  EXPECT_FALSE(std::filesystem::exists(logFile()));
  Log::info(Log::Process::ext, Log::Phase::rooms, "   ");
  EXPECT_EQ(log_.entries().back().message, "   ");  // still logged
  EXPECT_EQ(logText(), "CorvanaMatterExt process=ext phase=rooms level=info |\n");
  // The stored line is the trimmed line; a line that trims to nothing is not stored.
  Handoff::appendExtensionLogLine(" \n\t ");
  EXPECT_EQ(logText(), "CorvanaMatterExt process=ext phase=rooms level=info |\n");
}

TEST_F(MatterExtensionLogTest, FortyNineAppendsKeepLinesTwoToFortyNine) {
  for (int i = 1; i <= 49; ++i) Handoff::appendExtensionLogLine("line " + std::to_string(i));
  std::string expected;
  for (int i = 2; i <= 49; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(logText(), expected);
}

TEST_F(MatterExtensionLogTest, AnInnerLineFeedMakesTwoLinesThatCountTowardTheCap) {
  for (int i = 1; i <= 47; ++i) Handoff::appendExtensionLogLine("line " + std::to_string(i));
  Handoff::appendExtensionLogLine("first half\nsecond half");
  EXPECT_EQ(Handoff::readExtensionLogTail(2), "first half\nsecond half");
  Handoff::appendExtensionLogLine("last");
  auto tail = Handoff::readExtensionLogTail(100);
  ASSERT_TRUE(tail.has_value());
  EXPECT_TRUE(tail->starts_with("line 3\n")) << *tail;
  EXPECT_TRUE(tail->ends_with("line 47\nfirst half\nsecond half\nlast")) << *tail;
}

// A blank line written by hand survives plain appends and is skipped by the tail. The rewrite
// after the file passes 48 lines drops it: a, b, c and 46 x make 49 non-blank lines, so only a
// goes.
TEST_F(MatterExtensionLogTest, BlankLinesStayUntilARewriteAndAreNeverInTheTail) {
  std::filesystem::create_directories(logFile().parent_path());
  std::ofstream(logFile()) << "a\n\nb\n";
  Handoff::appendExtensionLogLine("c");
  EXPECT_EQ(logText(), "a\n\nb\nc\n");
  EXPECT_EQ(Handoff::readExtensionLogTail(8), "a\nb\nc");
  for (int i = 0; i < 46; ++i) Handoff::appendExtensionLogLine("x");
  EXPECT_EQ(logText().find("\n\n"), std::string::npos);
  EXPECT_TRUE(logText().starts_with("b\nc\nx\n"));
}

// With no lines, the tail is nullopt. A count of zero or less still yields the last line, and a
// count above the total yields all lines.
TEST_F(MatterExtensionLogTest, TailIsAtLeastOneLineAndNothingWithoutLines) {
  EXPECT_EQ(Handoff::readExtensionLogTail(8), std::nullopt);
  for (const char* line : {"one", "two", "three"}) Handoff::appendExtensionLogLine(line);
  EXPECT_EQ(Handoff::readExtensionLogTail(0), "three");
  EXPECT_EQ(Handoff::readExtensionLogTail(-5), "three");
  EXPECT_EQ(Handoff::readExtensionLogTail(2), "two\nthree");
  EXPECT_EQ(Handoff::readExtensionLogTail(10), "one\ntwo\nthree");
}

TEST_F(MatterExtensionLogTest, WithoutAContainerTheLinesGoToTheSuiteCappedAt48) {
  {
    ScopedAppGroupAvailability noContainer(false, true);
    for (int i = 1; i <= 50; ++i) Handoff::appendExtensionLogLine("line " + std::to_string(i));
    auto lines = logLinesKey();
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 48u);
    EXPECT_EQ(lines->front(), "line 3");
    EXPECT_EQ(lines->back(), "line 50");
    EXPECT_EQ(Handoff::readExtensionLogTail(2), "line 49\nline 50");
  }
  // The app, with its container, falls back to the suite while the file has no line.
  EXPECT_EQ(Handoff::readExtensionLogTail(1), "line 50");
  Handoff::appendExtensionLogLine("from the file");
  EXPECT_EQ(Handoff::readExtensionLogTail(1), "from the file");

  // Removes both the file and the key, so the tail is empty again.
  Handoff::clearExtensionLog();
  EXPECT_FALSE(std::filesystem::exists(logFile()));
  EXPECT_EQ(logLinesKey(), std::nullopt);
  EXPECT_EQ(Handoff::readExtensionLogTail(1), std::nullopt);
}

// With neither store available, the console line is still written and no call fails.
TEST_F(MatterExtensionLogTest, WithoutContainerOrSuiteNothingIsStoredAndNothingFails) {
  ScopedAppGroupAvailability nothing(false, false);
  Log::info(Log::Process::ext, Log::Phase::lifecycle, "TessarinRequestHandler initialized");
  EXPECT_EQ(log_.consoleLines().size(), 1u);
  EXPECT_EQ(Handoff::readExtensionLogTail(8), std::nullopt);
}

// clearHandoffState drops the phase and the lines; between the two summaries, only the
// availability flags change.
TEST_F(MatterExtensionLogTest, SummaryAfterClearingShowsOnlyAvailability) {
  Handoff::recordExtensionPhase("commissionDevice");
  Handoff::appendExtensionLogLine("stale");
  ASSERT_THAT(Handoff::clearHandoffState(), IsOk());
  EXPECT_EQ(Handoff::diagnosticsSummary(),
            "appGroup=group.com.corvana.hub.matter, mainAppUserDefaults=true, "
            "mainAppContainer=true, extensionCommissionDeviceInvoked=false, "
            "extensionLastPhase=none, extensionThreadScan=none, hostThreadPreStore=false, "
            "extensionLogTail=none");
  ScopedAppGroupAvailability nothing(false, false);
  EXPECT_EQ(Handoff::diagnosticsSummary(),
            "appGroup=group.com.corvana.hub.matter, mainAppUserDefaults=false, "
            "mainAppContainer=false, extensionCommissionDeviceInvoked=false, "
            "extensionLastPhase=none, extensionThreadScan=none, hostThreadPreStore=false, "
            "extensionLogTail=none");
}

TEST_F(MatterExtensionLogTest, SummaryShowsWhatTheExtensionLeft) {
  Handoff::recordExtensionPhase("selectThreadNetwork");
  Handoff::recordExtensionPhase("commissionDevice");
  Handoff::writeThreadScanDiagnostic("hub network not in scan");
  for (int i = 1; i <= 10; ++i) Handoff::appendExtensionLogLine("line " + std::to_string(i));
  EXPECT_EQ(Handoff::diagnosticsSummary(),
            "appGroup=group.com.corvana.hub.matter, mainAppUserDefaults=true, "
            "mainAppContainer=true, extensionCommissionDeviceInvoked=true, "
            "extensionLastPhase=commissionDevice, extensionThreadScan=hub network not in scan, "
            "hostThreadPreStore=false, extensionLogTail=line 3 | line 4 | line 5 | line 6 | "
            "line 7 | line 8 | line 9 | line 10");
}

TEST_F(MatterExtensionLogTest, EscapesTheMessageInTheLogTheConsoleAndTheStoredLine) {
  // A line feed, ESC, BEL, a C1 control (U+0085) and a right-to-left override (U+202E).
  Log::info(Log::Process::ext, Log::Phase::configureDevice,
            "configureDevice name=A\nB\x1b[2J\x07\xc2\x85\xe2\x80\xae room=nil");
  const std::string escaped = "configureDevice name=A\\x0aB\\x1b[2J\\x07\\u0085\\u202e room=nil";
  EXPECT_EQ(log_.entries().back().message, escaped);
  const std::string line =
      "CorvanaMatterExt process=ext phase=configureDevice level=info | " + escaped;
  EXPECT_EQ(log_.consoleLines().back(), line);
  EXPECT_EQ(logText(), line + "\n");  // one stored line, not two
}

TEST_F(MatterExtensionLogTest, SummaryEscapesTheExtensionsText) {
  // Written as the extension process could: raw, bypassing the escaping of MatterExtensionLog.
  // The hand-off record is a property list, which cannot hold C0 controls.
  Handoff::recordExtensionPhase("rooms\xc2\x85\xe2\x80\xae");
  Handoff::writeThreadScanDiagnostic(
      "[0] networkName=\xc2\x9b"
      "31m\xe2\x80\xae");
  // The raw BEL is escaped, and the literal backslash in the next line is doubled, so text that
  // already holds an escape cannot pass for one.
  Handoff::appendExtensionLogLine("first\x07");
  Handoff::appendExtensionLogLine("second\\x07");
  EXPECT_THAT(Handoff::diagnosticsSummary(),
              ::testing::HasSubstr("extensionLastPhase=rooms\\u0085\\u202e, "
                                   "extensionThreadScan=[0] networkName=\\u009b31m\\u202e, "
                                   "hostThreadPreStore=false, "
                                   "extensionLogTail=first\\x07 | second\\\\x07"));
}

// Checks that `lines` holds, for each writer prefix, a run of that writer's latest lines
// "<prefix> k" .. "<prefix> last" in order with none missing: appends may interleave and the cap
// drops the oldest (all of one writer's, when the other wrote 48 after it), but no line may
// vanish from the middle or the end.
void expectContiguousTails(const std::vector<std::string>& lines,
                           const std::vector<std::string>& prefixes, int last) {
  for (const auto& prefix : prefixes) {
    SCOPED_TRACE(prefix);
    std::vector<int> numbers;
    for (const auto& line : lines) {
      // std::stoi skips the space that is left after the prefix.
      if (line.starts_with(prefix + " ")) numbers.push_back(std::stoi(line.substr(prefix.size())));
    }
    // A writer whose lines were all dropped by the cap has nothing to check.
    if (numbers.empty()) continue;
    EXPECT_EQ(numbers.back(), last);
    for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  }
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text ended by a line feed forms a line, so a trailing piece without one is dropped and
  // empty input gives no lines.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// A child process appends 120 peer lines while this process appends 120 test lines. The file must
// end with 48 lines, and each writer's surviving lines must run unbroken up to 119.
TEST_F(MatterExtensionLogTest, TwoProcessesAppendingAtOnceLoseNoLine) {
  constexpr int kLines = 120;
  auto peer = ChildProcess::start(HANDOFF_PEER_PATH, {});
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(peer->send("append " + std::to_string(kLines) + " peer"));
  // Waits for the peer to report that it has started, so both writers append at once.
  ASSERT_TRUE(peer->waitForLine("appending", 10s));
  for (int i = 0; i < kLines; ++i) Handoff::appendExtensionLogLine("test " + std::to_string(i));
  ASSERT_TRUE(peer->waitForLine("appended", 60s));

  auto lines = splitLines(logText());
  EXPECT_EQ(lines.size(), 48u);
  expectContiguousTails(lines, {"peer", "test"}, kLines - 1);
}

TEST_F(MatterExtensionLogTest, TwoProcessesWithoutContainersAppendingToTheSuiteLoseNoLine) {
  constexpr int kLines = 120;
  auto peer = ChildProcess::start(HANDOFF_PEER_PATH, {});
  ASSERT_NE(peer, nullptr);
  // The peer drops its container and acknowledges before the local scope does the same, so both
  // processes write to the suite key.
  ASSERT_TRUE(peer->send("no-container"));
  ASSERT_TRUE(peer->waitForLine("ok", 10s));
  ScopedAppGroupAvailability noContainer(false, true);
  ASSERT_TRUE(peer->send("append " + std::to_string(kLines) + " peer"));
  ASSERT_TRUE(peer->waitForLine("appending", 10s));
  for (int i = 0; i < kLines; ++i) Handoff::appendExtensionLogLine("test " + std::to_string(i));
  ASSERT_TRUE(peer->waitForLine("appended", 60s));

  auto lines = logLinesKey();
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(lines->size(), 48u);
  expectContiguousTails(*lines, {"peer", "test"}, kLines - 1);
}

}  // namespace
}  // namespace corvana
