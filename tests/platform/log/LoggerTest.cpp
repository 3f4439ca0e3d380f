/*
 * Tests the logging front end, Logger::log for entries and console for plain lines, against two
 * sinks. A testing::CaptureSink takes over output for as long as it lives, keeps entries and
 * console lines in separate lists, hands back the outer capture when a nested one ends, and must
 * tolerate concurrent writers and readers. The StderrSinkTest fixture points file descriptor 2 at
 * a temporary file so that the default sink's real output can be read back. That output should be
 * one line per entry, a UTC millisecond timestamp, the subsystem, category, level name and escaped
 * message, with console lines written bare.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/Console.h"
#include "platform/log/Logger.h"
#include "platform/log/Sink.h"
#include "platform/log/testing/CaptureSink.h"

namespace platform::log {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

TEST(LoggerTest, CaptureRecordsEntriesAndConsoleLinesApart) {
  // The capture is built before anything is logged, so it receives everything below until it is
  // destroyed at the end of the test.
  testing::CaptureSink capture;
  const Logger logger("com.corvana.matter", "MatterCommissioner");
  logger.log(LogType::Debug, "first");
  // A temporary Logger logs just as a named one does; nothing of the logger needs to outlive the
  // call.
  Logger("com.corvana.hub", "HubNetwork").log(LogType::Fault, "second");
  console("✅ on the console");

  // Entries arrive in call order with all four fields, and the console line is not among them.
  EXPECT_THAT(
      capture.entries(),
      ElementsAre(Entry{"com.corvana.matter", "MatterCommissioner", LogType::Debug, "first"},
                  Entry{"com.corvana.hub", "HubNetwork", LogType::Fault, "second"}));
  EXPECT_THAT(capture.consoleLines(), ElementsAre("✅ on the console"));
}

TEST(LoggerTest, MessageIsDataNotAFormat) {
  testing::CaptureSink capture;
  // Holds printf and brace placeholders plus a newline; if the logger treated it as a format, the
  // stored text would differ or the call could read arguments that were never passed.
  const std::string message = "100% %s %@ %n {}\nsecond line";
  Logger("s", "c").log(LogType::Error, message);
  ASSERT_EQ(capture.entries().size(), 1u);
  // The capture stores the message exactly as given, newline included, so escaping belongs to the
  // output sinks and not to the entry.
  EXPECT_EQ(capture.entries()[0].message, message);
}

TEST(LoggerTest, NestedCaptureRestoresTheOuterOne) {
  testing::CaptureSink outer;
  {
    // While inner lives it receives the console line, and the exact-match check at the end shows
    // outer did not also receive it.
    testing::CaptureSink inner;
    console("inner");
    EXPECT_THAT(inner.consoleLines(), ElementsAre("inner"));
  }
  // By now inner has been destroyed, and output goes back to outer.
  console("outer");
  EXPECT_THAT(outer.consoleLines(), ElementsAre("outer"));
}

// Entries logged from many threads at once all arrive whole, each thread's in its own order,
// while the test reads the capture concurrently.
TEST(LoggerTest, CaptureTakesEntriesFromManyThreads) {
  testing::CaptureSink capture;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes before the threads finish.
    threads.emplace_back([t] {
      const Logger logger("s", "thread" + std::to_string(t));
      for (int i = 0; i < kPerThread; ++i) {
        logger.log(LogType::Info, std::to_string(i));
        // Each logged entry is paired with one console line, so both lists must reach kThreads *
        // kPerThread.
        console(std::to_string(t));
      }
    });
  }
  // Reads while the writers are still running; the bound only proves each read returns a
  // consistent list whose size cannot exceed the total.
  for (int i = 0; i < 20; ++i) {
    EXPECT_LE(capture.entries().size(), std::size_t{kThreads * kPerThread});  // reads race writers
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<Entry> entries = capture.entries();
  ASSERT_EQ(entries.size(), std::size_t{kThreads * kPerThread});
  EXPECT_EQ(capture.consoleLines().size(), std::size_t{kThreads * kPerThread});
  std::vector<int> next(kThreads, 0);
  for (const Entry& entry : entries) {
    // The category is "thread" followed by the number, so skipping the six characters of "thread"
    // gives t; for example "thread5" gives 5.
    const int t = std::stoi(entry.category.substr(6));
    // next[t] counts the messages seen so far from thread t, so each thread's entries must come in
    // its own order even though threads interleave freely.
    EXPECT_EQ(entry.message, std::to_string(next[t]++));
  }
}

// Sends stderr to a temporary file for the life of the fixture, to read what the default sink
// wrote.
class StderrSinkTest : public ::testing::Test {
 protected:
  // saved_ is duplicated before dup2 replaces descriptor 2, so the real stderr can be put back;
  // after dup2, anything written to fd 2 lands in the temporary file.
  StderrSinkTest() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  // Restores stderr before closing the file so nothing written during teardown goes to a closed
  // descriptor; saved_ is closed because dup2 made its own copy.
  ~StderrSinkTest() override {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }

  // Rewinds and reads the whole file each time, so a call returns every line written since the
  // fixture began, split on newlines without the newline itself.
  std::vector<std::string> lines() {
    std::vector<std::string> result;
    std::rewind(file_);
    std::string line;
    for (int c; (c = std::fgetc(file_)) != EOF;) {
      if (c == '\n') {
        result.push_back(std::move(line));
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    // Text left after the last newline means a line was written without its terminator.
    EXPECT_EQ(line, "") << "last line not terminated";
    return result;
  }

  // The temporary file stderr points to; tmpfile removes it when closed.
  std::FILE* file_;
  // A duplicate of the original stderr descriptor, kept only to restore it.
  int saved_;
};

TEST_F(StderrSinkTest, WritesOneStampedLinePerEntry) {
  const Logger logger("com.corvana.matter", "MatterCommissioner");
  logger.log(LogType::Debug, "a");
  logger.log(LogType::Info, "b");
  logger.log(LogType::Default, "c");
  // The newline and carriage return inside the message must not split the output line; they come
  // out as backslash escapes.
  logger.log(LogType::Error, "two\nlines\r");
  // An empty message still gives a whole line, ending in the level name and a space.
  logger.log(LogType::Fault, "");

  const std::vector<std::string> got = lines();
  // Date, T, time, a dot and exactly three digits of milliseconds, then Z for UTC.
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z";
  const std::string who = " com\\.corvana\\.matter MatterCommissioner ";
  ASSERT_EQ(got.size(), 5u);
  EXPECT_THAT(got[0], MatchesRegex(stamp + who + "debug a"));
  EXPECT_THAT(got[1], MatchesRegex(stamp + who + "info b"));
  EXPECT_THAT(got[2], MatchesRegex(stamp + who + "default c"));
  // Only the tail from the level name on is compared, because the escaped backslashes would need
  // extra regex quoting.
  EXPECT_EQ(got[3].substr(got[3].find(" error ")), " error two\\nlines\\r");
  EXPECT_THAT(got[4], MatchesRegex(stamp + who + "fault "));

  // The stamp is the current time in UTC.
  struct tm utc {};
  // strptime reads up to the seconds and ignores the milliseconds and the rest of the line.
  ASSERT_NE(strptime(got[0].c_str(), "%Y-%m-%dT%H:%M:%S", &utc), nullptr);
  // timegm reads the parsed fields as UTC, so a stamp written in local time would usually land
  // hours away and fail the one-minute check.
  const auto written = std::chrono::system_clock::from_time_t(timegm(&utc));
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - written), std::chrono::minutes(1));
}

TEST_F(StderrSinkTest, ConsoleWritesTheLineAlone) {
  // A console line has no stamp, subsystem or level; only its newline is escaped.
  console("✅ PAA snapshot found");
  console("a\nb");
  EXPECT_THAT(lines(), ElementsAre("✅ PAA snapshot found", "a\\nb"));
}

TEST_F(StderrSinkTest, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100;
  // A 300-byte payload makes each line long enough that unsynchronised writes from different
  // threads could split and mix lines.
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&payload] {
      const Logger logger("s", "c");
      for (int i = 0; i < kPerThread; ++i) {
        logger.log(LogType::Default, payload);
        console(payload);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> got = lines();
  // Each iteration writes one logged line and one console line: 2 × 8 × 100 = 1600 lines.
  ASSERT_EQ(got.size(), std::size_t{2 * kThreads * kPerThread});
  for (const std::string& line : got) {
    // A line equal to the payload is a console line; any other must be a whole logged line ending
    // in the full payload.
    if (line != payload) {
      EXPECT_THAT(line, MatchesRegex(".*Z s c default " + payload));
    }
  }
}

}  // namespace
}  // namespace platform::log
