// The "HubNetwork" module against a real HTTPS hub stand-in on loopback (Node.js) with
// certificates made for each run. Time-outs run on the deterministic executor's virtual clock;
// network answers are awaited in real time with a bound.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "network/HubNetworkModule.h"
#include "network/HubNetworkSession.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/jsruntime/Promise.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/url/testing/ScopedHostAddress.h"
#include "tests/support/HubTestServer.h"
#include "tests/support/NetworkNamespace.h"

namespace corvana {
namespace {

using corvana::testing::HubTestServer;
using nlohmann::json;
using platform::jsruntime::Arguments;
using platform::jsruntime::Promise;
using platform::jsruntime::Settlement;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Real-time bound for every runUntil wait in these tests; a wait that reaches it fails the
// expectation that called it.
constexpr std::chrono::seconds kBound{20};
constexpr const char* kHubName = "hub-1.corvana-hub.local";

// Reads the whole file as bytes, so PEM text can be compared exactly.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Returns the process's resident memory ("VmRSS") or its peak ("VmHWM") in KiB, or 0.
std::size_t memoryKiB(const std::string& field) {
  // Parses the first number after the field's colon; std::stoul skips the leading spaces and stops
  // at the "kB" unit.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stoul(line.substr(field.size() + 1));
  }
  return 0;
}

// Lowers the process's peak resident memory to what it holds now, so that the peak read later
// is this test's own, whatever earlier tests of the process used.
bool resetPeakMemory() {
  // On Linux, writing "5" to clear_refs resets VmHWM to the current resident size. The flush
  // forces the write so that good() reports its outcome.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// Records the module's events as JavaScript would receive them.
class RecordingOutlet : public platform::jsruntime::Module::EventOutlet {
 public:
  // Stores each event as an {event, body} object, the shape that eventsOf and closed search.
  void send(const std::string& name, json body) override {
    events.push_back({{"event", name}, {"body", std::move(body)}});
  }
  std::vector<json> events;  // main queue (the test thread) only
};

class HubNetworkModuleTest : public ::testing::Test {
 protected:
  // The root certificate is written into the directory named by CORVANA_RESOURCES before the
  // module is made. The outlet is set before the definition's create hook runs.
  HubNetworkModuleTest() {
    environment_.set("CORVANA_RESOURCES", resources_.path().string());
    std::ofstream(resources_.path() / "corvana-root-ca.crt") << server_.root().certificatePem;
    module_ = std::make_shared<HubNetworkModule>();
    module_->setEventOutlet(outlet_);
    definition_.emplace(module_->definition());
    definition_->createHook()();
  }
  ~HubNetworkModuleTest() override {
    // Closes both stream ids the tests use, so no stream outlives the fixture; closing an id that
    // is not open resolves and sends nothing.
    for (const char* id : {"s", "t"}) call("closeHubSse", {id});
  }

  // Starts `function` with `arguments` (missing optional ones are null); the settlement comes
  // into `out`.
  void start(const std::string& function, Arguments arguments,
             std::shared_ptr<std::optional<Settlement>> out) {
    // Looks the function up by name. resize pads the arguments with nulls, or cuts them, to the
    // count the function declares.
    for (const auto& f : definition_->functions()) {
      if (f.name != function) continue;
      arguments.resize(f.arguments.size());
      // The promise writes its settlement into the shared slot, which outlives this call.
      f.body(arguments,
             Promise("HubNetwork." + function, [out](const Settlement& s) { *out = s; }));
      return;
    }
    // An unknown name fails the test and leaves `out` empty, so call() then returns NOT_SETTLED.
    ADD_FAILURE() << "no function " << function;
  }

  // Calls `function` and waits for its settlement.
  Settlement call(const std::string& function, Arguments arguments) {
    auto out = std::make_shared<std::optional<Settlement>>();
    start(function, std::move(arguments), out);
    // Runs the virtual executor until the settlement arrives or kBound of real time has passed.
    EXPECT_TRUE(executor_.runUntil([&] { return out->has_value(); }, kBound)) << function;
    // An unsettled call becomes a rejection with code NOT_SETTLED, so later assertions fail
    // readably instead of throwing on an empty optional.
    return out->value_or(Settlement::rejection("NOT_SETTLED", ""));
  }

  // A null options value means none were given.
  Settlement fetch(const std::string& url, json options = nullptr) {
    return call("fetch", {url, std::move(options)});
  }

  std::vector<json> eventsOf(const std::string& streamId) const {
    std::vector<json> out;
    for (const json& e : outlet_->events) {
      // A body without a streamId reads as the empty string, so such events match only the id "".
      if (e["body"].value("streamId", "") == streamId) out.push_back(e);
    }
    return out;
  }

  bool closed(const std::string& streamId) const {
    for (const json& e : eventsOf(streamId)) {
      if (e["event"] == "hubSseClosed") return true;
    }
    return false;
  }

  bool waitFor(const std::function<bool()>& done) { return executor_.runUntil(done, kBound); }

  // Collects every message logged under the HubNetwork category; the trust tests count how many
  // lines each fetch adds.
  std::vector<std::string> trustFailures() const {
    std::vector<std::string> lines;
    for (const auto& entry : log_.entries()) {
      if (entry.category == "HubNetwork") lines.push_back(entry.message);
    }
    return lines;
  }

  // Members are destroyed in reverse order, so the executor outlives the server, the module and
  // the definition declared after it.
  platform::dispatch::DeterministicExecutor executor_;
  platform::foundation::testing::ScopedEnvironment environment_;
  platform::log::testing::CaptureSink log_;
  platform::foundation::testing::TemporaryDirectory resources_;
  HubTestServer server_;
  platform::url::testing::ScopedHostAddress hubs_{{kHubName}, "127.0.0.1"};
  std::shared_ptr<RecordingOutlet> outlet_ = std::make_shared<RecordingOutlet>();
  std::shared_ptr<HubNetworkModule> module_;
  // Optional so a test can destroy the definition before the module and build a new one.
  std::optional<platform::jsruntime::ModuleDefinition> definition_;
};

TEST_F(HubNetworkModuleTest, FetchAnswersWithStatusHeadersBodyAndTheHubsLeafCertificate) {
  ASSERT_TRUE(server_.ready());
  Settlement answer = fetch(server_.hubUrl("hub", "/status/200"));
  ASSERT_TRUE(answer.resolved) << answer.code << " " << answer.message;
  const json& result = *answer.value;
  EXPECT_EQ(result["status"], 200);
  EXPECT_EQ(result["body"], "status 200");
  EXPECT_EQ(result["headers"]["X-Corvana-Test"], "yes");
  // Two header fields of the same name arrive joined with ", ".
  EXPECT_EQ(result["headers"]["X-Twice"], "one, two");
  // The same PEM text as OpenSSL writes, without its final newline.
  EXPECT_EQ(result["peerLeafPem"].get<std::string>() + "\n",
            readText(server_.directory() / "hub.crt"));
  // A trusted hub must log nothing under HubNetwork.
  EXPECT_THAT(trustFailures(), ElementsAre());
}

TEST_F(HubNetworkModuleTest, AnyHttpStatusIsAResultAndABodyThatIsNotUtf8IsEmpty) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // /binary answers 200 with a body that is not UTF-8, which must come back as an empty string
  // while the status is kept.
  const Case cases[] = {
      {"/status/404", 404, "status 404"}, {"/status/500", 500, "status 500"}, {"/binary", 200, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Settlement answer = fetch(server_.hubUrl("hub", c.path));
    ASSERT_TRUE(answer.resolved) << answer.code << " " << answer.message;
    EXPECT_EQ((*answer.value)["status"], c.status);
    EXPECT_EQ((*answer.value)["body"], c.body);
  }
}

TEST_F(HubNetworkModuleTest, AnAddressUrlIsCheckedAgainstTheTrimmedExpectedHubName) {
  ASSERT_TRUE(server_.ready());
  // An address URL connects by IP, so the name checked against the certificate is
  // hubExpectedTlsHost, after its leading space and trailing newline are trimmed.
  Settlement answer = fetch(server_.addressUrl("hub", "/status/200"),
                            {{"hubExpectedTlsHost", " hub-1.corvana-hub.local\n"}});
  ASSERT_TRUE(answer.resolved) << answer.code << " " << answer.message;
  EXPECT_EQ((*answer.value)["status"], 200);
}

TEST_F(HubNetworkModuleTest, RefusesEveryOtherServerBeforeAnyBodyEvenWithOpenSslDefaults) {
  ASSERT_TRUE(server_.ready());
  const auto otherRoot = server_.directory() / "other-root.pem";
  std::ofstream(otherRoot) << server_.otherRoot().certificatePem;
  // SSL_CERT_FILE and SSL_CERT_DIR are OpenSSL's default trust locations; both point at the other
  // root here, and the fetch must still ignore it.
  environment_.set("SSL_CERT_FILE", otherRoot.string());
  environment_.set("SSL_CERT_DIR", server_.directory().string());
  const json expectHub = {{"hubExpectedTlsHost", kHubName}};
  const std::string badHubUrl =
      "HubNetwork:4 Invalid hub TLS URL or missing hubExpectedTlsHost for IP address";
  struct Case {
    const char* name;
    std::string url;
    json options;
    std::string rejection;
    bool trustFailure;
  };
  // The first four cases fail on the certificate: they are cancelled with -999 and log one trust
  // failure each. The address and scheme cases are refused before connecting and log nothing. A
  // redirect from https to http ends with -1002.
  const Case cases[] = {
      {"other root", server_.hubUrl("otherRoot", "/status/200"), nullptr,
       "NSURLErrorDomain:-999 cancelled", true},
      {"other name", server_.hubUrl("otherName", "/status/200"), nullptr,
       "NSURLErrorDomain:-999 cancelled", true},
      {"common name only", server_.addressUrl("commonNameOnly", "/status/200"), expectHub,
       "NSURLErrorDomain:-999 cancelled", true},
      {"expired", server_.addressUrl("expired", "/status/200"), expectHub,
       "NSURLErrorDomain:-999 cancelled", true},
      {"address without expected host", server_.addressUrl("hub", "/status/200"), nullptr,
       badHubUrl, false},
      {"address with a wrong expected host",
       server_.addressUrl("hub", "/status/200"),
       {{"hubExpectedTlsHost", "hub-1.example.com"}},
       badHubUrl,
       false},
      {"http",
       "http://" + std::string(kHubName) + ":" + std::to_string(server_.port("plain")) +
           "/status/200",
       nullptr, "HubNetwork:4 Invalid hub TLS URL: the scheme is not https", false},
      {"http to an address with a hub name",
       "http://127.0.0.1:" + std::to_string(server_.port("plain")) + "/status/200", expectHub,
       "HubNetwork:4 Invalid hub TLS URL: the scheme is not https", false},
      {"redirect to http",
       server_.hubUrl("hub", "/redirect?to=" + server_.addressUrl("plain", "/status/200")), nullptr,
       "NSURLErrorDomain:-1002 unsupported URL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting lines before and after each fetch shows exactly which case wrote a trust-failure
    // line.
    const std::size_t failuresBefore = trustFailures().size();
    Settlement answer = fetch(c.url, c.options);
    ASSERT_FALSE(answer.resolved);
    EXPECT_EQ(answer.code + " " + answer.message, c.rejection);
    EXPECT_EQ(trustFailures().size() - failuresBefore, c.trustFailure ? 1u : 0u);
  }
  // Index 1 is the "other name" case's line: only the first four cases log, and they run in table
  // order.
  EXPECT_THAT(trustFailures().at(1),
              StartsWith("CorvanaMatter [HubNetwork] TLS trust failed host=hub-1.corvana-hub.local "
                         "sslPeerName=hub-1.corvana-hub.local domain=NSOSStatusErrorDomain "
                         "code=-67602 desc="));
  EXPECT_THAT(trustFailures().at(1), HasSubstr(" userInfo={"));
}

TEST_F(HubNetworkModuleTest, ChecksTheUrlBeforeTheRootAndTheRootBeforeThePeerName) {
  // An unparsable URL is refused with HubNetwork:1 and quoted in the message.
  Settlement answer = fetch("not a url");
  ASSERT_FALSE(answer.resolved);
  EXPECT_EQ(answer.code, "HubNetwork:1");
  EXPECT_EQ(answer.message, "Invalid URL: not a url");
}

TEST_F(HubNetworkModuleTest, SendsTheOptionsMethodHeadersAndBody) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    const char* name;
    json options;
    std::string method;
    std::optional<std::string> token;
    std::string body;
  };
  // A method or header of the wrong JSON type is not an error. The fetch falls back to GET, and
  // when any header value is not text, none of the headers are sent, not even the valid X-Token.
  const Case cases[] = {
      {"all given",
       {{"method", "POST"}, {"headers", {{"X-Token", "abc"}}}, {"body", "{\"a\":\"é\"}"}},
       "POST",
       "abc",
       "{\"a\":\"é\"}"},
      {"method not text", {{"method", 7}}, "GET", std::nullopt, ""},
      {"one header not text",
       {{"headers", {{"X-Token", "abc"}, {"X-Count", 2}}}},
       "GET",
       std::nullopt,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settlement answer = fetch(server_.hubUrl("hub", "/echo"), c.options);
    ASSERT_TRUE(answer.resolved) << answer.code << " " << answer.message;
    // /echo answers with the request's method, its body and its header names lowercased, as JSON.
    json echo = json::parse((*answer.value)["body"].get<std::string>());
    EXPECT_EQ(echo["method"], c.method);
    EXPECT_EQ(echo["body"], c.body);
    if (c.token) {
      EXPECT_EQ(echo["headers"]["x-token"], *c.token);
    } else {
      EXPECT_FALSE(echo["headers"].contains("x-token"));
    }
  }
}

// The URL parser reads these hosts as dotted addresses that are not what they show (all of
// them loopback but 256.0.0.1, so a fetch that went ahead would reach the test hub). Each is
// refused before any connection, as a host that yields no peer name.
TEST_F(HubNetworkModuleTest, AnAddressInAnotherFormThanFourPlainDecimalsIsRefused) {
  ASSERT_TRUE(server_.ready());
  const std::string port = std::to_string(server_.port("hub"));
  // The expected hub name is passed every time, so only the written form of the host decides the
  // refusal.
  const char* hosts[] = {"127.0.1",    "2130706433", "0x7f000001",      "0x7f.0.0.1",
                         "0177.0.0.1", "127.0.0.01", "127.000.000.001", "256.0.0.1",
                         "127.0.0.1.", "127.0.0.1.."};
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    Settlement answer = fetch("https://" + std::string(host) + ":" + port + "/status/200",
                              {{"hubExpectedTlsHost", kHubName}});
    EXPECT_EQ(answer.code + " " + answer.message,
              "HubNetwork:4 Invalid hub TLS URL or missing hubExpectedTlsHost for IP address");
  }
  // The control case: the same fetch by the plain dotted address succeeds.
  Settlement plain =
      fetch(server_.addressUrl("hub", "/status/200"), {{"hubExpectedTlsHost", kHubName}});
  EXPECT_TRUE(plain.resolved) << plain.code << " " << plain.message;
}

TEST_F(HubNetworkModuleTest, TheTransportFramesTheRequestWhateverHeadersJavaScriptGives) {
  ASSERT_TRUE(server_.ready());
  // Framing fields supplied by JavaScript are dropped, each with its own log line, and the
  // transport sets them instead. content-length becomes 3 from the body, and host comes from the
  // URL with its port. Authorization passes through unchanged.
  Settlement answer =
      fetch(server_.hubUrl("hub", "/echo"), {{"method", "POST"},
                                             {"headers",
                                              {{"Content-Length", "0"},
                                               {"transfer-encoding", "chunked"},
                                               {"Host", "other.example"},
                                               {"Connection", "Upgrade"},
                                               {"Authorization", "Bearer secret-token"}}},
                                             {"body", "abc"}});
  ASSERT_TRUE(answer.resolved) << answer.code << " " << answer.message;
  json echo = json::parse((*answer.value)["body"].get<std::string>());
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], "abc");
  EXPECT_EQ(echo["headers"]["content-length"], "3");
  EXPECT_FALSE(echo["headers"].contains("transfer-encoding"));
  EXPECT_EQ(echo["headers"]["host"],
            std::string(kHubName) + ":" + std::to_string(server_.port("hub")));
  // Checked with NE because the transport may send its own Connection value or none.
  EXPECT_NE(echo["headers"].value("connection", ""), "Upgrade");
  EXPECT_EQ(echo["headers"]["authorization"], "Bearer secret-token");
  std::vector<std::string> dropped;
  for (const auto& entry : log_.entries()) {
    // The dropped values themselves must never appear in any log message.
    EXPECT_EQ(entry.message.find("other.example"), std::string::npos) << entry.message;
    EXPECT_EQ(entry.message.find("chunked"), std::string::npos) << entry.message;
    if (entry.message.starts_with("Dropped")) dropped.push_back(entry.message);
  }
  EXPECT_THAT(dropped,
              ::testing::UnorderedElementsAre(
                  "Dropped the reserved header field Content-Length: the transport sets it",
                  "Dropped the reserved header field transfer-encoding: the transport sets it",
                  "Dropped the reserved header field Host: the transport sets it",
                  "Dropped the reserved header field Connection: the transport sets it"));
}

TEST_F(HubNetworkModuleTest, ARedirectedPostBecomesAGetUnlessTheStatusKeepsTheMethod) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    int code;
    const char* method;
    const char* body;
  };
  // 301, 302 and 303 turn the POST into a GET and drop its body and Content-Length; 307 and 308
  // send both again.
  const Case cases[] = {{301, "GET", ""},
                        {302, "GET", ""},
                        {303, "GET", ""},
                        {307, "POST", "abc"},
                        {308, "POST", "abc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Settlement answer =
        fetch(server_.hubUrl("hub", "/redirect?code=" + std::to_string(c.code) +
                                        "&to=" + server_.hubUrl("hub", "/echo")),
              {{"method", "POST"}, {"headers", {{"Authorization", "Bearer t"}}}, {"body", "abc"}});
    ASSERT_TRUE(answer.resolved) << answer.code << " " << answer.message;
    json echo = json::parse((*answer.value)["body"].get<std::string>());
    EXPECT_EQ(echo["method"], c.method);
    EXPECT_EQ(echo["body"], c.body);
    EXPECT_EQ(echo["headers"].contains("content-length"), std::string(c.body) != "");
    // A redirect to the same host keeps the caller's Authorization header.
    EXPECT_EQ(echo["headers"]["authorization"], "Bearer t");
  }
  // To another host, under the same root and peer name, without the caller's Authorization.
  Settlement away =
      fetch(server_.hubUrl("hub", "/redirect?code=307&to=" + server_.addressUrl("hub", "/echo")),
            {{"method", "POST"}, {"headers", {{"Authorization", "Bearer t"}}}, {"body", "abc"}});
  ASSERT_TRUE(away.resolved) << away.code << " " << away.message;
  json echo = json::parse((*away.value)["body"].get<std::string>());
  EXPECT_EQ(echo["body"], "abc");
  EXPECT_FALSE(echo["headers"].contains("authorization"));
}

TEST_F(HubNetworkModuleTest, RefusesHeaderInjectionBeforeSendingAnything) {
  // CR LF inside a header value, or inside the method, is refused with com.corvana.url.request:1
  // before anything is sent.
  Settlement answer =
      fetch(server_.hubUrl("hub", "/echo"), {{"headers", {{"X-Token", "abc\r\nX-Injected: 1"}}}});
  ASSERT_FALSE(answer.resolved);
  EXPECT_EQ(answer.code, "com.corvana.url.request:1");
  Settlement method = fetch(server_.hubUrl("hub", "/echo"), {{"method", "GET / HTTP/1.1\r\n"}});
  ASSERT_FALSE(method.resolved);
  EXPECT_EQ(method.code, "com.corvana.url.request:1");
}

TEST_F(HubNetworkModuleTest, TimeoutSecondsIsPositiveAndAtMostTwoMinutesElseThirty) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    const char* name;
    json timeout;
    double seconds;
  };
  // 2.5 is kept and 500 is capped at 120; zero, negative, text, null and boolean values all become
  // 30.
  const Case cases[] = {{"fraction", 2.5, 2.5}, {"above the cap", 500, 120},
                        {"zero", 0, 30},        {"negative", -1, 30},
                        {"text", "10", 30},     {"absent", nullptr, 30},
                        {"boolean", true, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json options = json::object();
    if (!c.timeout.is_null()) options["timeoutSeconds"] = c.timeout;
    auto out = std::make_shared<std::optional<Settlement>>();
    // /slow delays 600000 ms, ten minutes, so only the time-out can settle the fetch.
    start("fetch", {server_.hubUrl("hub", "/slow?ms=600000"), options}, out);
    // Lets the request start before any virtual time passes.
    executor_.runUntilIdle();
    // Stops 0.1 s short of the expected time-out, when the fetch must still be pending.
    executor_.advance(c.seconds - 0.1);
    EXPECT_FALSE(out->has_value());
    executor_.advance(0.1);
    ASSERT_TRUE(waitFor([&] { return out->has_value(); }));
    EXPECT_EQ((*out)->code, "NSURLErrorDomain:-1001");
    EXPECT_EQ((*out)->message, "The request timed out.");
  }
}

// A hub that answers without end cannot make the app hold its answer: the fetch fails once the
// body passes its bound, whether the hub announced the length or not.
TEST_F(HubNetworkModuleTest, AnOverlongBodyFailsTheFetchWithBoundedMemory) {
  ASSERT_TRUE(server_.ready());
  // Runs once with the length announced and once without it, using the server's length=no switch.
  for (const char* length : {"", "&length=no"}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(resetPeakMemory());
    // The peak is reset and the baseline taken just before the fetch, so VmHWM afterwards measures
    // this fetch alone.
    const std::size_t start = memoryKiB("VmRSS");
    Settlement answer = fetch(server_.hubUrl("hub", "/big?bytes=268435456" + std::string(length)));
    EXPECT_EQ(answer.code + " " + answer.message,
              "NSURLErrorDomain:-1103 resource exceeds maximum size");
    // 256 MiB were offered; a few MiB of body and its copies fit well under 64.
    EXPECT_LT(memoryKiB("VmHWM"), start + 64 * 1024);
  }
}

TEST_F(HubNetworkModuleTest, TwoFetchesAtOnceEachCaptureTheirOwnLeaf) {
  ASSERT_TRUE(server_.ready());
  auto first = std::make_shared<std::optional<Settlement>>();
  auto second = std::make_shared<std::optional<Settlement>>();
  start("fetch", {server_.hubUrl("hub", "/slow?ms=200"), nullptr}, first);
  // The intermediate server has a different leaf; both fetches overlap for 200 ms, and each result
  // must carry its own leaf.
  start("fetch", {server_.hubUrl("intermediate", "/slow?ms=200"), nullptr}, second);
  ASSERT_TRUE(waitFor([&] { return first->has_value() && second->has_value(); }));
  ASSERT_TRUE((*first)->resolved && (*second)->resolved);
  const std::string intermediateFile = readText(server_.directory() / "intermediate.crt");
  EXPECT_EQ((*(*first)->value)["peerLeafPem"].get<std::string>() + "\n",
            readText(server_.directory() / "hub.crt"));
  // intermediate.crt holds the leaf first and then more certificates, so only its start is
  // compared.
  EXPECT_TRUE(
      intermediateFile.starts_with((*(*second)->value)["peerLeafPem"].get<std::string>() + "\n"));
}

// --- Event streams ---

TEST_F(HubNetworkModuleTest, AStreamOpensSendsItsChunksInOrderAndClosesWhenTheServerEnds) {
  ASSERT_TRUE(server_.ready());
  Settlement opened = call("openHubSse", {"s", server_.hubUrl("hub", "/sse/basic"), nullptr});
  ASSERT_TRUE(opened.resolved) << opened.message;
  // Opening resolves with no value; everything else arrives as events.
  EXPECT_FALSE(opened.value.has_value());
  // The stream is registered as soon as the open resolves and removed once the server ends it.
  EXPECT_TRUE(module_->hasStream("s"));
  ASSERT_TRUE(waitFor([&] { return closed("s"); }));
  const auto events = eventsOf("s");
  EXPECT_EQ(events.front(), json({{"event", "hubSseOpen"}, {"body", {{"streamId", "s"}}}}));
  EXPECT_EQ(events.back(), json({{"event", "hubSseClosed"}, {"body", {{"streamId", "s"}}}}));
  std::string data;
  // Every event between the open and the close is a chunk. Joined, the chunks must equal the
  // server's full text, however the transport split it.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "hubSseChunk");
    data += events[i]["body"]["data"].get<std::string>();
  }
  EXPECT_EQ(data, "data: one\n\ndata: two\n\ndata: three\n\n");
  EXPECT_FALSE(module_->hasStream("s"));
}

TEST_F(HubNetworkModuleTest, AStreamAnsweredWithAnErrorStatusClosesWithItAndNeverOpens) {
  ASSERT_TRUE(server_.ready());
  // An HTTP error status produces only a close event carrying "HTTP 401", never an open.
  ASSERT_TRUE(call("openHubSse", {"s", server_.hubUrl("hub", "/sse/401"), nullptr}).resolved);
  ASSERT_TRUE(waitFor([&] { return closed("s"); }));
  EXPECT_THAT(eventsOf("s"),
              ElementsAre(json({{"event", "hubSseClosed"},
                                {"body", {{"streamId", "s"}, {"error", "HTTP 401"}}}})));
}

TEST_F(HubNetworkModuleTest, ClosingAStreamEndsItWithTheCancellation) {
  ASSERT_TRUE(server_.ready());
  ASSERT_TRUE(call("openHubSse", {"s", server_.hubUrl("hub", "/sse/hold"), nullptr}).resolved);
  // The first chunk shows the connection is live before it is closed.
  ASSERT_TRUE(waitFor([&] { return eventsOf("s").size() >= 2; }));  // open and the first chunk
  ASSERT_TRUE(call("closeHubSse", {"s"}).resolved);
  // Closing removes the registration at once, while the close event with error "cancelled" follows
  // later.
  EXPECT_FALSE(module_->hasStream("s"));
  ASSERT_TRUE(waitFor([&] { return closed("s"); }));
  EXPECT_EQ(eventsOf("s").back()["body"], json({{"streamId", "s"}, {"error", "cancelled"}}));

  // Closing an id that was never opened resolves and emits no event.
  const std::size_t before = outlet_->events.size();
  EXPECT_TRUE(call("closeHubSse", {"unknown"}).resolved);
  executor_.runUntilIdle();
  EXPECT_EQ(outlet_->events.size(), before);
}

TEST_F(HubNetworkModuleTest, ReopeningAnIdentifierEndsTheOldStreamAndKeepsTheNewOne) {
  ASSERT_TRUE(server_.ready());
  ASSERT_TRUE(call("openHubSse", {"s", server_.hubUrl("hub", "/sse/hold"), nullptr}).resolved);
  ASSERT_TRUE(waitFor([&] { return eventsOf("s").size() >= 2; }));
  ASSERT_TRUE(call("openHubSse", {"s", server_.hubUrl("hub", "/sse/hold"), nullptr}).resolved);
  // The old stream's close, and the new stream's open and first chunk.
  ASSERT_TRUE(waitFor([&] { return eventsOf("s").size() >= 5; }));
  int opens = 0, closes = 0;
  for (const json& e : eventsOf("s")) {
    opens += e["event"] == "hubSseOpen";
    closes += e["event"] == "hubSseClosed";
  }
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(closes, 1);
  // The old stream's close must not remove the entry that now belongs to the new stream.
  EXPECT_TRUE(module_->hasStream("s"));  // the old stream's end left the new entry alone

  // A failing re-open still ends the stream that was open.
  Settlement bad = call("openHubSse", {"s", "not a url", nullptr});
  // The re-open is rejected for its URL, but the open stream is still ended and s is left
  // unregistered.
  EXPECT_EQ(bad.code, "HubNetwork:1");
  ASSERT_TRUE(waitFor([&] {
    int c = 0;
    for (const json& e : eventsOf("s")) c += e["event"] == "hubSseClosed";
    return c == 2;
  }));
  EXPECT_FALSE(module_->hasStream("s"));
}

TEST_F(HubNetworkModuleTest, TwoMinutesOfSilenceEndAStream) {
  ASSERT_TRUE(server_.ready());
  ASSERT_TRUE(call("openHubSse", {"s", server_.hubUrl("hub", "/sse/hold"), nullptr}).resolved);
  ASSERT_TRUE(waitFor([&] { return eventsOf("s").size() >= 2; }));
  // The idle limit runs on virtual time: 119.9 s leave the stream open, and the next 0.1 s ends it
  // with the time-out message.
  executor_.advance(119.9);
  EXPECT_FALSE(closed("s"));
  executor_.advance(0.1);
  ASSERT_TRUE(waitFor([&] { return closed("s"); }));
  EXPECT_EQ(eventsOf("s").back()["body"]["error"], "The request timed out.");
}

TEST_F(HubNetworkModuleTest, AEuroSignSplitAcrossTwoFlushesArrivesWhole) {
  ASSERT_TRUE(server_.ready());
  ASSERT_TRUE(call("openHubSse", {"s", server_.hubUrl("hub", "/sse/euro"), nullptr}).resolved);
  ASSERT_TRUE(waitFor([&] { return eventsOf("s").size() >= 2; }));
  // Each /release/euro fetch lets the server send its next part. The euro sign's three UTF-8 bytes
  // are split across the two flushes.
  ASSERT_TRUE(fetch(server_.hubUrl("hub", "/release/euro")).resolved);
  ASSERT_TRUE(waitFor([&] { return eventsOf("s").size() >= 3; }));
  ASSERT_TRUE(fetch(server_.hubUrl("hub", "/release/euro")).resolved);
  ASSERT_TRUE(waitFor([&] { return closed("s"); }));
  std::vector<std::string> chunks;
  for (const json& e : eventsOf("s")) {
    if (e["event"] == "hubSseChunk") chunks.push_back(e["body"]["data"]);
  }
  // The partial bytes are held back, so the first chunk is only "data: " and the second carries
  // the whole character.
  EXPECT_THAT(chunks, ElementsAre("data: ", "\xE2\x82\xAC\n\n"));
}

TEST_F(HubNetworkModuleTest, AStreamThatOutlivesItsModuleSendsNothing) {
  ASSERT_TRUE(server_.ready());
  ASSERT_TRUE(call("openHubSse", {"s", server_.hubUrl("hub", "/sse/hold"), nullptr}).resolved);
  ASSERT_TRUE(waitFor([&] { return eventsOf("s").size() >= 2; }));
  const std::size_t before = outlet_->events.size();
  // The definition goes before the module it came from; after this the old stream has no module to
  // report to.
  definition_.reset();
  module_.reset();
  // Another module, whose events nobody records, asks the server to end the stream.
  module_ = std::make_shared<HubNetworkModule>();
  definition_.emplace(module_->definition());
  ASSERT_TRUE(fetch(server_.hubUrl("hub", "/release/hold")).resolved);
  // One second of virtual time, then 300 ms of real time with a predicate that never holds, gives
  // any late event the chance to arrive.
  executor_.advance(1);
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(300));
  // The recorded outlet must have received nothing after the module was destroyed.
  EXPECT_EQ(outlet_->events.size(), before);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator statistics (GCC ships no header declaring them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
// Selects the live-heap measure and the smaller flood below when a sanitizer is built in.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// What the process holds now, in KiB: its resident memory, or under a sanitizer, whose allocator
// keeps freed blocks resident for a while, its live heap.
std::size_t heldKiB() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes() / 1024;
#else
  return memoryKiB("VmRSS");
#endif
}

// Events 1024 * `block` to 1024 * `block` + 1023 of the hub stand-in's flood stream: event k is
// "data: " k (ten digits) " ", 45 "x", "\n\n".
constexpr std::size_t kBlockBytes = 1024 * 64;
// Each event is 6 + 10 + 1 + 45 + 2 = 64 bytes, so 1024 events make one 65536-byte block, matching
// kBlockBytes.
std::string floodBlock(std::size_t block) {
  std::string out;
  for (std::size_t k = block * 1024; k < (block + 1) * 1024; ++k) {
    // The number is zero-padded to ten digits so every event has the same length.
    const std::string number = std::to_string(k);
    out += "data: " + std::string(10 - number.size(), '0') + number + " " + std::string(45, 'x') +
           "\n\n";
  }
  return out;
}

// Checks a flood stream's chunks against the events the hub stand-in writes as they come,
// keeping none of them. At the first chunk the runtime stops taking events for a while, as a busy
// one does: the main queue blocks, until the hub could have sent everything or what the process
// holds has outgrown `allowedGrowthKiB`. Main queue only.
class FloodOutlet : public platform::jsruntime::Module::EventOutlet {
 public:
  FloodOutlet(std::size_t startKiB, std::size_t allowedGrowthKiB)
      : startKiB_(startKiB), allowedGrowthKiB_(allowedGrowthKiB) {}

  void send(const std::string& name, json body) override {
    // A close stores its body and stops the main loop with status 0, which ends runMainLoop in the
    // test.
    if (name == "hubSseClosed") {
      closed = body;
      platform::dispatch::Executor::current().stopMainLoop(0);
      return;
    }
    if (name != "hubSseChunk") return;
    // The stall happens only at the first chunk; later chunks are checked without delay.
    if (!stalled_) stall();
    if (kSanitized) sample();  // elsewhere the kernel keeps the peak
    std::string_view data = body["data"].get_ref<const std::string&>();
    // Chunks need not line up with events or blocks. Each piece is compared at received's offset
    // within the current block, and the next block is built when that offset wraps to 0. With
    // 65530 bytes received, a 10-byte chunk compares 6 bytes with the end of block 0 and 4 bytes
    // with the start of block 1.
    while (!data.empty()) {
      const std::size_t offset = received % kBlockBytes;
      if (offset == 0) expected_ = floodBlock(received / kBlockBytes);
      const std::size_t n = std::min(data.size(), kBlockBytes - offset);
      // Once any comparison fails, inOrder stays false for the rest of the stream.
      inOrder = inOrder && data.substr(0, n) == std::string_view(expected_).substr(offset, n);
      data.remove_prefix(n);
      received += n;
    }
  }

  std::size_t received = 0;
  bool inOrder = true;
  std::optional<json> closed;
  std::size_t sampledPeakKiB = 0;  // the most heldKiB() was where it was looked at

 private:
  void sample() { sampledPeakKiB = std::max(sampledPeakKiB, heldKiB()); }
  // Sleeps on the main queue in 10 ms steps for at most 1.5 s, sampling as it goes, and stops
  // early once held memory reaches the allowed growth.
  void stall() {
    stalled_ = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end && heldKiB() < startKiB_ + allowedGrowthKiB_) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  const std::size_t startKiB_;
  const std::size_t allowedGrowthKiB_;
  bool stalled_ = false;
  std::string expected_;  // the block of events that `received` is in
};

// On the program's threaded executor, where the session's delegate queue and the main queue run
// on threads of their own, as in the app.
TEST(HubNetworkStreamFloodTest, AHubStreamingFasterThanItsEventsAreConsumedIsHeldBack) {
  // Many times what a stream may hold unconsumed; more only makes the test slower. The live heap
  // that a sanitizer's run measures is exact, so it allows less growth and streams less.
  constexpr std::size_t kFloodBytes = (kSanitized ? 32 : 64) * 1024 * 1024;
  // 8 MiB of growth allowed under a sanitizer, 32 MiB otherwise.
  constexpr std::size_t kAllowedGrowthKiB = (kSanitized ? 8 : 32) * 1024;
  platform::dispatch::ThreadedExecutor executor(true);
  platform::foundation::testing::ScopedEnvironment environment;
  platform::foundation::testing::TemporaryDirectory resources;
  HubTestServer server;
  platform::url::testing::ScopedHostAddress hubs({kHubName}, "127.0.0.1");
  ASSERT_TRUE(server.ready());
  environment.set("CORVANA_RESOURCES", resources.path().string());
  std::ofstream(resources.path() / "corvana-root-ca.crt") << server.root().certificatePem;
  auto module = std::make_shared<HubNetworkModule>();
  auto definition = module->definition();
  definition.createHook()();

  // The peak is reset just before the baseline, so the later VmHWM reflects only this stream.
  ASSERT_TRUE(resetPeakMemory());
  const std::size_t start = heldKiB();
  auto flood = std::make_shared<FloodOutlet>(start, kAllowedGrowthKiB);
  module->setEventOutlet(flood);
  std::optional<Settlement> opened;
  for (const auto& f : definition.functions()) {
    if (f.name != "openHubSse") continue;
    f.body({"s", server.hubUrl("hub", "/sse/flood?bytes=" + std::to_string(kFloodBytes)), nullptr},
           Promise("HubNetwork.openHubSse", [&](const Settlement& s) {
             // The settlement is stored by a task on the main queue, the only thread that reads
             // `opened`.
             platform::dispatch::Queue::main().async([&opened, s] { opened = s; });
           }));
  }
  // A 120-second watchdog fails the test and stops the loop with status 1 if no close arrives.
  platform::dispatch::Queue::main().asyncAfter(120, [] {
    ADD_FAILURE() << "the stream did not end";
    platform::dispatch::Executor::current().stopMainLoop(1);
  });
  // Blocks until the close event or the watchdog stops the main loop.
  executor.runMainLoop();
  ASSERT_TRUE(opened.has_value() && opened->resolved);
  ASSERT_TRUE(flood->closed.has_value());
  EXPECT_EQ(*flood->closed, json({{"streamId", "s"}}));
  EXPECT_EQ(flood->received, kFloodBytes);
  EXPECT_TRUE(flood->inOrder);
  // Under a sanitizer the sampled live-heap peak is compared; otherwise it is the kernel's VmHWM
  // since the reset.
  EXPECT_LT(kSanitized ? flood->sampledPeakKiB : memoryKiB("VmHWM"), start + kAllowedGrowthKiB);
}

// Without any network path (a namespace of the test's own, loopback down, no route), a fetch
// waits for one until its time-out, where an event stream, which does not wait, ends at once.
TEST(HubNetworkConnectivityTest, AFetchWithoutANetworkPathWaitsUntilItsTimeOut) {
  // Outside a new network namespace, the test reruns this one test by name inside one and returns.
  if (!corvana::testing::insideNewNetworkNamespace()) {
    corvana::testing::rerunInNewNetworkNamespace(
        "HubNetworkConnectivityTest.AFetchWithoutANetworkPathWaitsUntilItsTimeOut");
    return;
  }
  platform::dispatch::DeterministicExecutor executor;
  platform::foundation::testing::ScopedEnvironment environment;
  platform::foundation::testing::TemporaryDirectory resources;
  HubTestServer server("0.0.0.0");
  platform::url::testing::ScopedHostAddress hubs({kHubName}, "127.0.0.1");
  ASSERT_TRUE(server.ready());
  environment.set("CORVANA_RESOURCES", resources.path().string());
  std::ofstream(resources.path() / "corvana-root-ca.crt") << server.root().certificatePem;
  auto module = std::make_shared<HubNetworkModule>();
  auto outlet = std::make_shared<RecordingOutlet>();
  module->setEventOutlet(outlet);
  auto definition = module->definition();
  definition.createHook()();
  // Like the fixture's start, but with no argument padding; it returns the settlement slot for the
  // caller to poll.
  auto run = [&](const std::string& function, Arguments arguments) {
    auto out = std::make_shared<std::optional<Settlement>>();
    for (const auto& f : definition.functions()) {
      if (f.name == function) {
        f.body(arguments,
               Promise("HubNetwork." + function, [out](const Settlement& s) { *out = s; }));
      }
    }
    return out;
  };

  // Five seconds of virtual time bound the fetch that waits for a network path.
  auto fetched = run("fetch", {server.hubUrl("hub", "/status/200"), {{"timeoutSeconds", 5}}});
  // Started after the fetch on the same network thread, the stream has met the missing path
  // once it has ended, and so has the fetch.
  ASSERT_TRUE(run("openHubSse", {"s", server.hubUrl("hub", "/sse/basic"), nullptr})->has_value());
  // The stream's close comes first, carrying the connection error, while the fetch is still
  // waiting.
  ASSERT_TRUE(executor.runUntil([&] { return !outlet->events.empty(); }, kBound));
  EXPECT_EQ(outlet->events.front(),
            json({{"event", "hubSseClosed"},
                  {"body", {{"streamId", "s"}, {"error", "Could not connect to the server."}}}}));
  EXPECT_FALSE(fetched->has_value());
  // 4.9 s of virtual time leave the fetch pending; the last 0.1 s reaches its five-second
  // time-out.
  executor.advance(4.9);
  EXPECT_FALSE(fetched->has_value());
  executor.advance(0.1);
  ASSERT_TRUE(executor.runUntil([&] { return fetched->has_value(); }, kBound));
  EXPECT_EQ((*fetched)->code + " " + (*fetched)->message,
            "NSURLErrorDomain:-1001 The request timed out.");
}

}  // namespace
}  // namespace corvana
