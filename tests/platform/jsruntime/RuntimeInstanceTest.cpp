/*
 * Tests a RuntimeInstance run through ScriptHarness: its exit status, dying by signal, failing to
 * start, taking a prepared runtime process, refusing bad or oversized messages in both directions
 * of the bridge, being destroyed by its owner, and loading a bundle over HTTP. HookModule records
 * its construction and its onDestroy in a shared journal, so tests can tell whether modules were
 * made and torn down. LongModule answers, rejects and emits text of a requested length to probe
 * the bridge's line limit. Log lines are captured and picked out by prefix to check refusals that
 * scripts never see.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/jsruntime/Errors.h"
#include "platform/jsruntime/RuntimeInstance.h"
#include "platform/jsruntime/RuntimeProcess.h"
#include "platform/jsruntime/testing/ScriptHarness.h"
#include "platform/log/testing/CaptureSink.h"
#include "tests/platform/jsruntime/OneShotHttpServer.h"
#include "tests/support/Matchers.h"

namespace platform::jsruntime {
namespace {

using corvana::testing::HasError;
using nlohmann::json;
using platform::dispatch::DeterministicExecutor;
using platform::jsruntime::testing::OneShotHttpServer;
using testing::ScriptHarness;

// A module that records when it is made and destroyed.
class HookModule final : public Module {
 public:
  explicit HookModule(std::shared_ptr<std::vector<std::string>> journal)
      : journal_(std::move(journal)) {
    // Written in the constructor, so "made" shows that a module was created even if the runtime
    // never called it.
    journal_->push_back("made");
  }
  ModuleDefinition definition() override {
    ModuleDefinition d("Hooks");
    d.onDestroy([this] { journal_->push_back("destroyed"); });
    return d;
  }

 private:
  std::shared_ptr<std::vector<std::string>> journal_;
};

// A module whose answers and events are as long as asked: `bytes` of text.
class LongModule final : public Module {
 public:
  ModuleDefinition definition() override {
    ModuleDefinition d("Long");
    d.events({"long"});
    d.asyncFunction("resolve", {Argument::number("bytes")}, [](const Arguments& a, Promise p) {
      // The number argument converts to size_t and sets how many bytes of text the answer carries.
      p.resolve(std::string(a[0].get<std::size_t>(), 'x'));
    });
    d.asyncFunction("reject", {Argument::number("bytes")}, [](const Arguments& a, Promise p) {
      p.reject(Exception("TestException", std::string(a[0].get<std::size_t>(), 'x'), "LONG"));
    });
    d.asyncFunction("emit", {Argument::number("bytes")}, [this](const Arguments& a, Promise p) {
      // The event carries the text inside an object body, so its line length grows with the
      // requested bytes.
      sendEvent("long", json{{"text", std::string(a[0].get<std::size_t>(), 'x')}});
      p.resolve();
    });
    return d;
  }
};

class RuntimeInstanceTest : public ::testing::Test {
 protected:
  DeterministicExecutor executor_;
  platform::log::testing::CaptureSink log_;
  std::shared_ptr<std::vector<std::string>> journal_ = std::make_shared<std::vector<std::string>>();

  ModuleFactory hookModule() {
    return [journal = journal_] { return std::make_shared<HookModule>(journal); };
  }

  // Keeps captured log messages with the given prefix, in logged order.
  std::vector<std::string> messagesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& entry : log_.entries()) {
      if (entry.message.starts_with(prefix)) found.push_back(entry.message);
    }
    return found;
  }
};

TEST_F(RuntimeInstanceTest, ExitStatusIsTheScriptsOwn) {
  struct Case {
    std::string script;
    int status;
  };
  // An empty script exits 0, process.exitCode sets the status without ending early, and an
  // uncaught throw gives 1.
  const Case cases[] = {{"", 0},
                        {"process.exit(3)", 3},
                        {"process.exitCode = 5", 5},
                        {"throw new Error('a bundle that fails')", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // A fresh harness per case, so no runtime or reports carry over between cases.
    ScriptHarness harness(executor_);
    EXPECT_EQ(harness.run(c.script), c.status);
  }
}

TEST_F(RuntimeInstanceTest, ARuntimeKilledBySignalIsLoggedAsDyingAndEndsNonZero) {
  ScriptHarness harness(executor_);
  // 128 + 9 is the usual status for death by signal 9, SIGKILL here; the module is still destroyed
  // after the crash.
  EXPECT_EQ(harness.run("process.kill(process.pid, 'SIGKILL')", {hookModule()}), 128 + 9);
  EXPECT_THAT(messagesStartingWith("The JavaScript runtime died"),
              ::testing::ElementsAre("The JavaScript runtime died (signal 9)"));
  EXPECT_EQ(*journal_, (std::vector<std::string>{"made", "destroyed"}));
}

TEST_F(RuntimeInstanceTest, AMissingNodeFailsToStartAndMakesNoModule) {
  ScriptHarness harness(executor_);
  RuntimeInstance::Options options;
  options.nodeExecutable = "/nonexistent/node";
  // A nonexistent node executable makes start fail with kRuntimeUnavailable before any module is
  // made.
  auto started = harness.start("", {hookModule()}, std::move(options));
  EXPECT_THAT(started, HasError(kErrorDomain, kRuntimeUnavailable));
  EXPECT_TRUE(journal_->empty());
}

// A runtime started before the program was ready for it: the first instance of its executable
// takes it and tells it what to run; one offered for another executable is left, then discarded.
TEST_F(RuntimeInstanceTest, APreparedProcessIsTakenOnceByAnInstanceOfItsExecutable) {
  const std::string script =
      "NativeModules.Probe.report({pid: process.pid, path: process.argv[1]})";
  // Starts a runtime process ahead of time and offers it under the executable name node.
  auto prepared = spawnRuntimeProcess("node");
  ASSERT_TRUE(prepared.has_value());
  offerPreparedRuntimeProcess("node", *prepared);
  {
    ScriptHarness harness(executor_);
    EXPECT_EQ(harness.run(script), 0);
    ASSERT_EQ(harness.reports().size(), 1u);
    EXPECT_EQ(harness.reports()[0]["pid"].get<pid_t>(), prepared->pid);
    // argv[1] is the bundle path the harness wrote, showing that the taken process was told what
    // to run.
    EXPECT_EQ(harness.reports()[0]["path"], (harness.directory() / "test.jsbundle").string());
  }
  // Once taken, the prepared process is gone for later instances.
  EXPECT_FALSE(takePreparedRuntimeProcess("node").has_value());

  auto other = spawnRuntimeProcess("node");
  ASSERT_TRUE(other.has_value());
  // Offered under another executable path, so the next instance started for node must spawn its
  // own process.
  offerPreparedRuntimeProcess("/elsewhere/node", *other);
  {
    ScriptHarness harness(executor_);
    EXPECT_EQ(harness.run(script), 0);
    ASSERT_EQ(harness.reports().size(), 1u);
    EXPECT_NE(harness.reports()[0]["pid"].get<pid_t>(), other->pid);
  }
  discardPreparedRuntimeProcess();
  // Discarding ended and reaped the unused process, so waitpid finds no such child and fails with
  // ECHILD.
  EXPECT_EQ(::waitpid(other->pid, nullptr, WNOHANG), -1);  // reaped already
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(RuntimeInstanceTest, BadMessagesAreRefusedAndLoggedAndTheBridgeGoesOn) {
  ScriptHarness harness(executor_);
  // Lines written straight to fd 3 skip the JavaScript side's own checks; each bad one must be
  // refused and logged while the later report still goes through.
  auto status = harness.run(R"(
    const fs = require('fs');
    // The channel is non-blocking: retry until the app has read what does not fit.
    function writeAll(bytes) {
      while (bytes.length > 0) {
        try {
          bytes = bytes.subarray(fs.writeSync(3, bytes));
        } catch (error) {
          if (error.code !== 'EAGAIN') throw error;
        }
      }
    }
    const lines = [
      'not json',
      '[1]',
      '{}',
      '{"type":"nope"}',
      '{"type":"call","id":-1,"module":"Probe","function":"report","args":[{}]}',
      '{"type":"call","id":1.5,"module":"Probe","function":"report","args":[{}]}',
      '{"type":"call","id":2,"function":"report","args":[{}]}',
      '{"type":"call","id":3,"module":"Nope","function":"report","args":[{}]}',
      '{"type":"call","id":4,"module":"Probe","function":"nope","args":[]}',
      '{"type":"call","id":5,"module":"Probe","function":"report","args":{}}',
      '['.repeat(300) + ']'.repeat(300),
    ];
    for (const line of lines) writeAll(Buffer.from(line + '\n'));
    writeAll(Buffer.from([0x22, 0xff, 0x22, 0x0a]));  // a string that is not UTF-8
    writeAll(Buffer.from('"' + 'x'.repeat(5 * 1024 * 1024) + '"\n'));
    NativeModules.Probe.report({still: 'working'});
  )");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(harness.reports(), (std::vector<json>{json{{"still", "working"}}}));
  const std::string refused = "Refused a message from the JavaScript runtime: ";
  // Unordered because only the set of refusals matters; the ids -1 and 1.5 each give "a call
  // without a valid id", and both "not json" and the non-UTF-8 string give "not JSON", so those
  // appear twice.
  EXPECT_THAT(messagesStartingWith(refused),
              ::testing::UnorderedElementsAreArray({
                  refused + "not JSON",
                  refused + "not a JSON object",
                  refused + "no type",
                  refused + "unknown type",
                  refused + "a call without a valid id",
                  refused + "a call without a valid id",
                  refused + "a call without module and function names",
                  refused + "a call of an unknown module",
                  refused + "a call of an unknown function",
                  refused + "a call without an argument list",
                  refused + "nested too deeply",
                  refused + "not JSON",
                  refused + "longer than 4194304 bytes",
              }));
}

TEST_F(RuntimeInstanceTest, EveryCallSettlesAndTheRuntimeThenEnds) {
  // Calls the bridge cannot carry are rejected with the reason; were one left pending, it would
  // hold the runtime open and the run would time out.
  ScriptHarness harness(executor_);
  // Each call is awaited in turn and turned into a string, so one report holds every outcome; the
  // 300-level array is over the 256-level limit and the 5 MiB text over 4194304 bytes.
  auto status = harness.run(R"(
    const probe = NativeModules.Probe;
    const deep = JSON.parse('['.repeat(300) + ']'.repeat(300));
    const calls = {
      loneSurrogate: () => probe.report({ text: 'a\uD800b' }),
      loneSurrogateInAKey: () => probe.report({ ['\uDC00']: 1 }),
      tooLong: () => probe.report({ text: 'x'.repeat(5 * 1024 * 1024) }),
      tooDeep: () => probe.report({ deep }),
      // Past the prelude's own checks: the native side reads the id and answers.
      unreadableNatively: () => bypassingThePrelude((v) => v, { text: '\uDC00' }),
      unknownModule: () => bypassingThePrelude((v) => ({ ...v, module: 'Nope' }), {}),
    };
    function bypassingThePrelude(change, argument) {
      const stringify = JSON.stringify;
      JSON.stringify = (value) => stringify(change(value));
      try {
        return probe.report(argument);
      } finally {
        JSON.stringify = stringify;
      }
    }
    (async () => {
      const outcomes = {};
      for (const [name, call] of Object.entries(calls)) {
        outcomes[name] = await call().then(() => 'resolved', (e) => e.code + ': ' + e.message);
      }
      probe.report(outcomes);
    })();
  )");
  ASSERT_EQ(status, 0);
  ASSERT_EQ(harness.reports().size(), 1u);
  // The first four refusals come from the JavaScript side; the last two pass it by replacing
  // JSON.stringify and are refused natively, yet still answered by id.
  const std::string refused = "E_INVALID_ARGUMENTS: The call cannot cross the bridge: ";
  EXPECT_EQ(
      harness.reports()[0],
      (json{
          {"loneSurrogate", refused + "a string holds a lone surrogate, which is not Unicode text"},
          {"loneSurrogateInAKey",
           refused + "a string holds a lone surrogate, which is not Unicode text"},
          {"tooLong", refused + "it is longer than 4194304 bytes"},
          {"tooDeep", refused + "it nests deeper than 256 levels"},
          {"unreadableNatively", refused + "it is not JSON text (or its text is not Unicode)"},
          {"unknownModule",
           "E_INVALID_ARGUMENTS: The call was refused: a call of an unknown module"}}));
}

// What the runtime would read as one line is bounded as what it sends is: an answer that would
// not fit rejects its call, and such an event is dropped. Were either sent, the runtime would
// have to hold the whole line.
TEST_F(RuntimeInstanceTest, NothingLongerThanTheBridgeCarriesIsSentToTheRuntime) {
  ScriptHarness harness(executor_);
  // The long event is expected to be dropped, so the listener waits for the 3-byte one before
  // reporting.
  auto status = harness.run(
      R"(
    const long = NativeModules.Long;
    const events = [];
    // Events come in the order sent: once the short one is here, the long one would have been.
    const shortOneArrived = new Promise((resolve) => {
      new NativeEventEmitter(long).addListener('long', (body) => {
        events.push(body.text.length);
        if (body.text.length === 3) resolve();
      });
    });
    const settled = (promise) => promise.then((v) => 'resolved ' + v.length, (e) => e.code);
    (async () => {
      const outcomes = {
        // 4194304 bytes of line: the text less the framing {"id":1,"type":"resolve","value":""}.
        fits: await settled(long.resolve(4194304 - 36)),
        tooLong: await long.resolve(4194304 - 35).catch((e) => e.code + ': ' + e.message),
        tooLongRejection: await long.reject(5 * 1024 * 1024).catch((e) => e.code + ': ' + e.message),
      };
      await long.emit(5 * 1024 * 1024);
      await long.emit(3);
      await shortOneArrived;
      outcomes.events = events;
      NativeModules.Probe.report(outcomes);
      process.exit(0);
    })();
  )",
      {[] { return std::make_shared<LongModule>(); }});
  ASSERT_EQ(status, 0);
  ASSERT_EQ(harness.reports().size(), 1u);
  const std::string refused =
      "E_ANSWER_TOO_LONG: The answer cannot cross the bridge: it is longer than 4194304 bytes";
  // 4194304 - 36 = 4194268 characters exactly fill the line with its 36 bytes of framing; one byte
  // more is refused, and the rejection of 5 MiB fails the same way.
  EXPECT_EQ(harness.reports()[0], (json{{"fits", "resolved 4194268"},
                                        {"tooLong", refused},
                                        {"tooLongRejection", refused},
                                        {"events", {3}}}));
  // The dropped event is logged once and never reaches the script.
  EXPECT_THAT(messagesStartingWith("Dropped event"),
              ::testing::ElementsAre("Dropped event \"long\" of Long: it is longer than 4194304 "
                                     "bytes"));
}

TEST_F(RuntimeInstanceTest, DestroyingARunningRuntimeStopsItAndDestroysItsModules) {
  ScriptHarness harness(executor_);
  // setInterval keeps the script running, so only destroyRuntime can end it.
  ASSERT_TRUE(harness
                  .start(R"(
    NativeModules.Probe.report({running: true});
    setInterval(() => {}, 1000);
  )",
                         {hookModule()})
                  .has_value());
  ASSERT_TRUE(harness.runUntilReports(1));
  harness.destroyRuntime();
  // Destroying the runtime runs each module's onDestroy before the harness looks again.
  EXPECT_EQ(*journal_, (std::vector<std::string>{"made", "destroyed"}));
  // A 50 ms wait yields nullopt: a runtime destroyed by its owner reports no exit status.
  EXPECT_EQ(harness.runToExit(std::chrono::milliseconds(50)), std::nullopt)
      << "a runtime destroyed by its owner does not report an exit";
}

TEST_F(RuntimeInstanceTest, RunsABundleServedOverHttp) {
  OneShotHttpServer server("NativeModules.Probe.report({from: 'the server'})");
  ScriptHarness harness(executor_);
  // The query string must reach the server unchanged, as the request line check shows.
  ASSERT_TRUE(harness
                  .startSource("http://127.0.0.1:" + std::to_string(server.port()) +
                               "/main.jsbundle?platform=linux")
                  .has_value());
  EXPECT_EQ(harness.runToExit(), 0);
  EXPECT_EQ(harness.reports(), (std::vector<json>{json{{"from", "the server"}}}));
  EXPECT_EQ(server.requestLine(), "GET /main.jsbundle?platform=linux HTTP/1.1");
}

}  // namespace
}  // namespace platform::jsruntime
