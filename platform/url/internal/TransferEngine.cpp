#include "platform/url/internal/TransferEngine.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/log/Logger.h"
#include "platform/security/Certificate.h"
#include "platform/url/Errors.h"
#include "platform/url/URL.h"
#include "platform/url/internal/ConnectTo.h"
#include "platform/url/internal/Curl.h"
#include "platform/url/internal/TaskCore.h"

namespace platform::url::internal {
namespace {

constexpr long kMaxRedirects = 16;
constexpr int kPollMilliseconds = 1000;
// The most a response head may hold, its status line and fields with their line ends, whatever
// bound the loaded libcurl has of its own. Each interim or redirect response has its own.
constexpr std::size_t kMaximumHeadBytes = 256 * 1024;

const platform::log::Logger& logger() {
  static const platform::log::Logger instance("com.corvana.url", "Session");
  return instance;
}

// What the network thread keeps for one running transfer.
struct Transfer {
  std::shared_ptr<TaskCore> core;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connectTo = nullptr;
  // The response being read: reset at every status line, since 1xx and redirect responses come
  // before the final one.
  int status = 0;
  bool sawLocation = false;
  std::vector<std::pair<std::string, std::string>> fields;
  // Each name in `fields`, lower-cased, to where it is: a repeated name is joined to its first
  // without a scan of the fields before it, which a head of many fields would make quadratic.
  std::unordered_map<std::string, std::size_t> fieldIndex;
  // The bytes of the head being read. The count restarts at the first line after a head has
  // ended, not at a line that starts like a status line, which a server may send as a field.
  std::size_t headBytes = 0;
  bool headEnded = true;
  bool headTooLong = false;                 // a head went past kMaximumHeadBytes
  std::optional<HTTPURLResponse> response;  // the final response, once its head has ended
  std::vector<std::uint8_t> body;           // gathered for a task with a completion handler
  bool bodyTooLong = false;                 // the body went past kMaximumGatheredBodyBytes
  bool challengeCancelled = false;
  // What redirects have made of the task's request so far.
  long redirects = 0;
  bool becameGet = false;  // it goes on as a GET without the body and the fields that describe it

  ~Transfer() {
    curl().curl_slist_free_all(headers);
    curl().curl_slist_free_all(connectTo);
    if (easy != nullptr) curl().curl_easy_cleanup(easy);
  }
};

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void addField(Transfer& transfer, std::string name, std::string value) {
  std::string key = name;
  std::ranges::transform(key, key.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  const auto [found, added] =
      transfer.fieldIndex.try_emplace(std::move(key), transfer.fields.size());
  if (!added) {
    std::string& joined = transfer.fields[found->second].second;
    joined += ", ";
    joined += value;
    return;
  }
  transfer.fields.emplace_back(std::move(name), std::move(value));
}

std::string effectiveUrl(CURL* easy) {
  char* url = nullptr;
  curl().curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  return url != nullptr ? url : "";
}

size_t onHeader(char* buffer, size_t size, size_t count, void* userdata) {
  auto* transfer = static_cast<Transfer*>(userdata);
  const std::string_view line(buffer, size * count);
  transfer->core->noteActivity(false);
  const bool endOfHead = line == "\r\n" || line == "\n";
  if (!endOfHead) {
    if (transfer->headEnded) transfer->headBytes = 0;
    transfer->headEnded = false;
    transfer->headBytes += line.size();
    if (transfer->headBytes > kMaximumHeadBytes) {
      // Its size alone: what the fields hold is the server's, and may be anything.
      logger().log(platform::log::LogType::Error,
                   "Refused a response head of more than " + std::to_string(kMaximumHeadBytes) +
                       " bytes (" + std::to_string(transfer->headBytes) +
                       " read): a bad server response");
      transfer->headTooLong = true;
      return 0;
    }
  }
  if (line.starts_with("HTTP/")) {
    transfer->fields.clear();
    transfer->fieldIndex.clear();
    transfer->sawLocation = false;
    transfer->status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      const std::string code(line.substr(space + 1, 3));
      transfer->status = std::atoi(code.c_str());
    }
    return size * count;
  }
  if (endOfHead) {
    transfer->headEnded = true;
    // The end of one response's head. Interim and followed redirect responses are not the
    // task's response.
    if (transfer->status < 200 || (isRedirect(transfer->status) && transfer->sawLocation)) {
      return size * count;
    }
    HTTPURLResponse response;
    response.url = effectiveUrl(transfer->easy);
    response.statusCode = transfer->status;
    response.allHeaderFields = transfer->fields;
    transfer->response = response;
    transfer->core->noteActivity(true);
    if (!transfer->core->completion) transfer->core->deliverResponse(std::move(response));
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    std::string name(line.substr(0, colon));
    if (strcasecmp(name.c_str(), "Location") == 0) transfer->sawLocation = true;
    addField(*transfer, std::move(name), trim(line.substr(colon + 1)));
  }
  return size * count;
}

size_t onData(char* buffer, size_t size, size_t count, void* userdata) {
  auto* transfer = static_cast<Transfer*>(userdata);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
  transfer->core->noteActivity(false);
  // The body of a redirect that is followed: not the task's.
  if (!transfer->response) return size * count;
  if (transfer->core->completion) {
    if (size * count > kMaximumGatheredBodyBytes - transfer->body.size()) {
      // Stops the transfer here: what a server sends must not decide how much this process holds.
      transfer->bodyTooLong = true;
      return 0;
    }
    transfer->body.insert(transfer->body.end(), bytes, bytes + size * count);
  } else {
    // Left with curl, which offers the same bytes again once the transfer is resumed.
    if (!transfer->core->admitData(size * count)) return CURL_WRITEFUNC_PAUSE;
    transfer->core->deliverData(std::vector<std::uint8_t>(bytes, bytes + size * count));
  }
  return size * count;
}

std::vector<security::Certificate> peerChain(X509_STORE_CTX* context) {
  std::vector<security::Certificate> chain;
  auto append = [&](X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) return;
    auto parsed = security::Certificate::createWithData(
        std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    if (parsed) chain.push_back(std::move(*parsed));
  };
  X509* leaf = X509_STORE_CTX_get0_cert(context);
  if (leaf == nullptr) return chain;
  append(leaf);
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context);
  for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i) {
    X509* certificate = sk_X509_value(sent, i);
    if (X509_cmp(certificate, leaf) != 0) append(certificate);
  }
  return chain;
}

// Replaces the whole of OpenSSL's chain verification: the session delegate judges the chain, in
// the handshake, before any request byte is sent.
int onVerifyChain(X509_STORE_CTX* context, void* argument) {
  auto* transfer = static_cast<Transfer*>(argument);
  AuthenticationChallenge challenge;
  challenge.authenticationMethod = kAuthenticationMethodServerTrust;
  if (auto url = URL::create(effectiveUrl(transfer->easy))) {
    challenge.host = url->host().value_or("");
  }
  long port = 0;
  curl().curl_easy_getinfo(transfer->easy, CURLINFO_PRIMARY_PORT, &port);
  challenge.port = static_cast<int>(port);
  challenge.serverTrust = std::make_shared<security::Trust>(peerChain(context));

  std::optional<AuthChallengeDisposition> disposition;
  std::optional<Credential> credential;
  Session& session = *transfer->core->session;
  if (auto delegate = session.delegate()) {
    delegate->didReceiveChallenge(session, challenge,
                                  [&](AuthChallengeDisposition d, std::optional<Credential> c) {
                                    if (disposition) return;  // only the first answer counts
                                    disposition = d;
                                    credential = std::move(c);
                                  });
  }
  if (disposition == AuthChallengeDisposition::useCredential && credential && credential->trust &&
      credential->trust->isTrusted()) {
    X509_STORE_CTX_set_error(context, X509_V_OK);
    return 1;
  }
  if (!disposition || disposition == AuthChallengeDisposition::cancelAuthenticationChallenge) {
    transfer->challengeCancelled = true;
  }
  X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode onSslContext(CURL*, void* sslContext, void* argument) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  // Nothing curl or OpenSSL loaded by default (CA files, directories, the environment) may
  // take part: an empty store, and the delegate's judgement in place of chain verification.
  SSL_CTX_set_cert_store(context, X509_STORE_new());
  SSL_CTX_set_cert_verify_callback(context, onVerifyChain, argument);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  return CURLE_OK;
}

Error errorFor(CURLcode code, const Transfer& transfer, const char* detail) {
  const std::string url = transfer.core->request.url.absoluteString();
  std::int64_t urlCode = kURLErrorUnknown;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      urlCode = kURLErrorUnsupportedURL;
      break;
    case CURLE_URL_MALFORMAT:
      urlCode = kURLErrorBadURL;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      urlCode = kURLErrorCannotFindHost;
      break;
    case CURLE_COULDNT_CONNECT:
      urlCode = kURLErrorCannotConnectToHost;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      urlCode = kURLErrorTimedOut;
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      urlCode = kURLErrorHTTPTooManyRedirects;
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      urlCode = kURLErrorBadServerResponse;
      break;
    case CURLE_FILESIZE_EXCEEDED:
      urlCode = kURLErrorDataLengthExceedsMaximum;
      break;
    case CURLE_WRITE_ERROR:
      if (transfer.bodyTooLong) urlCode = kURLErrorDataLengthExceedsMaximum;
      if (transfer.headTooLong) urlCode = kURLErrorBadServerResponse;
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      urlCode = kURLErrorNetworkConnectionLost;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      // A refused or unanswered challenge ends the task as cancelled, as the delegate asked.
      urlCode = transfer.challengeCancelled ? kURLErrorCancelled : kURLErrorSecureConnectionFailed;
      break;
    default:
      break;
  }
  std::string text = curl().curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') text += ": " + std::string(detail);
  return urlError(urlCode, url, text);
}

// Whether a redirect with `status` turns a request made with `method` into a GET without a body,
// as web clients do: 301 and 302 only a POST, 303 any method but GET and HEAD, 307 and 308 none.
bool redirectMakesGet(int status, std::string_view method) {
  if (status == 301 || status == 302) return method == "POST";
  if (status == 303) return method != "GET" && method != "HEAD";
  return false;
}

// The fields that describe a body, which go when the body goes.
bool describesBody(const std::string& name) {
  for (const char* field :
       {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"}) {
    if (strcasecmp(name.c_str(), field) == 0) return true;
  }
  return false;
}

// The caller's credentials, which go only to the origin they were given for.
bool isCredential(const std::string& name) {
  return strcasecmp(name.c_str(), "Authorization") == 0 || strcasecmp(name.c_str(), "Cookie") == 0;
}

// Returns "scheme://host:port" of `url`, host lower-cased and the port written out, or nothing
// when it has no host.
std::optional<std::string> originOf(const std::string& url) {
  CURLU* parsed = curl().curl_url();
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::string> origin;
  if (curl().curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
      CURLUE_OK) {
    std::string joined;
    for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
      char* text = nullptr;
      if (curl().curl_url_get(parsed, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK ||
          text == nullptr) {
        joined.clear();
        break;
      }
      joined += part == CURLUPART_SCHEME ? "" : part == CURLUPART_HOST ? "://" : ":";
      joined += text;
      curl().curl_free(text);
    }
    std::ranges::transform(joined, joined.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!joined.empty()) origin = std::move(joined);
  }
  curl().curl_url_cleanup(parsed);
  return origin;
}

class Engine {
 public:
  // Requires: loadCurl() has succeeded.
  static Engine& shared() {
    // Never destroyed: transfers may still run while the process exits.
    static Engine* engine = [] {
      auto* made = new Engine();
      made_.store(made);
      return made;
    }();
    return *engine;
  }

  // Returns the engine if shared() has made it.
  static Engine* existing() { return made_.load(); }

  void start(std::shared_ptr<TaskCore> core) { post({Command::kStart, std::move(core)}); }
  void cancel(std::shared_ptr<TaskCore> core) { post({Command::kCancel, std::move(core)}); }
  void resume(std::shared_ptr<TaskCore> core) { post({Command::kResume, std::move(core)}); }

 private:
  struct Command {
    enum Kind { kStart, kCancel, kResume } kind;
    std::shared_ptr<TaskCore> core;
  };

  Engine() {
    multi_ = curl().curl_multi_init();
    routeChanges_ = openRouteChanges();
    std::thread([this] { run(); }).detach();
  }

  // Returns a socket that becomes readable whenever the machine's links, addresses or routes
  // change, or -1 when the kernel offers none (tasks waiting for a path then wait out their
  // time-out). Opened before any transfer, so no change after a failed connection goes unseen.
  static int openRouteChanges() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR |
                        RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Reads every pending change notice; what changed does not matter, only that something did.
  void drainRouteChanges() const {
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(routeChanges_, buffer, sizeof buffer, 0);
      if (n > 0 || (n < 0 && (errno == EINTR || errno == ENOBUFS))) continue;
      return;
    }
  }

  // A task that waits for connectivity and found no route to its host: its network is not
  // there yet (no interface up, no address, no route). A refused or unanswered connection on a
  // network that is there is not this.
  static bool lacksNetworkPath(const Transfer& transfer, CURLcode code) {
    if (code != CURLE_COULDNT_CONNECT) return false;
    if (!transfer.core->session->configuration().waitsForConnectivity) return false;
    long osErrno = 0;
    curl().curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &osErrno);
    return osErrno == ENETUNREACH;
  }

  void post(Command command) {
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(std::move(command));
    }
    curl().curl_multi_wakeup(multi_);
  }

  void run() {
    for (;;) {
      std::deque<Command> commands;
      {
        std::lock_guard lock(mutex_);
        commands.swap(commands_);
      }
      for (auto& command : commands) {
        switch (command.kind) {
          case Command::kStart:
            begin(std::move(command.core));
            break;
          case Command::kCancel:
            stop(command.core.get());
            break;
          case Command::kResume:
            if (auto found = transfers_.find(command.core.get()); found != transfers_.end()) {
              curl().curl_easy_pause(found->second->easy, CURLPAUSE_CONT);
            }
            break;
        }
      }
      int running = 0;
      curl().curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl().curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl().curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        if (transfer != nullptr) end(transfer, message->data.result);
      }
      curl_waitfd routeChange{routeChanges_, CURL_WAIT_POLLIN, 0};
      const bool watching = routeChanges_ >= 0;
      curl().curl_multi_poll(multi_, watching ? &routeChange : nullptr, watching ? 1 : 0,
                             kPollMilliseconds, nullptr);
      if (watching && routeChange.revents != 0) {
        // Drained before the retries, so a change that comes while they connect wakes the
        // loop again.
        drainRouteChanges();
        std::vector<std::shared_ptr<TaskCore>> waiting;
        waiting.swap(waiting_);
        for (auto& core : waiting) begin(std::move(core));
      }
    }
  }

  void begin(std::shared_ptr<TaskCore> core) {
    if (auto reason = core->cancelReason()) {
      core->finish(std::move(reason), {}, std::nullopt);
      return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->core = core;
    transfer->easy = curl().curl_easy_init();
    CURL* easy = transfer->easy;
    if (easy == nullptr) {
      core->finish(urlError(kURLErrorUnknown, core->request.url.absoluteString()), {},
                   std::nullopt);
      return;
    }
    const Request& request = core->request;
    Transfer* raw = transfer.get();
    curl().curl_easy_setopt(easy, CURLOPT_PRIVATE, raw);
    // Every hop of a redirect is a transfer of its own (follow), so this holds for each.
    curl().curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl().curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The environment's proxies play no part: the hub is on the local network.
    curl().curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // Every task makes its own connection and full handshake, so every connection is judged by
    // the delegate of the task that uses it.
    curl().curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl().curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl().curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl().curl_easy_setopt(easy, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    curl().curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The name is checked by the delegate's trust evaluation against the name it expects,
    // which for an address URL is not the URL's host.
    curl().curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl().curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl().curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl().curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl().curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, raw);
    curl().curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl().curl_easy_setopt(easy, CURLOPT_HEADERDATA, raw);
    curl().curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onData);
    curl().curl_easy_setopt(easy, CURLOPT_WRITEDATA, raw);
    curl().curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, nullptr);
    // A response that announces a longer body than is gathered fails before any of it is read.
    if (core->completion) {
      curl().curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                              static_cast<curl_off_t>(kMaximumGatheredBodyBytes));
    }

    for (const std::string& rule : connectToRules()) {
      transfer->connectTo = curl().curl_slist_append(transfer->connectTo, rule.c_str());
    }
    if (transfer->connectTo != nullptr) {
      curl().curl_easy_setopt(easy, CURLOPT_CONNECT_TO, transfer->connectTo);
    }

    setRequest(*transfer, request.url.absoluteString());
    if (curl().curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      core->finish(urlError(kURLErrorUnknown, request.url.absoluteString()), {}, std::nullopt);
      return;
    }
    transfers_[core.get()] = std::move(transfer);
  }

  // Sets what `transfer`'s next hop sends to `url`: the task's request, less what its redirects
  // have taken from it. Clears what an earlier hop set, since the handle keeps it.
  static void setRequest(Transfer& transfer, const std::string& url) {
    CURL* easy = transfer.easy;
    const Request& request = transfer.core->request;
    curl().curl_easy_setopt(easy, CURLOPT_URL, url.c_str());

    // Compared with the task's own request at every hop, so credentials come back with the
    // request to where they were given.
    bool sameOrigin = true;
    if (transfer.redirects > 0) {
      const auto origin = originOf(url);
      sameOrigin = origin && origin == originOf(request.url.absoluteString());
    }
    curl().curl_slist_free_all(transfer.headers);
    transfer.headers = nullptr;
    bool hasContentType = false;
    for (const auto& [name, value] : request.headerFields) {
      if (!sameOrigin && isCredential(name)) continue;
      if (transfer.becameGet && describesBody(name)) continue;
      if (strcasecmp(name.c_str(), "Content-Type") == 0) hasContentType = true;
      // curl's form for a field with an empty value is "Name;".
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      transfer.headers = curl().curl_slist_append(transfer.headers, line.c_str());
    }
    // No field the caller did not ask for: no form content type, no 100-continue wait.
    if (!hasContentType)
      transfer.headers = curl().curl_slist_append(transfer.headers, "Content-Type:");
    transfer.headers = curl().curl_slist_append(transfer.headers, "Expect:");
    curl().curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);

    // The handle keeps the last hop's method and body: back to a plain GET first, HTTPGET last
    // since setting post fields, even none, makes a POST.
    curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    curl().curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl().curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (transfer.becameGet) return;
    const bool post = request.httpMethod == "POST";
    if (request.httpMethod == "HEAD") {
      curl().curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (!post && (request.httpMethod != "GET" || request.httpBody)) {
      curl().curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
    }
    if (request.httpBody || post) {
      static const std::vector<std::uint8_t> kNoBody;
      const std::vector<std::uint8_t>& body = request.httpBody ? *request.httpBody : kNoBody;
      curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(body.size()));
      curl().curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS,
                              body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
    }
  }

  // Sends `transfer` on to where its redirect points, on the same handle, and returns true; or
  // returns false with `code` set to what the task ends with.
  //
  // Redirects are followed here rather than by libcurl. The libcurl of Debian 12 (7.88) keeps a
  // custom method through every redirect but drops its body on 301, 302 and 303, so a PUT went
  // on as a PUT without its body; CURLOPT_POSTREDIR could keep that body on 301 and 302, but no
  // option turns a custom method into a GET on a 303, and later versions change these rules
  // again. Following here gives web clients' rules whatever libcurl is loaded.
  bool follow(Transfer& transfer, CURLcode& code) {
    if (transfer.redirects >= kMaxRedirects) {
      code = CURLE_TOO_MANY_REDIRECTS;
      return false;
    }
    char* location = nullptr;
    curl().curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) {
      code = CURLE_URL_MALFORMAT;
      return false;
    }
    const std::string next(location);  // curl's until the handle changes
    ++transfer.redirects;
    if (redirectMakesGet(transfer.status, transfer.core->request.httpMethod)) {
      transfer.becameGet = true;
    }
    setRequest(transfer, next);
    if (curl().curl_multi_add_handle(multi_, transfer.easy) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      return false;
    }
    return true;
  }

  void stop(TaskCore* core) {
    auto waiting = std::ranges::find(waiting_, core, &std::shared_ptr<TaskCore>::get);
    if (waiting != waiting_.end()) {
      std::shared_ptr<TaskCore> owned = std::move(*waiting);
      waiting_.erase(waiting);
      owned->finish(owned->cancelReason(), {}, std::nullopt);
      return;
    }
    auto found = transfers_.find(core);
    if (found == transfers_.end()) return;  // ended already, or never began
    end(found->second.get(), CURLE_ABORTED_BY_CALLBACK);
  }

  void end(Transfer* transfer, CURLcode code) {
    auto found = transfers_.find(transfer->core.get());
    if (found == transfers_.end()) return;
    std::unique_ptr<Transfer> owned = std::move(found->second);
    transfers_.erase(found);
    curl().curl_multi_remove_handle(multi_, owned->easy);
    if (code == CURLE_OK && !owned->response && isRedirect(owned->status) && owned->sawLocation &&
        !owned->core->cancelReason() && follow(*owned, code)) {
      transfers_[owned->core.get()] = std::move(owned);
      return;
    }
    if (lacksNetworkPath(*owned, code) && !owned->core->cancelReason()) {
      // Tried again when the network changes; its time-outs or a cancel end the wait.
      waiting_.push_back(owned->core);
      return;
    }
    std::optional<Error> error;
    if (code != CURLE_OK) error = errorFor(code, *owned, nullptr);
    owned->core->finish(std::move(error), std::move(owned->body), std::move(owned->response));
  }

  static inline std::atomic<Engine*> made_{nullptr};

  CURLM* multi_ = nullptr;
  int routeChanges_ = -1;
  std::vector<std::shared_ptr<TaskCore>> waiting_;  // network thread only: waiting for a path
  std::mutex mutex_;
  std::deque<Command> commands_;                              // guarded by mutex_
  std::map<TaskCore*, std::unique_ptr<Transfer>> transfers_;  // network thread only
};

}  // namespace

void startTransfer(std::shared_ptr<TaskCore> core) {
  if (auto loaded = loadCurl(); !loaded) {
    core->finish(urlError(kURLErrorUnknown, core->request.url.absoluteString(), loaded.error()), {},
                 std::nullopt);
    return;
  }
  Engine::shared().start(std::move(core));
}

void cancelTransfer(std::shared_ptr<TaskCore> core) {
  // A transfer that started has its engine; one refused at its start has finished already.
  if (Engine* engine = Engine::existing()) engine->cancel(std::move(core));
}

void resumeTransfer(std::shared_ptr<TaskCore> core) {
  if (Engine* engine = Engine::existing()) engine->resume(std::move(core));
}

}  // namespace platform::url::internal
