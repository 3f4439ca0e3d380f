/*
 * Implements the "HubNetwork" functions. Each call first turns its URL text and options into a
 * HubTarget (parsed URL, pinned root and TLS peer name). It then builds a request and a fresh
 * ephemeral session whose delegate checks the hub's certificate against that root. "fetch" answers
 * its promise from the session's completion with the status, text headers, text body and peer leaf
 * certificate. "openHubSse" ends any stream under the same identifier, stores the new session in
 * sseSessions_ before resuming it, and leaves all later reporting to the delegate's events.
 * "closeHubSse" and the delegate's invalidation callback both remove table entries under sseLock_.
 */
#include "network/HubNetworkModule.h"

#include <algorithm>
#include <expected>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "network/HubNetworkSession.h"
#include "network/HubNetworkTlsTrust.h"
#include "network/HubSseStreamDelegate.h"
#include "network/HubTlsUrlSessionDelegate.h"
#include "platform/foundation/Locations.h"
#include "platform/foundation/Unicode.h"
#include "platform/url/URL.h"
#include "shared/JsonValues.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::Error;
using platform::jsruntime::Argument;
using platform::jsruntime::Arguments;
using platform::jsruntime::ModuleDefinition;
using platform::jsruntime::Promise;
using platform::url::Request;
using platform::url::Session;
using platform::url::SessionConfiguration;
using platform::url::URL;

// The root certificate is looked up among the app's resources by this name and type; without it no
// hub TLS trust check can pass, as both log lines say.
constexpr const char* kRootResourceName = "corvana-root-ca";
constexpr const char* kRootResourceType = "crt";
constexpr const char* kRootMissing =
    "[HubNetwork] corvana-root-ca.crt not found in app bundle; hub TLS trust will fail";
constexpr const char* kRootUnparsable =
    "[HubNetwork] failed to parse Root CA from bundle; hub TLS trust will fail";

// A "fetch" waits 30 seconds unless its options ask otherwise, and never more than 120.
constexpr double kDefaultFetchTimeoutSeconds = 30;
constexpr double kMaxFetchTimeoutSeconds = 120;
// An event stream's request times out after 60 seconds; its session allows at most 120 seconds
// between data and one day (86400 seconds) in all.
constexpr double kStreamRequestTimeoutSeconds = 60;
constexpr double kStreamLongestSilenceSeconds = 120;
constexpr double kStreamLongestLifeSeconds = 86400;

// Every error this module makes itself carries kErrorDomain and one of the codes 1 to 4, with a
// description JavaScript can show.
Error moduleError(std::int64_t code, std::string description) {
  return Error::withDescription(HubNetworkModule::kErrorDomain, code, std::move(description));
}

// Gives the options object at `index`, or one shared null JSON value when the caller passed fewer
// arguments, so omitted options need no special case below.
const nlohmann::json& optionsOf(const Arguments& arguments, std::size_t index) {
  static const nlohmann::json kNone;
  return index < arguments.size() ? arguments[index] : kNone;
}

// The "headers" option: every value text, or no headers at all.
std::vector<std::pair<std::string, std::string>> headersOption(const nlohmann::json& options) {
  // A missing or non-object "headers" gives none; a single non-text value, as in {"A": "x", "B":
  // 2}, drops every header, not only B.
  const nlohmann::json* headers = jsonMember(options, "headers");
  if (headers == nullptr || !headers->is_object()) return {};
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [name, value] : headers->items()) {
    if (!value.is_string()) return {};
    fields.emplace_back(name, value.get<std::string>());
  }
  return fields;
}

// "timeoutSeconds": a positive number, at most 120; anything else gives 30.
double timeoutOption(const nlohmann::json& options) {
  // Examples: 10 stays 10, 500 becomes 120, 0 and -5 become 30, and the text "10" becomes 30.
  const nlohmann::json* value = jsonMember(options, "timeoutSeconds");
  if (value == nullptr || !value->is_number()) return kDefaultFetchTimeoutSeconds;
  const double seconds = value->get<double>();
  // Written as a negated comparison so that NaN also falls back to 30.
  if (!(seconds > 0)) return kDefaultFetchTimeoutSeconds;
  return std::min(seconds, kMaxFetchTimeoutSeconds);
}

// What a checked hub URL yields: the parsed URL, the root certificate taken at check time, and the
// name the server's certificate must carry.
struct HubTarget {
  URL url;
  std::shared_ptr<const platform::security::Certificate> root;
  std::string sslPeerName;
};

// The checks before any connection, in their order: the URL, the root, the scheme and the peer
// name (an address without a hub name has none).
std::expected<HubTarget, Error> hubTarget(const std::string& text,
                                          const std::optional<std::string>& expectedTlsHost) {
  auto url = URL::create(text);
  if (!url)
    return std::unexpected(moduleError(HubNetworkModule::kInvalidURLCode, "Invalid URL: " + text));
  // The root is checked before the scheme, so with no root loaded even an http URL is refused with
  // code 3 rather than 4.
  auto root = HubNetworkSession::shared().rootCACert();
  if (!root) {
    return std::unexpected(
        moduleError(HubNetworkModule::kRootNotLoadedCode, "Corvana Root CA not loaded"));
  }
  if (url->scheme() != "https") {
    return std::unexpected(moduleError(HubNetworkModule::kInvalidHubTlsURLCode,
                                       "Invalid hub TLS URL: the scheme is not https"));
  }
  // The peer name is the URL's host when it ends in the hub host suffix, or, for a dotted IPv4
  // host, the trimmed hubExpectedTlsHost when that ends in it; any other host fails with code 4.
  auto peerName = HubNetworkTlsTrust::sslPeerName(*url, expectedTlsHost);
  if (!peerName) {
    return std::unexpected(
        moduleError(HubNetworkModule::kInvalidHubTlsURLCode,
                    "Invalid hub TLS URL or missing hubExpectedTlsHost for IP address"));
  }
  // The root travels with the target, so the trust check uses the certificate read here even if a
  // later load replaces it.
  return HubTarget{std::move(*url), std::move(root), std::move(*peerName)};
}

nlohmann::json fetchResult(std::vector<std::uint8_t> data,
                           const platform::url::HTTPURLResponse& response,
                           const std::optional<std::string>& peerLeafPem) {
  // Header fields whose name or value is not valid UTF-8 are left out rather than failing the
  // call.
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : response.allHeaderFields) {
    // JavaScript receives text only.
    if (platform::foundation::isValidUTF8(name) && platform::foundation::isValidUTF8(value)) {
      headers[name] = value;
    }
  }
  std::string body(data.begin(), data.end());
  data = {};  // one copy of the body at a time
  // A body that is not valid UTF-8 arrives as an empty string, while status and headers still
  // arrive.
  if (!platform::foundation::isValidUTF8(body)) body.clear();
  nlohmann::json result = {
      {"status", response.statusCode}, {"headers", std::move(headers)}, {"body", std::move(body)}};
  // The leaf certificate is added only when the trust check captured a non-empty PEM.
  if (peerLeafPem && !peerLeafPem->empty()) result["peerLeafPem"] = *peerLeafPem;
  return result;
}

}  // namespace

ModuleDefinition HubNetworkModule::definition() {
  ModuleDefinition d(kModuleName);
  d.events({"hubSseChunk", "hubSseOpen", "hubSseClosed"});
  // The root is loaded once, when the host creates the module; until a load succeeds every call is
  // rejected with code 3.
  d.onCreate([] { loadRootCertificate(); });
  d.asyncFunction("fetch",
                  {Argument::text("url"), Argument::object("options", Argument::kOptional)},
                  [this](const Arguments& a, Promise p) { fetch(a, p); });
  d.asyncFunction("openHubSse",
                  {Argument::text("streamId"), Argument::text("url"),
                   Argument::object("options", Argument::kOptional)},
                  [this](const Arguments& a, Promise p) { openHubSse(a, p); });
  d.asyncFunction("closeHubSse", {Argument::text("streamId")},
                  [this](const Arguments& a, Promise p) { closeHubSse(a, p); });
  return d;
}

void HubNetworkModule::loadRootCertificate() {
  auto path = platform::foundation::pathForResource(kRootResourceName, kRootResourceType);
  std::ifstream file;
  if (path) file.open(*path, std::ios::binary);
  // A missing resource, a file that will not open and a read error all log the same line and leave
  // no root; nothing is thrown, so the failure shows up later as code 3.
  if (!path || !file) {
    MatterLogger::error(kRootMissing);
    return;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                        std::istreambuf_iterator<char>()};
  if (file.bad()) {
    MatterLogger::error(kRootMissing);
    return;
  }
  // A parse failure logs its own line and keeps any root loaded before.
  if (!HubNetworkSession::shared().loadRootCA(bytes)) MatterLogger::error(kRootUnparsable);
}

bool HubNetworkModule::hasStream(const std::string& streamId) const {
  // Locked because the main queue may remove entries at the same time.
  std::lock_guard lock(sseLock_);
  return sseSessions_.contains(streamId);
}

void HubNetworkModule::fetch(const Arguments& arguments, const Promise& promise) {
  const std::string text = arguments.at(0).get<std::string>();
  const nlohmann::json& options = optionsOf(arguments, 1);
  // All checks run before any session exists, so a failed check rejects with no network traffic.
  auto target = hubTarget(text, jsonString(jsonMember(options, "hubExpectedTlsHost")));
  if (!target) {
    promise.reject(target.error());
    return;
  }
  const double timeout = timeoutOption(options);
  Request request(target->url);
  // The method defaults to GET; a body is sent only when "body" is text, as its UTF-8 bytes,
  // whatever the method.
  request.httpMethod = jsonString(jsonMember(options, "method")).value_or("GET");
  for (auto& [name, value] : headersOption(options)) request.setValue(std::move(value), name);
  if (auto body = jsonString(jsonMember(options, "body"))) {
    request.httpBody = std::vector<std::uint8_t>(body->begin(), body->end());
  }
  request.timeoutInterval = timeout;

  // A new delegate per call holds the root and peer name for the server's trust challenge and
  // keeps the peer leaf PEM for the result.
  auto delegate = std::make_shared<HubTlsUrlSessionDelegate>(target->root, target->sslPeerName);
  SessionConfiguration configuration = SessionConfiguration::ephemeral();
  // No cellular data; with waitsForConnectivity the request waits for a usable path instead of
  // failing at once, and the same timeout bounds request and resource.
  configuration.allowsCellularAccess = false;
  configuration.waitsForConnectivity = true;
  configuration.timeoutIntervalForRequest = timeout;
  configuration.timeoutIntervalForResource = timeout;
  auto session = Session::create(configuration, delegate);
  // The completion keeps the session and the delegate until the task has answered.
  auto task = session->dataTask(
      std::move(request),
      [promise, session, delegate](std::vector<std::uint8_t> data,
                                   std::optional<platform::url::HTTPURLResponse> response,
                                   std::optional<Error> error) {
        // Invalidating first lets the session let go of its delegate once this completion returns;
        // a transport error wins over any response, and a response that is not HTTP rejects with
        // code 2.
        session->finishTasksAndInvalidate();
        if (error) {
          promise.reject(*error);
          return;
        }
        if (!response) {
          promise.reject(moduleError(kNonHTTPResponseCode, "Non-HTTP response"));
          return;
        }
        promise.resolve(fetchResult(std::move(data), *response, delegate->capturedPeerLeafPem()));
      });
  // When no task can be made, such as for a malformed method or header, the session is invalidated
  // at once and the request's error becomes the rejection.
  if (!task) {
    session->finishTasksAndInvalidate();
    promise.reject(task.error());
    return;
  }
  task->resume();
}

void HubNetworkModule::endStream(const std::string& streamId) {
  // The session leaves the table under sseLock_ but is cancelled only after the lock is released;
  // the delegate's invalidation callback takes the same lock.
  std::shared_ptr<Session> removed;
  {
    std::lock_guard lock(sseLock_);
    if (auto found = sseSessions_.find(streamId); found != sseSessions_.end()) {
      removed = std::move(found->second);
      sseSessions_.erase(found);
    }
  }
  // An unknown identifier is no error: nothing is removed or cancelled.
  if (removed) removed->invalidateAndCancel();
}

void HubNetworkModule::openHubSse(const Arguments& arguments, const Promise& promise) {
  const std::string streamId = arguments.at(0).get<std::string>();
  const std::string text = arguments.at(1).get<std::string>();
  const nlohmann::json& options = optionsOf(arguments, 2);
  // An earlier stream under this identifier ends first, even when this call then fails.
  endStream(streamId);
  auto target = hubTarget(text, jsonString(jsonMember(options, "hubExpectedTlsHost")));
  if (!target) {
    promise.reject(target.error());
    return;
  }
  Request request(target->url);
  request.timeoutInterval = kStreamRequestTimeoutSeconds;
  for (auto& [name, value] : headersOption(options)) request.setValue(std::move(value), name);

  // The callbacks hold the module only weakly, so an open stream never keeps it alive; once it is
  // gone, events are dropped and the table is left alone.
  std::weak_ptr<Module> weak = weak_from_this();
  auto sendEvent = [weak](const std::string& name, nlohmann::json body) {
    if (auto module = weak.lock()) module->sendEvent(name, std::move(body));
  };
  auto onInvalidate = [weak](const std::string& id, const std::shared_ptr<Session>& session) {
    auto module = std::static_pointer_cast<HubNetworkModule>(weak.lock());
    if (!module) return;
    std::lock_guard lock(module->sseLock_);
    // A later "openHubSse" may have put its own stream here: that one stays.
    if (auto found = module->sseSessions_.find(id);
        found != module->sseSessions_.end() && found->second == session) {
      module->sseSessions_.erase(found);
    }
  };
  // The delegate receives the stream identifier, the root and peer name for its trust check, and
  // both callbacks.
  auto delegate = std::make_shared<HubSseStreamDelegate>(
      streamId, target->root, target->sslPeerName, sendEvent, onInvalidate);
  SessionConfiguration configuration = SessionConfiguration::ephemeral();
  configuration.allowsCellularAccess = false;
  // Unlike "fetch", a stream fails at once without connectivity.
  configuration.waitsForConnectivity = false;
  configuration.timeoutIntervalForRequest = kStreamLongestSilenceSeconds;
  configuration.timeoutIntervalForResource = kStreamLongestLifeSeconds;
  auto session = Session::create(configuration, delegate);
  // No completion handler: the stream's data, opening and end all go to the delegate.
  auto task = session->dataTask(std::move(request));
  if (!task) {
    session->invalidateAndCancel();
    promise.reject(task.error());
    return;
  }
  {
    // The entry is stored before the task resumes, so an invalidation that comes right away finds
    // and removes its own session instead of leaving it behind.
    std::lock_guard lock(sseLock_);
    sseSessions_[streamId] = session;
  }
  task->resume();
  // Resolves once the task has started; whether the hub accepts the stream is told by later
  // events.
  promise.resolve();
}

void HubNetworkModule::closeHubSse(const Arguments& arguments, const Promise& promise) {
  // Closing an identifier that has no stream still resolves.
  endStream(arguments.at(0).get<std::string>());
  promise.resolve();
}

}  // namespace corvana
