/*
 * Tests how the module host exposes a native module to JavaScript: argument conversion and
 * refusal, how promises settle, event delivery, which queue a body runs on, and module lifetime.
 * TestModule declares one function per behaviour under test and writes what it sees into a Journal
 * that the fixture shares with it, so counts and steps survive the module's destruction. The
 * fixture builds a script in outcomes(), runs it with ScriptHarness on a DeterministicExecutor,
 * and reads back each call's result from what the script passes to NativeModules.Probe.report.
 * CaptureSink collects log output so tests can check refusals that never reach JavaScript.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/Queue.h"
#include "platform/jsruntime/ModuleHost.h"
#include "platform/jsruntime/testing/ScriptHarness.h"
#include "platform/log/testing/CaptureSink.h"

namespace platform::jsruntime {
namespace {

using nlohmann::json;
using platform::dispatch::DeterministicExecutor;
using testing::ScriptHarness;

// What a TestModule saw, kept by the test so it outlives the module.
struct Journal {
  // Order of step() calls between the onCreate and onDestroy entries; the lifetime test compares
  // the whole sequence.
  std::vector<std::string> steps;
  // Counts echo bodies that actually ran, so the conversion test can show that a refused call
  // never entered its body.
  int bodyRuns = 0;
  // Counts constructions; the lifetime test expects exactly 1 even though its script calls the
  // module twice.
  int modulesMade = 0;
};

// A module with one function per argument type, functions that settle in every way, and events.
class TestModule final : public Module {
 public:
  // The journal is shared rather than owned, so the test can still read it after the host has
  // dropped the module.
  explicit TestModule(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {
    ++journal_->modulesMade;
  }
  // Joins the threads started by resolveFromThread; destroying a still-joinable std::thread would
  // call std::terminate.
  ~TestModule() override {
    for (auto& thread : threads_) thread.join();
  }

  // Each function lists typed arguments that the host converts before calling the body, and each
  // body settles the Promise it is handed.
  ModuleDefinition definition() override {
    ModuleDefinition d("TestModule");
    d.events({"tick", "other"});
    // Shared by every argument-type function: resolving with the converted Arguments as JSON lets
    // the test compare exactly what the body received, e.g. M.pair("c") arrives as ["c", null].
    auto echo = [this](const Arguments& args, Promise promise) {
      ++journal_->bodyRuns;
      promise.resolve(json(args));
    };
    d.asyncFunction("text", {Argument::text("value")}, echo);
    d.asyncFunction("number", {Argument::number("value")}, echo);
    d.asyncFunction("boolean", {Argument::boolean("value")}, echo);
    d.asyncFunction("object", {Argument::object("value")}, echo);
    d.asyncFunction("array", {Argument::array("value")}, echo);
    // An optional argument that is omitted, undefined or null reaches the body as null, as the
    // conversion cases expect.
    d.asyncFunction("optionalObject", {Argument::object("options", Argument::kOptional)}, echo);
    d.asyncFunction("pair",
                    {Argument::text("code"), Argument::boolean("flag", Argument::kOptional)}, echo);

    // A resolve with no value reaches JavaScript as undefined, which outcomes() reports as an
    // empty object.
    d.asyncFunction("resolveNothing", {}, [](const Arguments&, Promise p) { p.resolve(); });
    d.asyncFunction("resolveObject", {}, [](const Arguments&, Promise p) {
      p.resolve(json::parse(R"({"list": [1, 2.5, true, "x", null]})"));
    });
    d.asyncFunction("reject", {Argument::text("code"), Argument::text("message")},
                    [](const Arguments& args, Promise p) {
                      // Exception takes the message (args[1]) before the code (args[0]), so
                      // M.reject("FILE_ERROR", text) rejects with code FILE_ERROR and message
                      // text.
                      p.reject(Exception("TestException", args[1], args[0]));
                    });
    // The returned Error becomes the rejection: its code is "TestDomain:7", built from domain and
    // number, unless the info carries kErrorCodeKey, whose value then wins ("SOME_CODE").
    d.throwingFunction("throwing", {Argument::boolean("withErrorCode")},
                       [](const Arguments& args) -> std::expected<json, platform::Error> {
                         platform::ErrorInfo more;
                         if (args[0])
                           more[platform::Error::kErrorCodeKey] = std::string("SOME_CODE");
                         return std::unexpected(platform::Error::withDescription(
                             "TestDomain", 7, "It failed", std::move(more)));
                       });
    d.throwingFunction(
        "succeeding", {},
        [](const Arguments&) -> std::expected<json, platform::Error> { return json("fine"); });
    // Settles from a thread other than the method queue; the thread is kept in threads_ so the
    // destructor can join it.
    d.asyncFunction("resolveFromThread", {}, [this](const Arguments&, Promise p) {
      threads_.emplace_back([p] { p.resolve("from a thread"); });
    });
    // Only the first resolve takes effect; the later resolve and reject are expected to be ignored
    // and logged as errors.
    d.asyncFunction("settleTwice", {}, [](const Arguments&, Promise p) {
      p.resolve(1);
      p.resolve(2);
      p.reject(Exception("TestException", "late", "LATE"));
    });

    // Reports which queue ran the body; whereAmIOnMain differs only by asking for
    // RunOn::kMainQueue.
    d.asyncFunction("whereAmI", {}, [](const Arguments&, Promise p) {
      p.resolve(platform::dispatch::isMainThread() ? "main" : "method queue");
    });
    d.asyncFunction(
        "whereAmIOnMain", {},
        [](const Arguments&, Promise p) {
          p.resolve(platform::dispatch::isMainThread() ? "main" : "method queue");
        },
        ModuleDefinition::RunOn::kMainQueue);

    // Sends `count` ticks from the method queue, interleaved with ticks sent from the main
    // queue, plus two events that must be refused.
    d.asyncFunction("emit", {Argument::number("count")}, [this](const Arguments& args, Promise p) {
      const int count = args[0].get<int>();
      for (int i = 0; i < count; ++i) {
        // Ticks carry n from 0 to count - 1; with count 20 the two refused events go out right
        // after tick 10 (count / 2), so the script still sees 0 to 19 with nothing between.
        sendEvent("tick", json{{"n", i}});
        if (i == count / 2) {
          // Refused because the definition declares only tick and other.
          sendEvent("undeclared", json{{"n", -1}});
          // Refused because an event body must be an object, and this one is an array.
          sendEvent("tick", json::array({-1}));
        }
      }
      p.resolve();
    });

    d.asyncFunction("step", {Argument::text("name")}, [this](const Arguments& args, Promise p) {
      journal_->steps.push_back(args[0]);
      p.resolve();
    });
    // These hooks put create before the first call's step and destroy after the last, once the
    // runtime ends.
    d.onCreate([this] { journal_->steps.push_back("create"); });
    d.onDestroy([this] { journal_->steps.push_back("destroy"); });
    return d;
  }

 private:
  std::shared_ptr<Journal> journal_;
  std::vector<std::thread> threads_;
};

// Members are built in declaration order, so the executor and the log sink exist before the
// harness that is given the executor.
class ModuleHostTest : public ::testing::Test {
 protected:
  DeterministicExecutor executor_;
  platform::log::testing::CaptureSink log_;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  ScriptHarness harness_{executor_};

  // Each call of the returned factory makes a new TestModule over the same journal; the lifetime
  // test expects the host to call it once.
  ModuleFactory testModule() {
    return [journal = journal_] { return std::make_shared<TestModule>(journal); };
  }

  // Runs each JavaScript expression in turn, awaiting it, and returns what each gave: {"value":v}
  // when it resolved ({} for undefined), {"code":c,"message":m} when it rejected.
  std::vector<json> outcomes(const std::vector<std::string>& expressions) {
    // Each expression becomes a thunk, so a call starts only when the async loop reaches it, and
    // its outcome is reported before the next call begins.
    std::string script = "const M = NativeModules.TestModule;\nconst calls = [\n";
    for (const auto& e : expressions) script += "  () => " + e + ",\n";
    script += R"(];
(async () => {
  for (const call of calls) {
    try {
      await NativeModules.Probe.report({value: await call()});
    } catch (error) {
      await NativeModules.Probe.report({code: error.code, message: error.message});
    }
  }
})();
)";
    // run returns the runtime's exit status; 0 means the script ended without an uncaught error.
    EXPECT_EQ(harness_.run(script, {testModule()}), 0);
    return harness_.reports();
  }

  // Keeps the captured entries of one log level, in the order they were logged.
  std::vector<std::string> logMessages(platform::log::LogType type) const {
    std::vector<std::string> messages;
    for (const auto& entry : log_.entries()) {
      if (entry.type == type) messages.push_back(entry.message);
    }
    return messages;
  }
};

// A missing, null or NaN argument counts as "nothing"; a declared argument is named by its label
// and an extra one by its 1-based position.
TEST_F(ModuleHostTest, ConvertsArgumentsOrRefusesBeforeTheBodyRuns) {
  // Expected outcomes as JSON text: {"value": the arguments the body received} when the call
  // went through, else the refusal.
  struct Case {
    std::string call;
    std::string expected;
  };
  auto refused = [](std::string message) {
    return json{{"code", "E_INVALID_ARGUMENTS"}, {"message", std::move(message)}}.dump();
  };
  const std::vector<Case> cases = {
      {R"(M.text("hello"))", R"({"value": ["hello"]})"},
      {R"(M.text(""))", R"({"value": [""]})"},
      {"M.text(5)",
       refused(R"(Cannot convert argument "value" of TestModule.text: expected text, got number)")},
      {"M.text()",
       refused(
           R"(Cannot convert argument "value" of TestModule.text: expected text, got nothing)")},
      {"M.text(null)",
       refused(
           R"(Cannot convert argument "value" of TestModule.text: expected text, got nothing)")},
      {R"(M.text("a", "b"))",
       refused("Cannot convert argument 2 of TestModule.text: the function takes 1 argument")},
      {"M.number(7)", R"({"value": [7]})"},
      {"M.number(-1.5)", R"({"value": [-1.5]})"},
      {"M.number(true)",
       refused(
           R"(Cannot convert argument "value" of TestModule.number: expected number, got boolean)")},
      {R"(M.number("7"))",
       refused(
           R"(Cannot convert argument "value" of TestModule.number: expected number, got text)")},
      {"M.number(NaN)",
       refused(
           R"(Cannot convert argument "value" of TestModule.number: expected number, got nothing)")},
      {"M.boolean(false)", R"({"value": [false]})"},
      {"M.boolean(0)",
       refused(
           R"(Cannot convert argument "value" of TestModule.boolean: expected boolean, got number)")},
      {"M.object({a: {b: [1]}})", R"({"value": [{"a": {"b": [1]}}]})"},
      {"M.object([1])",
       refused(
           R"(Cannot convert argument "value" of TestModule.object: expected object, got array)")},
      {"M.array([1, 'x'])", R"({"value": [[1, "x"]]})"},
      {"M.array({})",
       refused(
           R"(Cannot convert argument "value" of TestModule.array: expected array, got object)")},
      {"M.optionalObject()", R"({"value": [null]})"},
      {"M.optionalObject(undefined)", R"({"value": [null]})"},
      {"M.optionalObject(null)", R"({"value": [null]})"},
      {"M.optionalObject({})", R"({"value": [{}]})"},
      {R"(M.optionalObject("x"))",
       refused(
           R"(Cannot convert argument "options" of TestModule.optionalObject: expected object or nothing, got text)")},
      {R"(M.pair("c"))", R"({"value": ["c", null]})"},
      {R"(M.pair("c", true))", R"({"value": ["c", true]})"},
      {R"(M.pair("c", "yes"))",
       refused(
           R"(Cannot convert argument "flag" of TestModule.pair: expected boolean or nothing, got text)")},
      {R"(M.pair("c", true, 3))",
       refused("Cannot convert argument 3 of TestModule.pair: the function takes 2 arguments")},
  };
  std::vector<std::string> calls;
  for (const auto& c : cases) calls.push_back(c.call);
  const auto got = outcomes(calls);
  // Every case must produce a report, refused or not, because outcomes() catches rejections and
  // reports them too.
  ASSERT_EQ(got.size(), cases.size());
  int accepted = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].call);
    const json expected = json::parse(cases[i].expected);
    EXPECT_EQ(got[i], expected);
    if (expected.contains("value")) ++accepted;
  }
  // Equal counts prove that conversion happens, and refuses, before the body is entered.
  EXPECT_EQ(journal_->bodyRuns, accepted) << "a refused call must not run its body";
}

TEST_F(ModuleHostTest, ResolutionsAndRejectionsCrossTheBridge) {
  const auto got = outcomes({
      "M.resolveNothing()",
      "M.resolveObject()",
      R"(M.reject("FILE_ERROR", "File write verification failed - file does not exist"))",
      R"(M.reject("EMPTY", ""))",
      "M.throwing(false)",
      "M.throwing(true)",
      "M.succeeding()",
      "M.resolveFromThread()",
  });
  // {value: undefined} serialises without its key, so undefined shows up as an empty object.
  const std::vector<json> expected = {
      json::object(),  // undefined
      json::parse(R"({"value": {"list": [1, 2.5, true, "x", null]}})"),
      json::parse(R"({"code": "FILE_ERROR",
                      "message": "File write verification failed - file does not exist"})"),
      json::parse(R"({"code": "EMPTY", "message": ""})"),
      json::parse(R"({"code": "TestDomain:7", "message": "It failed"})"),
      json::parse(R"({"code": "SOME_CODE", "message": "It failed"})"),
      json::parse(R"({"value": "fine"})"),
      json::parse(R"({"value": "from a thread"})"),
  };
  EXPECT_EQ(got, expected);
}

TEST_F(ModuleHostTest, ASecondSettleIsIgnoredAndLogged) {
  // The second call checks that the ignored settles leave the module answering normally.
  const auto got = outcomes({"M.settleTwice()", "M.text('next')"});
  EXPECT_EQ(got, (std::vector<json>{json::parse(R"({"value": 1})"),
                                    json::parse(R"({"value": ["next"]})")}));
  // IsSupersetOf tolerates other error lines in the log.
  EXPECT_THAT(logMessages(platform::log::LogType::Error),
              ::testing::IsSupersetOf({
                  "Promise of TestModule.settleTwice was already settled; ignored a second resolve",
                  "Promise of TestModule.settleTwice was already settled; ignored a second reject",
              }));
}

TEST_F(ModuleHostTest, EventsArriveInTheOrderSentAndUndeclaredOnesAreRefused) {
  // After the 20th tick the listener removes both subscriptions, so no listener keeps the runtime
  // alive and run() can return.
  auto status = harness_.run(R"(
    const emitter = new NativeEventEmitter(NativeModules.TestModule);
    const seen = [];
    const other = emitter.addListener("other", () => seen.push("wrong event"));
    const subscription = emitter.addListener("tick", (body) => {
      seen.push(body.n);
      if (seen.length === 20) {
        subscription.remove();
        other.remove();
        NativeModules.Probe.report({seen});
      }
    });
    NativeModules.TestModule.emit(20);
  )",
                             {testModule()});
  // Removing the last listener with nothing pending lets the process end by itself.
  ASSERT_EQ(status, 0);
  ASSERT_EQ(harness_.reports().size(), 1u);
  // Only ticks 0 to 19, in order: the refused events and the other listener add nothing to seen.
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(harness_.reports()[0]["seen"], json(expected));
  EXPECT_THAT(logMessages(platform::log::LogType::Error),
              ::testing::IsSupersetOf({
                  R"(Refused event "undeclared" of TestModule: the module does not declare it)",
                  R"(Refused event "tick" of TestModule: its body is not an object)",
              }));
}

TEST_F(ModuleHostTest, BodiesRunOnTheMethodQueueUnlessTheyAskForTheMainQueue) {
  // Without RunOn::kMainQueue a body runs on the method queue, not the main thread.
  const auto got = outcomes({"M.whereAmI()", "M.whereAmIOnMain()"});
  EXPECT_EQ(got, (std::vector<json>{json::parse(R"({"value": "method queue"})"),
                                    json::parse(R"({"value": "main"})")}));
}

TEST_F(ModuleHostTest, CreatesEachModuleOnceAndDestroysItWhenTheRuntimeEnds) {
  // A weak pointer watches the module without extending its life.
  std::weak_ptr<Module> module;
  ASSERT_TRUE(harness_
                  .start(R"(
    const M = NativeModules.TestModule;
    M.step("first call").then(() => M.step("second call"));
  )",
                         {testModule()})
                  .has_value());
  // Read between start and runToExit, while the runtime still holds the module.
  module = harness_.runtime()->moduleHost()->module("TestModule");
  ASSERT_FALSE(module.expired());
  ASSERT_EQ(harness_.runToExit(), 0);
  EXPECT_EQ(journal_->modulesMade, 1);
  EXPECT_EQ(journal_->steps,
            (std::vector<std::string>{"create", "first call", "second call", "destroy"}));
  // Expiry shows that nothing beyond the runtime kept a strong reference to the module.
  EXPECT_TRUE(module.expired()) << "the runtime keeps its modules only while it lives";
}

}  // namespace
}  // namespace platform::jsruntime
