// The URL session stand-in against a real HTTPS server on loopback (Node.js), with certificates
// made for each run. Time-outs run on the deterministic executor's virtual clock; network
// answers are awaited in real time with a bound.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/ScopedLibraryRefusal.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/security/Certificate.h"
#include "platform/security/Trust.h"
#include "platform/url/Errors.h"
#include "platform/url/Session.h"
#include "platform/url/URL.h"
#include "platform/url/testing/ScopedHostAddress.h"
#include "tests/support/HubTestServer.h"
#include "tests/support/NetworkNamespace.h"

namespace platform::url {
namespace {

using corvana::testing::HubTestServer;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::Pair;

// Real-time ceiling on each wait for network events; virtual-clock time-outs are driven separately
// with advance().
constexpr std::chrono::seconds kBound{20};
// The name the server's certificates are issued for; the fixture's ScopedHostAddress resolves it
// to loopback.
constexpr const char* kHubName = "hub-1.corvana-hub.local";

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. Returns the
// first certificate in the PEM.
security::Certificate certificate(const std::string& pem) {
  auto parsed = security::Certificate::createFromPem(pem);
  EXPECT_TRUE(parsed.has_value());
  return parsed->front();
}

// Copies each byte into one char, so bodies compare as text.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A URL that fails to parse is reported together with its text.
Request request(const std::string& url) {
  auto parsed = URL::create(url);
  EXPECT_TRUE(parsed.has_value()) << url;
  return Request(*parsed);
}

// A delegate that trusts only `anchor` for `peerName`, as the hub link does, and records what
// its tasks report.
class RecordingDelegate : public SessionDelegate {
 public:
  // Without an anchor, the delegate leaves each challenge to default handling. With one, it pins
  // trust to that anchor and to peerName.
  RecordingDelegate(std::optional<security::Certificate> anchor, std::string peerName)
      : anchor_(std::move(anchor)), peerName_(std::move(peerName)) {}

  void didReceiveChallenge(Session&, const AuthenticationChallenge& challenge,
                           const ChallengeCompletion& completion) override {
    // Challenges may be delivered away from the delegate queue, so what they record is kept under
    // mutex_, unlike the public event fields.
    std::lock_guard lock(mutex_);
    challengeHosts_.push_back(challenge.host);
    if (!anchor_) {
      completion(AuthChallengeDisposition::performDefaultHandling, std::nullopt);
      return;
    }
    // The handshake's trust object gets its policy and anchors replaced. Only a chain reaching
    // anchor_ that names peerName_ can then pass, whatever defaults the library holds.
    auto trust = challenge.serverTrust;
    trust->setSslServerPolicy(peerName_);
    trust->setAnchorCertificates({*anchor_});
    // A failed evaluation records the Trust code and cancels the challenge; the tests expect the
    // task to end as cancelled with no response.
    if (auto verdict = trust->evaluate(); !verdict) {
      trustFailures_.push_back(verdict.error().code());
      completion(AuthChallengeDisposition::cancelAuthenticationChallenge, std::nullopt);
      return;
    }
    // Counts the chain as built by evaluation, anchor included: 2 for a leaf directly under the
    // root, 3 through an intermediate.
    chainLength_ = trust->certificateChain().size();
    completion(AuthChallengeDisposition::useCredential, Credential{trust});
  }

  void didReceiveResponse(Session&, DataTask&, const HTTPURLResponse& response,
                          ResponseCompletion completion) override {
    events.push_back("response " + std::to_string(response.statusCode));
    // Answers with whatever answer holds, so a test can refuse the response by setting it to
    // cancel first.
    completion(answer);
  }
  void didReceiveData(Session&, DataTask&, std::span<const std::uint8_t> data) override {
    events.push_back("data");
    received.append(data.begin(), data.end());
  }
  void didCompleteWithError(Session&, DataTask&, const std::optional<Error>& error) override {
    // Records the error code when there is one, for example "complete -999" after a cancel, and a
    // bare "complete" on success.
    events.push_back(error ? "complete " + std::to_string(error->code()) : "complete");
    completed = true;
  }

  std::vector<std::string> challengeHosts() {
    std::lock_guard lock(mutex_);
    return challengeHosts_;
  }
  std::vector<std::int64_t> trustFailures() {
    std::lock_guard lock(mutex_);
    return trustFailures_;
  }
  std::size_t chainLength() {
    std::lock_guard lock(mutex_);
    return chainLength_;
  }

  // Delegate queue only (the test thread, with the deterministic executor).
  ResponseDisposition answer = ResponseDisposition::allow;
  std::vector<std::string> events;
  std::string received;
  bool completed = false;

 private:
  const std::optional<security::Certificate> anchor_;
  const std::string peerName_;
  std::mutex mutex_;
  std::vector<std::string> challengeHosts_;  // guarded by mutex_
  std::vector<std::int64_t> trustFailures_;  // guarded by mutex_
  std::size_t chainLength_ = 0;              // guarded by mutex_
};

// What a completion-handler task hands back; done turns true only inside the handler.
struct Fetched {
  bool done = false;
  std::string body;
  std::optional<HTTPURLResponse> response;
  std::optional<Error> error;
};

class SessionTest : public ::testing::Test {
 protected:
  // A delegate pinned to the test server's root for peerName, which defaults to the hub name.
  std::shared_ptr<RecordingDelegate> pinnedDelegate(std::string peerName = kHubName) {
    return std::make_shared<RecordingDelegate>(certificate(server_.root().certificatePem),
                                               std::move(peerName));
  }

  // Runs `request` as a completion-handler task of a new session with `delegate`.
  Fetched fetch(Request request, std::shared_ptr<SessionDelegate> delegate) {
    // A new session for each call, so fetches never share one.
    auto session = Session::create(SessionConfiguration::ephemeral(), std::move(delegate));
    Fetched fetched;
    // Captures fetched by reference; runUntil below keeps this frame waiting until the handler has
    // set done, within kBound.
    auto task = session->dataTask(std::move(request), [&](std::vector<std::uint8_t> data,
                                                          std::optional<HTTPURLResponse> response,
                                                          std::optional<Error> error) {
      fetched.done = true;
      fetched.body = text(data);
      fetched.response = std::move(response);
      fetched.error = std::move(error);
    });
    EXPECT_TRUE(task.has_value());
    if (!task) return fetched;
    task->resume();
    // Pumps the deterministic executor until the handler has run, bounded in real time by kBound;
    // running out of time fails the expectation.
    EXPECT_TRUE(executor_.runUntil([&] { return fetched.done; }, kBound));
    // Invalidating after completion lets the session release its delegate, as the streaming test
    // checks.
    session->finishTasksAndInvalidate();
    return fetched;
  }

  int closedByClient() {
    auto fetched = fetch(request(server_.hubUrl("hub", "/closed")), pinnedDelegate());
    // Reads the closedByClient value that the server's /closed route reports. Parsing without
    // exceptions makes a missing field or an unparsable body give -1.
    return json::parse(fetched.body, nullptr, false).value("closedByClient", -1);
  }

  platform::dispatch::DeterministicExecutor executor_;
  platform::foundation::testing::ScopedEnvironment environment_;
  HubTestServer server_;
  // Resolves kHubName to loopback for the fixture's lifetime, so hubUrl addresses reach the local
  // server under the name its certificates carry.
  testing::ScopedHostAddress hubs_{{kHubName}, "127.0.0.1"};
};

TEST_F(SessionTest, FetchesStatusHeadersAndBodyWithTrustDecidedInTheHandshake) {
  ASSERT_TRUE(server_.ready());
  auto delegate = pinnedDelegate();
  // The 404 still completes without error: an HTTP status is not a transport failure.
  Fetched fetched = fetch(request(server_.hubUrl("hub", "/status/404")), delegate);
  ASSERT_FALSE(fetched.error.has_value()) << fetched.error->localizedDescription();
  ASSERT_TRUE(fetched.response.has_value());
  EXPECT_EQ(fetched.response->statusCode, 404);
  EXPECT_EQ(fetched.body, "status 404");
  EXPECT_THAT(fetched.response->allHeaderFields,
              ::testing::Contains(Pair("X-Corvana-Test", "yes")));
  // Two fields of the same name arrive as one, joined with a comma and a space.
  EXPECT_THAT(fetched.response->allHeaderFields, ::testing::Contains(Pair("X-Twice", "one, two")));
  // A single challenge for the host name shows that trust was decided once, during the handshake.
  EXPECT_THAT(delegate->challengeHosts(), ElementsAre(kHubName));
  EXPECT_EQ(delegate->chainLength(), 2u);  // leaf and the anchor it reached
}

TEST_F(SessionTest, RefusedServersFailBeforeAnyResponseEvenWithOpenSslDefaultsPointingAtThem) {
  ASSERT_TRUE(server_.ready());
  // Were OpenSSL's default locations read, the other root would be trusted from here.
  const auto otherRoot = server_.directory() / "other-root.pem";
  std::ofstream(otherRoot) << server_.otherRoot().certificatePem;
  environment_.set("SSL_CERT_FILE", otherRoot.string());
  environment_.set("SSL_CERT_DIR", server_.directory().string());

  struct Case {
    const char* server;
    std::int64_t trustFailure;
  };
  // Maps each server to the Trust code the delegate's evaluation must record for it.
  const Case cases[] = {{"otherRoot", security::Trust::errSecNotTrusted},
                        {"otherName", security::Trust::errSecHostNameMismatch},
                        {"commonNameOnly", security::Trust::errSecHostNameMismatch},
                        {"expired", security::Trust::errSecCertificateExpired}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    auto delegate = pinnedDelegate();
    Fetched fetched = fetch(request(server_.addressUrl(c.server, "/status/200")), delegate);
    ASSERT_TRUE(fetched.error.has_value());
    EXPECT_EQ(fetched.error->domain(), kURLErrorDomain);
    // The delegate cancels the challenge, so the task ends with the cancelled code and no
    // response, not with a TLS failure.
    EXPECT_EQ(fetched.error->code(), kURLErrorCancelled);
    EXPECT_EQ(fetched.error->localizedDescription(), "cancelled");
    EXPECT_FALSE(fetched.response.has_value());
    EXPECT_THAT(delegate->trustFailures(), ElementsAre(c.trustFailure));
  }
}

TEST_F(SessionTest, AcceptsAChainThroughAnIntermediateTheServerSends) {
  ASSERT_TRUE(server_.ready());
  auto delegate = pinnedDelegate();
  Fetched fetched = fetch(request(server_.addressUrl("intermediate", "/status/200")), delegate);
  ASSERT_FALSE(fetched.error.has_value()) << fetched.error->localizedDescription();
  EXPECT_EQ(fetched.response->statusCode, 200);
  // Three: the leaf, the intermediate the server sent, and the anchored root.
  EXPECT_EQ(delegate->chainLength(), 3u);
}

TEST_F(SessionTest, WithoutAnAnswerOfItsOwnTheDelegateTrustsNoServer) {
  ASSERT_TRUE(server_.ready());
  Fetched fetched = fetch(request(server_.hubUrl("hub", "/status/200")),
                          std::make_shared<RecordingDelegate>(std::nullopt, kHubName));
  ASSERT_TRUE(fetched.error.has_value());
  EXPECT_EQ(fetched.error->code(), kURLErrorSecureConnectionFailed);
  EXPECT_FALSE(fetched.response.has_value());
}

TEST_F(SessionTest, SendsTheMethodHeadersAndBodyAsGivenAndNothingElse) {
  ASSERT_TRUE(server_.ready());
  Request post = request(server_.hubUrl("hub", "/echo"));
  post.httpMethod = "PUT";
  post.setValue("Bearer abc", "Authorization");
  // setValue replaces a field whose name matches regardless of letter case, so the echo sees only
  // xyz.
  post.setValue("Bearer xyz", "authorization");  // replaces, whatever the case
  post.httpBody = std::vector<std::uint8_t>{'{', '}'};
  Fetched fetched = fetch(std::move(post), pinnedDelegate());
  ASSERT_FALSE(fetched.error.has_value()) << fetched.error->localizedDescription();
  json echo = json::parse(fetched.body);
  EXPECT_EQ(echo["method"], "PUT");
  EXPECT_EQ(echo["body"], "{}");
  EXPECT_EQ(echo["headers"]["authorization"], "Bearer xyz");
  // No Content-Type or Expect field is added, even though a body is sent.
  EXPECT_FALSE(echo["headers"].contains("content-type"));
  EXPECT_FALSE(echo["headers"].contains("expect"));
}

TEST_F(SessionTest, RefusesRequestsThatWouldChangeTheirFramingBeforeSendingAnything) {
  struct Case {
    const char* name;
    std::string method, field, value;
  };
  // Each value or method would break the request line or the header framing. dataTask refuses each
  // one itself, before any resume, so the port in the URL does not matter.
  const Case cases[] = {
      {"CR LF in a value", "GET", "X-Token", "a\r\nX-Injected: 1"},
      {"LF in a value", "GET", "X-Token", "a\nb"},
      {"NUL in a value", "GET", "X-Token", std::string("a\0b", 3)},
      {"colon in a name", "GET", "X-Token:", "a"},
      {"space in a name", "GET", "X Token", "a"},
      {"empty name", "GET", "", "a"},
      {"space in the method", "GET /x HTTP/1.1\r\nX:", "X-Token", "a"},
      {"empty method", "", "X-Token", "a"},
  };
  // No server_.ready() check, because none of these requests is started.
  auto session = Session::create(SessionConfiguration::ephemeral(), pinnedDelegate());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request bad = request("https://127.0.0.1:1/echo");
    bad.httpMethod = c.method;
    bad.setValue(c.value, c.field);
    auto task = session->dataTask(std::move(bad));
    ASSERT_FALSE(task.has_value());
    EXPECT_EQ(task.error().domain(), kRequestErrorDomain);
    EXPECT_EQ(task.error().code(), kInvalidRequestField);
  }
  // A method other than GET, an empty value, and a value with an inner space and tab are all
  // accepted.
  Request good = request("https://127.0.0.1:1/echo");
  good.httpMethod = "PATCH";
  good.setValue("", "X-Empty");
  good.setValue("a b\tc", "X-Token");
  EXPECT_TRUE(session->dataTask(std::move(good)).has_value());
  session->invalidateAndCancel();
  executor_.runUntilIdle();  // the unstarted task's cancellation, which lets the session go
  // Once the session is invalidated and its tasks have ended, it no longer holds its delegate.
  EXPECT_EQ(session->delegate(), nullptr);
}

TEST_F(SessionTest, SpeaksOnlyHttpsAndFollowsRedirectsOnlyToHttps) {
  ASSERT_TRUE(server_.ready());
  auto session = Session::create(SessionConfiguration::ephemeral(), pinnedDelegate());
  // A plain-HTTP URL is refused by dataTask itself as unsupported.
  auto plain = session->dataTask(request(server_.addressUrl("plain", "/status/200")));
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().code(), kURLErrorUnsupportedURL);

  auto delegate = pinnedDelegate();
  // The redirect target travels in the to query parameter; following it raises a second challenge
  // for the same host.
  Fetched followed =
      fetch(request(server_.hubUrl("hub", "/redirect?to=" + server_.hubUrl("hub", "/status/201"))),
            delegate);
  ASSERT_FALSE(followed.error.has_value()) << followed.error->localizedDescription();
  EXPECT_EQ(followed.response->statusCode, 201);
  EXPECT_THAT(delegate->challengeHosts(), ElementsAre(kHubName, kHubName));

  // A redirect from HTTPS to an http URL is refused as unsupported and delivers no body.
  Fetched downgraded = fetch(
      request(server_.hubUrl("hub", "/redirect?to=" + server_.addressUrl("plain", "/status/200"))),
      pinnedDelegate());
  ASSERT_TRUE(downgraded.error.has_value());
  EXPECT_EQ(downgraded.error->code(), kURLErrorUnsupportedURL);
  EXPECT_EQ(downgraded.body, "");
}

// As web clients do: 301 and 302 turn only a POST into a GET, 303 turns every method but GET and
// HEAD into one, and 307 and 308 change nothing. A request that becomes a GET loses its body and
// the fields that describe it; one that keeps its method keeps both.
TEST_F(SessionTest, ARedirectChangesTheMethodAndDropsTheBodyOnlyAsWebClientsDo) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    const char* method;
    bool withBody;
    int code;
    const char* sent;
    bool bodyKept;
  };
  // The rows with DELETE and no body show that a kept method without a body sends no length or
  // type field either.
  const Case cases[] = {
      {"POST", true, 301, "GET", false},       {"POST", true, 302, "GET", false},
      {"POST", true, 303, "GET", false},       {"POST", true, 307, "POST", true},
      {"POST", true, 308, "POST", true},       {"PUT", true, 301, "PUT", true},
      {"PUT", true, 302, "PUT", true},         {"PUT", true, 303, "GET", false},
      {"PUT", true, 307, "PUT", true},         {"PUT", true, 308, "PUT", true},
      {"PATCH", true, 301, "PATCH", true},     {"PATCH", true, 302, "PATCH", true},
      {"PATCH", true, 303, "GET", false},      {"PATCH", true, 307, "PATCH", true},
      {"PATCH", true, 308, "PATCH", true},     {"DELETE", true, 301, "DELETE", true},
      {"DELETE", true, 302, "DELETE", true},   {"DELETE", true, 303, "GET", false},
      {"DELETE", true, 307, "DELETE", true},   {"DELETE", true, 308, "DELETE", true},
      {"DELETE", false, 302, "DELETE", false}, {"DELETE", false, 303, "GET", false},
      {"GET", false, 303, "GET", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.withBody ? " with a body, " : ", ") +
                 std::to_string(c.code));
    // The echo route is the redirect's target, so what it echoes is what the second hop carried.
    Request redirected =
        request(server_.hubUrl("hub", "/redirect?code=" + std::to_string(c.code) +
                                          "&to=" + server_.hubUrl("hub", "/echo")));
    redirected.httpMethod = c.method;
    if (c.withBody) {
      redirected.httpBody = std::vector<std::uint8_t>{'{', '"', 'a', '"', ':', '1', '}'};
      // The test sets Content-Type itself, so when it is absent after a GET, the session dropped
      // it.
      redirected.setValue("application/json", "Content-Type");
    }
    Fetched fetched = fetch(std::move(redirected), pinnedDelegate());
    ASSERT_FALSE(fetched.error.has_value()) << fetched.error->localizedDescription();
    EXPECT_EQ(fetched.response->statusCode, 200);
    json echo = json::parse(fetched.body, nullptr, false);
    ASSERT_TRUE(echo.is_object()) << fetched.body;
    EXPECT_EQ(echo["method"], c.sent);
    EXPECT_EQ(echo["body"], c.bodyKept ? "{\"a\":1}" : "");
    // With the body kept, Content-Length is its 7 bytes, {"a":1}.
    EXPECT_EQ(echo["headers"].value("content-length", "none"), c.bodyKept ? "7" : "none");
    EXPECT_EQ(echo["headers"].value("content-type", "none"),
              c.bodyKept ? "application/json" : "none");
    // Neither hop falls back to chunked encoding.
    EXPECT_FALSE(echo["headers"].contains("transfer-encoding"));
  }
}

// The caller's credentials go only to the scheme, host and port they were given for, however
// many hops away.
TEST_F(SessionTest, ARedirectCarriesCredentialsOnlyToTheOriginTheyWereGivenFor) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    const char* name;
    std::string to;
    bool kept;
  };
  const std::string echo = server_.hubUrl("hub", "/echo");
  // "another port" uses the intermediate server under the same name. In "away and back", %26 keeps
  // the inner &to= inside the outer to parameter, so the address-based hop redirects with 307 back
  // to the hub origin, where the credentials reappear.
  const Case cases[] = {
      {"same origin", echo, true},
      {"same origin, relative", "/echo", true},
      {"another host", server_.addressUrl("hub", "/echo"), false},
      {"another port", server_.hubUrl("intermediate", "/echo"), false},
      {"away and back", server_.addressUrl("hub", "/redirect?code=307%26to=" + echo), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request redirected = request(server_.hubUrl("hub", "/redirect?code=307&to=" + c.to));
    redirected.httpMethod = "PUT";
    redirected.httpBody = std::vector<std::uint8_t>{'x'};
    // Authorization and Cookie are the credentials; X-Other is an ordinary field that must survive
    // every hop.
    redirected.setValue("Bearer t", "Authorization");
    redirected.setValue("session=s", "Cookie");
    redirected.setValue("kept", "X-Other");
    Fetched fetched = fetch(std::move(redirected), pinnedDelegate());
    ASSERT_FALSE(fetched.error.has_value()) << fetched.error->localizedDescription();
    json echoed = json::parse(fetched.body, nullptr, false);
    ASSERT_TRUE(echoed.is_object()) << fetched.body;
    // 307 keeps the PUT and its body in every case.
    EXPECT_EQ(echoed["body"], "x");
    EXPECT_EQ(echoed["headers"].value("authorization", "none"), c.kept ? "Bearer t" : "none");
    EXPECT_EQ(echoed["headers"].value("cookie", "none"), c.kept ? "session=s" : "none");
    EXPECT_EQ(echoed["headers"]["x-other"], "kept");
  }
}

TEST_F(SessionTest, FollowsSixteenRedirectsInARowAndNotSeventeen) {
  ASSERT_TRUE(server_.ready());
  // /hops redirects until left reaches 0, so 16 hops end at left=0 with the body "arrived".
  Fetched sixteen = fetch(request(server_.hubUrl("hub", "/hops?left=16")), pinnedDelegate());
  ASSERT_FALSE(sixteen.error.has_value()) << sixteen.error->localizedDescription();
  EXPECT_EQ(sixteen.response->statusCode, 200);
  EXPECT_EQ(sixteen.response->url, server_.hubUrl("hub", "/hops?left=0"));
  EXPECT_EQ(sixteen.body, "arrived");

  // One hop more ends the task with an error and delivers no response or body.
  Fetched seventeen = fetch(request(server_.hubUrl("hub", "/hops?left=17")), pinnedDelegate());
  ASSERT_TRUE(seventeen.error.has_value());
  EXPECT_EQ(seventeen.error->domain(), kURLErrorDomain);
  EXPECT_EQ(seventeen.error->code(), -1007);
  EXPECT_FALSE(seventeen.response.has_value());
  EXPECT_EQ(seventeen.body, "");
}

TEST_F(SessionTest, AGatheredBodyStopsAtThreeMebibytesWithOrWithoutALength) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    const char* name;
    std::string query;
    std::optional<std::int64_t> error;
  };
  // 3145728 is 3 × 1024 × 1024. Each side of the limit is tried with and without Content-Length,
  // so one byte over fails whether it was announced or found only while reading.
  const Case cases[] = {
      {"at the limit with a length", "bytes=3145728", std::nullopt},
      {"at the limit without a length", "bytes=3145728&length=no", std::nullopt},
      {"one byte more, announced", "bytes=3145729", kURLErrorDataLengthExceedsMaximum},
      {"one byte more, unannounced", "bytes=3145729&length=no", kURLErrorDataLengthExceedsMaximum},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fetched fetched = fetch(request(server_.hubUrl("hub", "/big?" + c.query)), pinnedDelegate());
    if (!c.error) {
      ASSERT_FALSE(fetched.error.has_value()) << fetched.error->localizedDescription();
      EXPECT_EQ(fetched.body.size(), 3145728u);
      continue;
    }
    ASSERT_TRUE(fetched.error.has_value());
    // The named constant is also checked against its literal domain, code and text.
    EXPECT_EQ(fetched.error->domain(), "NSURLErrorDomain");
    EXPECT_EQ(fetched.error->code(), -1103);
    EXPECT_EQ(fetched.error->localizedDescription(), "resource exceeds maximum size");
    EXPECT_FALSE(fetched.response.has_value());
  }
}

TEST_F(SessionTest, AResponseHeadStopsAt256KibibytesEachInterimAndRedirectCountedApart) {
  ASSERT_TRUE(server_.ready());
  // Captures log entries, so each case can check what the URL subsystem logged.
  platform::log::testing::CaptureSink log;
  const std::string redirectedTo = server_.hubUrl("hub", "/head?bytes=200000");
  constexpr const char* kPassed = "200 head";
  // Written the same way outcome is built below: domain, code, description and whether a response
  // came.
  constexpr const char* kRefused = "NSURLErrorDomain -1011 bad server response, no response";
  // Its size, and nothing of what the fields hold.
  const std::vector<std::string> refusal = {
      "Refused a response head of more than 262144 bytes (262145 read): a bad server response"};
  struct Case {
    const char* name;
    std::string query;
    std::string outcome;
  };
  // Sizes of the status line and fields with their line ends. A head and those before it stay
  // under 300 KiB together, which the system's libcurl bounds on its own.
  const Case cases[] = {
      {"one byte under", "bytes=262143", kPassed},
      {"at the limit", "bytes=262144", kPassed},
      {"one byte over", "bytes=262145", kRefused},
      {"an interim head and the final one, each under", "bytes=200000&interim=100000", kPassed},
      {"an interim head one byte over", "bytes=1000&interim=262145", kRefused},
      {"one byte over with a status line among the fields", "bytes=262145&restatus=200000",
       kRefused},
      {"a redirect and the final head, each under", "bytes=100000&to=" + redirectedTo, kPassed},
  };
  // 262144 bytes is 256 × 1024. The cases give an interim head and a redirect head the full limit
  // each, and a status line among the fields does not reset the count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Entries are read only from this index on, so each case sees just its own lines.
    const std::size_t loggedBefore = log.entries().size();
    Fetched fetched = fetch(request(server_.hubUrl("hub", "/head?" + c.query)), pinnedDelegate());
    std::string outcome;
    if (fetched.error) {
      outcome = fetched.error->domain() + " " + std::to_string(fetched.error->code()) + " " +
                fetched.error->localizedDescription() +
                (fetched.response ? ", a response" : ", no response");
    } else {
      outcome = std::to_string(fetched.response->statusCode) + " " + fetched.body;
    }
    EXPECT_EQ(outcome, c.outcome);
    std::vector<std::string> logged;
    const auto entries = log.entries();
    for (std::size_t i = loggedBefore; i < entries.size(); ++i) {
      // Entries from other subsystems are ignored.
      if (entries[i].subsystem == "com.corvana.url") logged.push_back(entries[i].message);
    }
    // Refused cases log exactly the one line above; passing cases log nothing.
    EXPECT_EQ(logged, c.outcome == kRefused ? refusal : std::vector<std::string>());
  }
}

TEST_F(SessionTest, ManyFieldsKeepTheirOrderAndARepeatedNameJoinsUnderItsFirstSpelling) {
  ASSERT_TRUE(server_.ready());
  Fetched fetched = fetch(request(server_.hubUrl("hub", "/fields?count=16000")), pinnedDelegate());
  ASSERT_FALSE(fetched.error.has_value()) << fetched.error->localizedDescription();
  EXPECT_EQ(fetched.body, "fields");

  // What the server sends, as its route describes it.
  std::vector<std::pair<std::string, std::string>> expected = {{"Content-Length", "6"},
                                                               {"Connection", "close"}};
  // Index of the X-Same entry, set when the first repeated field, k = 3, is met.
  std::size_t same = 0;
  for (int k = 0; k < 16000; ++k) {
    const std::string value = std::to_string(k);
    // Fields k = 3, 7, 11, and so on are X-Same; the rest are X-F<k> carrying k.
    if (k % 4 != 3) {
      expected.emplace_back("X-F" + value, value);
    } else if (same == 0) {
      same = expected.size();
      expected.emplace_back("X-Same", value);
    } else {
      // Later X-Same values join the first entry with a comma and a space, so k = 3 and then 7
      // give "3, 7", and the entry keeps its position.
      expected[same].second += ", " + value;
    }
  }
  const auto& got = fetched.response->allHeaderFields;
  ASSERT_EQ(got.size(), expected.size());
  // The first position where name or value differs; got.end() means all match.
  const auto [differs, _] = std::ranges::mismatch(got, expected);
  EXPECT_TRUE(differs == got.end()) << "field " << (differs - got.begin()) << " is "
                                    << differs->first << ": " << differs->second.substr(0, 80);
}

// A head's fields are gathered at a cost that follows its bytes, not the square of its field
// count: a head of fields that all differ costs about what the same bytes in fields of one name
// cost (up to 4 times, under a sanitizer). Looking each name up among those before it made the
// first 25 to 50 times the second at this size.
TEST_F(SessionTest, GatheringManyFieldsThatAllDifferCostsNoMoreThanAsManyAlike) {
  ASSERT_TRUE(server_.ready());
  // Best of three runs in real time, so one run slowed by scheduling does not decide the result;
  // an error stops the runs early.
  const auto quickest = [&](const std::string& query) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < 3; ++run) {
      const auto started = std::chrono::steady_clock::now();
      Fetched fetched = fetch(request(server_.hubUrl("hub", "/names?" + query)), pinnedDelegate());
      const auto took = std::chrono::steady_clock::now() - started;
      EXPECT_FALSE(fetched.error.has_value()) << fetched.error->localizedDescription();
      if (fetched.error) break;
      EXPECT_EQ(fetched.body, "names");
      best = std::min(best, took);
    }
    return std::chrono::duration<double>(best).count();
  };
  // 28,000 lines of 9 bytes: as many fields as fit under the limit on a head.
  const double alike = quickest("count=28000&same=yes");
  const double apart = quickest("count=28000");
  // 12 sits between the factor of up to 4 seen under a sanitizer and the factor of 25 to 50 given
  // by looking names up among earlier fields.
  EXPECT_LT(apart, 12 * alike) << "fields apart " << apart << " s, alike " << alike << " s";
}

// libcurl is loaded on first use; where it cannot be, nothing parses as a URL and a task fails
// without reaching the server. Allowed again, it loads and works.
TEST_F(SessionTest, WithoutLibcurlNoTextParsesAndATaskFailsBeforeTheServer) {
  ASSERT_TRUE(server_.ready());
  const std::string address = server_.hubUrl("hub", "/status/200");
  // A Request parsed while libcurl can load, to be sent while it is refused.
  const Request parsedBefore = request(address);
  auto refusedDelegate = pinnedDelegate();
  {
    // Refuses loading libcurl.so.4 for this scope only.
    platform::foundation::testing::ScopedLibraryRefusal noCurl("libcurl.so.4");
    EXPECT_FALSE(URL::create(address).has_value());
    Fetched refused = fetch(parsedBefore, refusedDelegate);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->code(), kURLErrorUnknown);
    EXPECT_FALSE(refused.response.has_value());
    // No challenge was raised, so the task failed before any connection.
    EXPECT_TRUE(refusedDelegate->challengeHosts().empty());
  }
  // Outside the scope, a fresh parse and fetch work again.
  Fetched fetched = fetch(request(address), pinnedDelegate());
  ASSERT_FALSE(fetched.error.has_value()) << fetched.error->localizedDescription();
  EXPECT_EQ(fetched.response->statusCode, 200);
}

TEST_F(SessionTest, StreamsChunksInOrderBetweenTheResponseAndTheCompletion) {
  ASSERT_TRUE(server_.ready());
  auto delegate = pinnedDelegate();
  auto session = Session::create(SessionConfiguration::ephemeral(), delegate);
  // Without a completion handler, every event goes to the delegate.
  auto task = session->dataTask(request(server_.hubUrl("hub", "/sse/basic")));
  ASSERT_TRUE(task.has_value());
  task->resume();
  ASSERT_TRUE(executor_.runUntil([&] { return delegate->completed; }, kBound));
  // The three events, concatenated in the order they arrived.
  EXPECT_EQ(delegate->received, "data: one\n\ndata: two\n\ndata: three\n\n");
  // The first event is the response and the last the completion. Data may come in any number of
  // chunks, so only a minimum count is checked.
  ASSERT_GE(delegate->events.size(), 3u);
  EXPECT_EQ(delegate->events.front(), "response 200");
  EXPECT_EQ(delegate->events.back(), "complete");
  session->finishTasksAndInvalidate();
  EXPECT_EQ(session->delegate(), nullptr);
}

TEST_F(SessionTest, CancellingEndsTheTransferAndTheConnection) {
  ASSERT_TRUE(server_.ready());
  auto delegate = pinnedDelegate();
  auto session = Session::create(SessionConfiguration::ephemeral(), delegate);
  auto task = session->dataTask(request(server_.hubUrl("hub", "/sse/hold")));
  ASSERT_TRUE(task.has_value());
  task->resume();
  // Waits for the first data, so the transfer is under way when it is cancelled.
  ASSERT_TRUE(executor_.runUntil([&] { return !delegate->received.empty(); }, kBound));
  session->invalidateAndCancel();
  ASSERT_TRUE(executor_.runUntil([&] { return delegate->completed; }, kBound));
  // -999 is the code a cancelled task completes with throughout these tests.
  EXPECT_EQ(delegate->events.back(), "complete -999");
  EXPECT_EQ(session->delegate(), nullptr);
  bool closed = false;
  // The server may learn of the close only later, so up to 50 fetches ask whether it saw the
  // client close.
  for (int i = 0; i < 50 && !closed; ++i) closed = closedByClient() == 1;
  EXPECT_TRUE(closed);
}

TEST_F(SessionTest, ARefusedResponseDeliversNoDataAndEndsCancelled) {
  ASSERT_TRUE(server_.ready());
  auto delegate = pinnedDelegate();
  // Refusing the response means the data that follows is never delivered.
  delegate->answer = ResponseDisposition::cancel;
  auto session = Session::create(SessionConfiguration::ephemeral(), delegate);
  auto task = session->dataTask(request(server_.hubUrl("hub", "/sse/basic")));
  ASSERT_TRUE(task.has_value());
  task->resume();
  ASSERT_TRUE(executor_.runUntil([&] { return delegate->completed; }, kBound));
  EXPECT_THAT(delegate->events, ElementsAre("response 200", "complete -999"));
  session->finishTasksAndInvalidate();
}

TEST_F(SessionTest, SilenceLongerThanTheRequestTimeOutEndsTheTask) {
  ASSERT_TRUE(server_.ready());
  auto delegate = pinnedDelegate();
  SessionConfiguration configuration = SessionConfiguration::ephemeral();
  // The request time-out of 120 s bounds silence. The resource time-out is a day, so it cannot end
  // the task first.
  configuration.timeoutIntervalForRequest = 120;
  configuration.timeoutIntervalForResource = 86400;
  auto session = Session::create(configuration, delegate);
  auto task = session->dataTask(request(server_.hubUrl("hub", "/sse/hold")));
  ASSERT_TRUE(task.has_value());
  task->resume();
  ASSERT_TRUE(executor_.runUntil([&] { return !delegate->received.empty(); }, kBound));
  // 119.9 s of virtual silence leaves the task running; 0.1 s more reaches 120 s and ends it with
  // -1001.
  executor_.advance(119.9);
  EXPECT_FALSE(delegate->completed);
  executor_.advance(0.1);
  ASSERT_TRUE(executor_.runUntil([&] { return delegate->completed; }, kBound));
  EXPECT_EQ(delegate->events.back(), "complete -1001");
  session->finishTasksAndInvalidate();
}

// A delegate that, while `holding`, keeps every chunk unconsumed, as one that hands its chunks to
// a queue which has stalled.
class HoldingDelegate : public RecordingDelegate {
 public:
  using RecordingDelegate::RecordingDelegate;
  void didReceiveData(Session& session, DataTask& task,
                      std::span<const std::uint8_t> data) override {
    RecordingDelegate::didReceiveData(session, task, data);
    // deferConsumption returns a token. While tokens are kept, the chunk counts as unconsumed;
    // clearing them at the end lets reading go on.
    if (holding) held.push_back(task.deferConsumption());
  }
  bool holding = true;
  // Tokens of the held chunks; clearing this consumes them.
  std::vector<std::shared_ptr<const void>> held;
};

// What the stand-in hub's /sse/flood sends first, `bytes` (a multiple of 64) of it.
std::string floodEvents(std::size_t bytes) {
  // Each event is 64 bytes: "data: " (6), a 10-digit zero-padded number, a space, 45 x's and two
  // newlines, 6 + 10 + 1 + 45 + 2 = 64. For k = 7 it is "data: 0000000007 xxx…\n\n".
  std::string out;
  for (std::size_t k = 0; k < bytes / 64; ++k) {
    const std::string number = std::to_string(k);
    out += "data: " + std::string(10 - number.size(), '0') + number + " " + std::string(45, 'x') +
           "\n\n";
  }
  return out;
}

TEST_F(SessionTest, UnconsumedDataPausesReadingWithoutCountingAsSilenceUntilItIsConsumed) {
  ASSERT_TRUE(server_.ready());
  // 8 MiB is 131072 events of 64 bytes.
  constexpr std::size_t kFloodBytes = 8 * 1024 * 1024;
  auto delegate =
      std::make_shared<HoldingDelegate>(certificate(server_.root().certificatePem), kHubName);
  SessionConfiguration configuration = SessionConfiguration::ephemeral();
  configuration.timeoutIntervalForRequest = 120;
  auto session = Session::create(configuration, delegate);
  auto task = session->dataTask(
      request(server_.hubUrl("hub", "/sse/flood?bytes=" + std::to_string(kFloodBytes))));
  ASSERT_TRUE(task.has_value());
  task->resume();
  // Waits until more than half the unconsumed limit has arrived, so the pause is close.
  ASSERT_TRUE(executor_.runUntil(
      [&] { return delegate->received.size() > kMaximumUnconsumedBodyBytes / 2; }, kBound));
  // Long enough for the whole flood to come over loopback, were reading not paused.
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(500));
  // The bytes received stay within the limit, so reading has stopped.
  EXPECT_LE(delegate->received.size(), kMaximumUnconsumedBodyBytes);
  // Far past the longest silence allowed: the task waits on its delegate, not on the server.
  executor_.advance(300);
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_FALSE(delegate->completed);

  // Releasing the tokens lets the rest arrive. The whole stream must match floodEvents byte for
  // byte, so the pause lost and reordered nothing.
  delegate->holding = false;
  delegate->held.clear();
  ASSERT_TRUE(executor_.runUntil([&] { return delegate->completed; }, kBound));
  EXPECT_EQ(delegate->events.back(), "complete");
  EXPECT_TRUE(delegate->received == floodEvents(kFloodBytes));
  session->finishTasksAndInvalidate();
}

TEST_F(SessionTest, ATaskPausedOnItsDelegateStillEndsOnCancelAndOnItsResourceTimeOut) {
  ASSERT_TRUE(server_.ready());
  // Runs the same paused setup twice, ended once by cancel and once by the 600 s resource
  // time-out.
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancel" : "resource time-out");
    auto delegate =
        std::make_shared<HoldingDelegate>(certificate(server_.root().certificatePem), kHubName);
    SessionConfiguration configuration = SessionConfiguration::ephemeral();
    configuration.timeoutIntervalForResource = 600;
    auto session = Session::create(configuration, delegate);
    // 64 MiB, 67108864 bytes, so the transfer is still paused mid-stream when it is ended.
    auto task = session->dataTask(request(server_.hubUrl("hub", "/sse/flood?bytes=67108864")));
    ASSERT_TRUE(task.has_value());
    task->resume();
    ASSERT_TRUE(executor_.runUntil(
        [&] { return delegate->received.size() > kMaximumUnconsumedBodyBytes / 2; }, kBound));
    executor_.runUntil([] { return false; }, std::chrono::milliseconds(200));
    if (cancel) {
      task->cancel();
    } else {
      // Advancing exactly the resource time-out ends the task even while it is paused.
      executor_.advance(600);
    }
    ASSERT_TRUE(executor_.runUntil([&] { return delegate->completed; }, kBound));
    EXPECT_EQ(delegate->events.back(), cancel ? "complete -999" : "complete -1001");
    session->finishTasksAndInvalidate();
  }
}

TEST_F(SessionTest, AResponseThatDoesNotComeWithinTheRequestsTimeOutEndsTheTask) {
  ASSERT_TRUE(server_.ready());
  auto session = Session::create(SessionConfiguration::ephemeral(), pinnedDelegate());
  Request slow = request(server_.hubUrl("hub", "/slow?ms=60000"));
  // The request's own 2.5 s time-out applies; /slow?ms=60000 is not expected to answer within it.
  slow.timeoutInterval = 2.5;
  std::optional<Error> error;
  auto task = session->dataTask(std::move(slow),
                                [&](auto, auto, std::optional<Error> e) { error = std::move(e); });
  ASSERT_TRUE(task.has_value());
  task->resume();
  // Starts the task before the virtual clock moves.
  executor_.runUntilIdle();
  // 2.4 s leaves the task running; 0.1 s more reaches 2.5 s.
  executor_.advance(2.4);
  EXPECT_FALSE(error.has_value());
  executor_.advance(0.1);
  ASSERT_TRUE(executor_.runUntil([&] { return error.has_value(); }, kBound));
  EXPECT_EQ(error->code(), kURLErrorTimedOut);
  EXPECT_EQ(error->localizedDescription(), "The request timed out.");
  session->finishTasksAndInvalidate();
}

// --- Waiting for connectivity, in a network namespace without any route ---

// Starts a GET of `url` in a new session with `configuration`; what it ends with comes into the
// returned record.
std::shared_ptr<Fetched> startFetch(const std::string& url, SessionConfiguration configuration,
                                    std::shared_ptr<SessionDelegate> delegate) {
  // Shared, so the record outlives this function. The handler holds the session and invalidates it
  // itself, which keeps the session alive until its task ends.
  auto fetched = std::make_shared<Fetched>();
  auto session = Session::create(configuration, std::move(delegate));
  Request get = request(url);
  // The request time-out follows the configuration's, so request and resource time-outs fall at
  // the same moment.
  get.timeoutInterval = configuration.timeoutIntervalForRequest;
  auto task = session->dataTask(
      std::move(get), [fetched, session](std::vector<std::uint8_t> data,
                                         std::optional<HTTPURLResponse> r, std::optional<Error> e) {
        fetched->done = true;
        fetched->body = text(data);
        fetched->response = std::move(r);
        fetched->error = std::move(e);
        session->finishTasksAndInvalidate();
      });
  EXPECT_TRUE(task.has_value());
  if (task) task->resume();
  return fetched;
}

// A fresh network namespace has loopback down and no route at all: the network path a task
// needs is not there. A task that waits for connectivity waits until its time-out, or connects
// once the path appears; one that does not wait fails at once. The test runs itself again in
// such a namespace.
TEST(ConnectivityTest, WithoutANetworkPathATaskWaitsForOneUntilItsTimeOut) {
  // The outer run starts this test again inside a fresh network namespace and returns; the inner
  // run does the work.
  if (!corvana::testing::insideNewNetworkNamespace()) {
    corvana::testing::rerunInNewNetworkNamespace(
        "ConnectivityTest.WithoutANetworkPathATaskWaitsForOneUntilItsTimeOut");
    return;
  }

  platform::dispatch::DeterministicExecutor executor;
  HubTestServer server("0.0.0.0");  // reached through 127.0.0.1 once loopback is up
  testing::ScopedHostAddress hubs({kHubName}, "127.0.0.1");
  ASSERT_TRUE(server.ready());
  const std::string url = server.hubUrl("hub", "/status/200");
  auto delegate = [&] {
    return std::make_shared<RecordingDelegate>(certificate(server.root().certificatePem), kHubName);
  };
  SessionConfiguration waiting = SessionConfiguration::ephemeral();
  waiting.waitsForConnectivity = true;
  waiting.timeoutIntervalForRequest = 30;
  waiting.timeoutIntervalForResource = 30;
  // Same time-outs; the two configurations differ only in waiting for connectivity.
  SessionConfiguration failing = waiting;
  failing.waitsForConnectivity = false;

  // The transfers start in order on one network thread, so once the second has failed the
  // first has met the missing path too.
  auto waited = startFetch(url, waiting, delegate());
  auto failed = startFetch(url, failing, delegate());
  ASSERT_TRUE(executor.runUntil([&] { return failed->done; }, kBound));
  ASSERT_TRUE(failed->error.has_value());
  EXPECT_EQ(failed->error->code(), kURLErrorCannotConnectToHost);
  EXPECT_FALSE(waited->done);
  // Still waiting at 29.9 s. 30 s reaches both time-outs and ends the task as timed out, with the
  // request time-out's text.
  executor.advance(29.9);
  EXPECT_FALSE(waited->done);
  executor.advance(0.1);
  ASSERT_TRUE(executor.runUntil([&] { return waited->done; }, kBound));
  ASSERT_TRUE(waited->error.has_value());
  EXPECT_EQ(waited->error->code(), kURLErrorTimedOut);
  EXPECT_EQ(waited->error->localizedDescription(), "The request timed out.");

  // Second round: the barrier fetch fails first, which shows the waiting fetch has met the missing
  // path before loopback comes up.
  auto connected = startFetch(url, waiting, delegate());
  auto barrier = startFetch(url, failing, delegate());
  ASSERT_TRUE(executor.runUntil([&] { return barrier->done; }, kBound));
  EXPECT_FALSE(connected->done);
  // Bringing loopback up gives the waiting task its path, and it connects and gets 200.
  ASSERT_TRUE(corvana::testing::bringLoopbackUp());
  ASSERT_TRUE(executor.runUntil([&] { return connected->done; }, kBound));
  ASSERT_FALSE(connected->error.has_value()) << connected->error->localizedDescription();
  EXPECT_EQ(connected->response->statusCode, 200);
}

// On a network that is there, a refused connection is no missing path: it fails at once.
TEST_F(SessionTest, ARefusedConnectionFailsAtOnceEvenWhenWaitingForConnectivity) {
  ASSERT_TRUE(server_.ready());
  SessionConfiguration waiting = SessionConfiguration::ephemeral();
  waiting.waitsForConnectivity = true;
  // Loopback port 1 is expected to refuse. A refusal is not a missing path, so even the waiting
  // configuration fails at once.
  auto refused = startFetch("https://127.0.0.1:1/status/200", waiting, pinnedDelegate());
  ASSERT_TRUE(executor_.runUntil([&] { return refused->done; }, kBound));
  ASSERT_TRUE(refused->error.has_value());
  EXPECT_EQ(refused->error->code(), kURLErrorCannotConnectToHost);
}

}  // namespace
}  // namespace platform::url
