/*
 * Checks what MatterLogger writes, read back through a capture sink held by the fixture. Every
 * entry has the same subsystem and category. Its message is a fixed prefix, a mark for the level,
 * a blank and the message as given. Debug and the traces go out as Debug entries, info and warning
 * as Default, and error as Error. Callers on many threads at once each get whole entries.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/Sink.h"
#include "platform/log/testing/CaptureSink.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::log::Entry;
using platform::log::LogType;
using ::testing::ElementsAre;

// Builds an expected entry with the subsystem and category every logger entry carries, so a case
// only states its type and full message.
Entry line(LogType type, std::string message) {
  return Entry{"com.corvana.matter", "MatterCommissioner", type, std::move(message)};
}

class MatterLoggerTest : public ::testing::Test {
 protected:
  // Holds the entries the logger writes during a test; the cases compare its contents before and
  // after each call.
  platform::log::testing::CaptureSink log_;
};

TEST_F(MatterLoggerTest, WritesEachLevelWithItsPrefixMarkAndType) {
  struct Case {
    std::string_view name;
    std::function<void()> call;
    Entry expected;
  };
  const Case cases[] = {
      {"debug", [] { MatterLogger::debug("step"); },
       line(LogType::Debug, "CorvanaMatter [MatterCommissioner] 🔵 step")},
      {"info", [] { MatterLogger::info("step"); },
       line(LogType::Default, "CorvanaMatter [MatterCommissioner] 🟢 step")},
      {"warning",
       [] {
         MatterLogger::warning(
             "[ControllerRefresh] Controller is stale after background but a commissioning is "
             "using it; deferring the rebuild");
       },
       line(LogType::Default,
            "CorvanaMatter [MatterCommissioner] 🟡 [ControllerRefresh] Controller is stale after "
            "background but a commissioning is using it; deferring the rebuild")},
      {"error", [] { MatterLogger::error("step"); },
       line(LogType::Error, "CorvanaMatter [MatterCommissioner] 🔴 step")},
      {"empty message keeps the blank", [] { MatterLogger::info(""); },
       line(LogType::Default, "CorvanaMatter [MatterCommissioner] 🟢 ")},
      {"leading emoji unchanged", [] { MatterLogger::error("❌ [ExtensionBridge]  two  blanks "); },
       line(LogType::Error,
            "CorvanaMatter [MatterCommissioner] 🔴 ❌ [ExtensionBridge]  two  blanks ")},
      {"message is not a format", [] { MatterLogger::debug("%@ %s %{public}@\nnext"); },
       line(LogType::Debug, "CorvanaMatter [MatterCommissioner] 🔵 %@ %s %{public}@\nnext")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting from the entries already there lets each case check that its call added exactly one
    // entry. That includes a message with an embedded line break or format specifiers, which are
    // written as plain text.
    const std::size_t before = log_.entries().size();
    c.call();
    const std::vector<Entry> entries = log_.entries();
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(entries.back(), c.expected);
  }
}

TEST_F(MatterLoggerTest, TracesNameTheOperationAndTheCallersFile) {
  MatterLogger::traceEnter("getDeviceInfo");
  MatterLogger::traceExit("getDeviceInfo");
  // Without a file argument, the trace names the calling file, here MatterLoggerTest.cpp. Given a
  // path, only its last component is kept, so both spellings of DeviceInfoReader.cpp log alike;
  // enter is marked → and exit ←.
  MatterLogger::traceEnter("readDescriptor", "/src/controller/DeviceInfoReader.cpp");
  MatterLogger::traceExit("readDescriptor", "DeviceInfoReader.cpp");

  EXPECT_THAT(
      log_.entries(),
      ElementsAre(
          line(LogType::Debug,
               "CorvanaMatter [MatterCommissioner] 🔵 → getDeviceInfo [MatterLoggerTest.cpp]"),
          line(LogType::Debug,
               "CorvanaMatter [MatterCommissioner] 🔵 ← getDeviceInfo [MatterLoggerTest.cpp]"),
          line(LogType::Debug,
               "CorvanaMatter [MatterCommissioner] 🔵 → readDescriptor [DeviceInfoReader.cpp]"),
          line(LogType::Debug,
               "CorvanaMatter [MatterCommissioner] 🔵 ← readDescriptor [DeviceInfoReader.cpp]")));
}

// The first calls of the process race to make the shared log handle.
TEST_F(MatterLoggerTest, LogsFromManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kPerThread; ++i) MatterLogger::warning("[HubFabricCommissioning] busy");
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<Entry> entries = log_.entries();
  // All 800 calls must arrive, each as one intact entry with its prefix and message.
  ASSERT_EQ(entries.size(), std::size_t{kThreads * kPerThread});
  for (const Entry& entry : entries) {
    EXPECT_EQ(entry, line(LogType::Default,
                          "CorvanaMatter [MatterCommissioner] 🟡 [HubFabricCommissioning] busy"));
  }
}

}  // namespace
}  // namespace corvana
