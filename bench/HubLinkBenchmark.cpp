// What the hub link costs, against what a plain client costs on the same loopback hub in the same
// run. The hub here is a child process of this program, serving HTTPS on 127.0.0.1 with a root
// and a hub certificate made at start (nothing of them is kept); it offers no session
// resumption, so every connection pays a full handshake.
//
// - One "fetch" round trip, through the "HubNetwork" module as JavaScript calls it (its session,
//   its delegate pinning the hub root, the result object), against curl's command line fetching
//   the same URL. The module makes a session, a connection and a full handshake for every call,
//   so the floor does too: the hub closes every connection after its answer and curl keeps no
//   TLS session (--no-sessionid). curl's figures are those of one process making 101 requests
//   less those of one making 1, per request, so its start-up and exit (about 80 ms of CPU) do
//   not count; ours are those of one call after another.
// - Event-stream throughput: a stream of whole events (32 MiB), as the module delivers it (the
//   "hubSseChunk" events on the main queue, as JavaScript would receive them), against a
//   blocking OpenSSL client in this process reading the same bytes of the same stream over one
//   connection, checking the same root and name.
// - A response head of 20,000 small fields against the same bytes in 3 large ones, both fetched
//   as the first item is: what reading a head costs must follow its bytes, not its field count.
// Both give wall time and the CPU of every thread of the client (the hub is another process).
// On a loaded machine the hub's own sending bounds the wall time of both streams, so there the
// CPU ratio is the one that tells what the link costs.
//
//   build/default/bench/hub_link_benchmark        (scripts/bench runs it with the others)
//
// The last lines printed are the ratios.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/HubNetworkModule.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/jsruntime/Promise.h"
#include "tools/HubTlsCertificates.h"

extern char** environ;

namespace corvana::bench {
namespace {

using nlohmann::json;
using platform::jsruntime::Promise;
using platform::jsruntime::Settlement;

constexpr const char* kHubName = "hub-1.corvana-hub.local";
constexpr const char* kFetchPath = "/api/setup";
// curl's floor: the difference between these two processes' costs.
constexpr int kCurlRequests = 101;
constexpr int kCurlBaseRequests = 1;
// The stream's length, in blocks of whole events of about 1 MiB each.
constexpr int kStreamBlocks = 32;
constexpr std::chrono::seconds kBound{60};
// The head-cost row: the same field bytes in many small fields and in a few large ones, under
// the head limit of 256 KiB with the rest of the head.
constexpr const char* kFieldsPrefix = "/api/fields?count=";
constexpr int kManyFields = 20000;
constexpr int kFewFields = 3;
constexpr std::size_t kFieldBytes = 240000;

// The hub's setup facts, as the hub answers them.
const std::string& setupFacts() {
  static const std::string facts = json{
      {"fabricId", "c0a1"},
      {"hubNodeId", "1"},
      {"controllerId", "hub-1"},
      {"thread",
       {{"networkName", "CorvanaThread"},
        {"extendedPanId", "dead00beef00cafe"},
        {"channel", 25},
        {"dataset",
         "0e08000000000001000000030000190208dead00beef00cafe051000112233445566778899aabbccdd"
         "eeff"}}}}.dump();
  return facts;
}

// About 1 MiB of whole "device" events, some with a name that is not ASCII, so that chunks end
// inside characters as they do with real names.
const std::string& eventBlock() {
  static const std::string block = [] {
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i) {
      const json record = {
          {"id", i},
          {"nodeId", std::to_string(1000 + i)},
          {"name", i % 3 ? "Hall light " + std::to_string(i) : "Lumière du séjour"},
          {"vendorId", 65521},
          {"productId", 32768},
          {"reportedAt", "2025-01-01T12:00:00.000Z"}};
      text += "event: device\ndata: " + record.dump() + "\n\n";
    }
    return text;
  }();
  return block;
}

std::size_t streamBytes() { return eventBlock().size() * kStreamBlocks; }

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

struct CtxFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslContext = std::unique_ptr<SSL_CTX, CtxFree>;

// --- The hub: a forked child serving each connection on a thread of its own. ---

std::string answerHead(const char* status, const char* type, std::optional<std::size_t> length) {
  std::string head = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
                     "\r\nCache-Control: no-cache\r\nConnection: close\r\n";
  if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
  return head + "\r\n";
}

// The answer to kFieldsPrefix and `count`: kFieldBytes of fields in `count` lines of one length,
// each named apart ("X-00000"), and an empty body.
std::string fieldsAnswer(int count) {
  const std::size_t line = kFieldBytes / static_cast<std::size_t>(count);
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n";
  char name[16];
  for (int k = 0; k < count; ++k) {
    std::snprintf(name, sizeof name, "X-%05d", k);
    answer += std::string(name) + ": " + std::string(line - std::strlen(name) - 4, 'a') + "\r\n";
  }
  return answer + "\r\n";
}

bool writeAll(SSL* ssl, const std::string& bytes) {
  return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

void serveConnection(SSL_CTX* context, int fd) {
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  std::string head;
  if (SSL_accept(ssl) == 1) {
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
  }
  const std::string eventsPrefix = "GET /api/events?blocks=";
  const std::string fieldsPrefix = std::string("GET ") + kFieldsPrefix;
  if (head.starts_with(std::string("GET ") + kFetchPath + " ")) {
    writeAll(ssl, answerHead("200 OK", "application/json", setupFacts().size()) + setupFacts());
  } else if (head.starts_with(fieldsPrefix)) {
    writeAll(ssl, fieldsAnswer(std::atoi(head.c_str() + fieldsPrefix.size())));
  } else if (head.starts_with(eventsPrefix)) {
    const int blocks = std::atoi(head.c_str() + eventsPrefix.size());
    bool open = writeAll(ssl, answerHead("200 OK", "text/event-stream", std::nullopt));
    for (int i = 0; i < blocks && open; ++i) open = writeAll(ssl, eventBlock());
  } else if (!head.empty()) {
    writeAll(ssl, answerHead("404 Not Found", "text/plain", 0));
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ::close(fd);
}

bool useIdentity(SSL_CTX* context, const tools::TlsIdentity& identity) {
  BIO* certificateText = BIO_new_mem_buf(identity.certificatePem.data(),
                                         static_cast<int>(identity.certificatePem.size()));
  X509* certificate = PEM_read_bio_X509(certificateText, nullptr, nullptr, nullptr);
  BIO_free(certificateText);
  BIO* keyText = BIO_new_mem_buf(identity.privateKeyPem.data(),
                                 static_cast<int>(identity.privateKeyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr);
  BIO_free(keyText);
  const bool used = certificate != nullptr && key != nullptr &&
                    SSL_CTX_use_certificate(context, certificate) == 1 &&
                    SSL_CTX_use_PrivateKey(context, key) == 1 &&
                    SSL_CTX_check_private_key(context) == 1;
  X509_free(certificate);
  EVP_PKEY_free(key);
  return used;
}

[[noreturn]] void runHub(int listener, const tools::TlsIdentity& hub) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  // Every connection a full handshake: no session cache, no tickets.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(context, 0);
  if (!useIdentity(context, hub)) {
    std::fprintf(stderr, "the bench hub could not use its certificate\n");
    ::_exit(1);
  }
  eventBlock();  // made before the first stream, not during it
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      ::_exit(1);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(serveConnection, context, fd).detach();
  }
}

// The run's hub and what the clients need to reach it.
struct Hub {
  platform::foundation::testing::TemporaryDirectory directory;  // the root, for curl and the app
  tools::TlsIdentity root;
  int port = 0;
  pid_t process = -1;

  std::filesystem::path rootPath() const { return directory.path() / "corvana-root-ca.crt"; }
  // The URL as the app has it from discovery: the hub's address, its name given apart.
  std::string addressUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port) + path;
  }
  std::string hubUrl(const std::string& path) const {
    return std::string("https://") + kHubName + ":" + std::to_string(port) + path;
  }
};
Hub* hub = nullptr;

// Makes the certificates and starts the hub; before any thread exists, since it forks.
bool startHub() {
  auto root = tools::makeRootAuthority("Corvana Bench Root");
  if (!root) return false;
  tools::CertificateProfile profile;
  profile.commonName = "Hub";
  profile.dnsNames = {kHubName};
  auto identity = tools::makeCertificate(*root, profile);
  if (!identity) return false;
  hub = new Hub();
  hub->root = *root;
  std::ofstream(hub->rootPath()) << root->certificatePem;

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  hub->port = ntohs(address.sin_port);
  hub->process = ::fork();
  if (hub->process == 0) runHub(listener, *identity);
  ::close(listener);
  return hub->process > 0;
}

void stopHub() {
  if (hub == nullptr) return;
  if (hub->process > 0) {
    ::kill(hub->process, SIGTERM);
    ::waitpid(hub->process, nullptr, 0);
  }
  delete hub;
  hub = nullptr;
}

// --- The hub link, as JavaScript uses it. ---

// Counts what the module's stream delivers, as JavaScript would receive it.
class CountingOutlet : public platform::jsruntime::Module::EventOutlet {
 public:
  void reset() {
    bytes = 0;
    chunks = 0;
    closed = false;
    closedError.clear();
  }
  void send(const std::string& name, json body) override {
    if (name == "hubSseChunk") {
      bytes += body["data"].get_ref<const std::string&>().size();
      ++chunks;
    } else if (name == "hubSseClosed") {
      closedError = body.value("error", "");
      closed = true;
      platform::dispatch::Executor::current().stopMainLoop(0);
    }
  }
  // Main queue only.
  std::size_t bytes = 0;
  std::size_t chunks = 0;
  bool closed = false;
  std::string closedError;
};

// The "HubNetwork" module with the hub root as the app's resource.
struct Link {
  Link() {
    ::setenv("CORVANA_RESOURCES", hub->directory.path().c_str(), 1);
    module->setEventOutlet(outlet);
    definition.createHook()();
  }

  // Runs `function` with `arguments`; `onSettle` gets the settlement on the settling thread.
  void call(const std::string& function, platform::jsruntime::Arguments arguments,
            Promise::OnSettle onSettle) {
    for (const auto& f : definition.functions()) {
      if (f.name == function) {
        arguments.resize(f.arguments.size());
        f.body(arguments, Promise("HubNetwork." + function, std::move(onSettle)));
        return;
      }
    }
  }

  std::shared_ptr<CountingOutlet> outlet = std::make_shared<CountingOutlet>();
  std::shared_ptr<HubNetworkModule> module = std::make_shared<HubNetworkModule>();
  platform::jsruntime::ModuleDefinition definition = module->definition();
};

const json& linkOptions() {
  static const json options = {{"hubExpectedTlsHost", kHubName},
                               {"headers", {{"Accept", "application/json"}}}};
  return options;
}

// One call's settlement, waited for on the benchmark's thread.
struct Awaited {
  std::mutex mutex;
  std::condition_variable settled;
  std::optional<Settlement> outcome;  // guarded by mutex

  static Promise::OnSettle into(const std::shared_ptr<Awaited>& awaited) {
    return [awaited](const Settlement& s) {
      std::lock_guard lock(awaited->mutex);
      awaited->outcome = s;
      awaited->settled.notify_one();
    };
  }
  std::optional<Settlement> wait() {
    std::unique_lock lock(mutex);
    settled.wait_for(lock, kBound, [&] { return outcome.has_value(); });
    return outcome;
  }
};

// Returns an error text, or nothing when the fetch answered the facts.
std::optional<std::string> fetchOnce(Link& link) {
  auto awaited = std::make_shared<Awaited>();
  link.call("fetch", {hub->addressUrl(kFetchPath), linkOptions()}, Awaited::into(awaited));
  const std::optional<Settlement> outcome = awaited->wait();
  if (!outcome) return "the fetch did not answer";
  if (!outcome->resolved) return "the fetch failed: " + outcome->code + " " + outcome->message;
  const json& result = *outcome->value;
  if (result.value("status", 0) != 200 || result.value("body", "") != setupFacts()) {
    return "the fetch answered " + result.dump();
  }
  return std::nullopt;
}

// Returns an error text, or nothing when the fetch answered the `count` fields and the two others.
std::optional<std::string> fetchFieldsOnce(Link& link, int count) {
  auto awaited = std::make_shared<Awaited>();
  link.call("fetch", {hub->addressUrl(kFieldsPrefix + std::to_string(count)), linkOptions()},
            Awaited::into(awaited));
  const std::optional<Settlement> outcome = awaited->wait();
  if (!outcome) return "the fetch did not answer";
  if (!outcome->resolved) return "the fetch failed: " + outcome->code + " " + outcome->message;
  const json& result = *outcome->value;
  if (result.value("status", 0) != 200 || !result.contains("headers") ||
      result["headers"].size() != static_cast<std::size_t>(count) + 2) {
    return "the fetch answered status " + std::to_string(result.value("status", 0));
  }
  return std::nullopt;
}

// Times `fetch` one call after another, as BM_HubFetch does.
template <typename Fetch>
void timeFetches(benchmark::State& state, Fetch fetch) {
  Link link;
  if (auto error = fetch(link)) {  // the first connection pays for loading libraries
    state.SkipWithError(error->c_str());
    return;
  }
  std::string failure;
  double wall = 0;
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (auto error = fetch(link)) {
      failure = *error;
      break;
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double cpu = processCpuSeconds() - cpuBefore;
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["wall_ms_per_request"] = wall / n * 1e3;
  state.counters["cpu_ms_per_request"] = cpu / n * 1e3;
}

void BM_HubFetch(benchmark::State& state) { timeFetches(state, fetchOnce); }
BENCHMARK(BM_HubFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_HubFetchManyFields(benchmark::State& state) {
  timeFetches(state, [](Link& link) { return fetchFieldsOnce(link, kManyFields); });
}
BENCHMARK(BM_HubFetchManyFields)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_HubFetchFewFields(benchmark::State& state) {
  timeFetches(state, [](Link& link) { return fetchFieldsOnce(link, kFewFields); });
}
BENCHMARK(BM_HubFetchFewFields)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_HubEventStream(benchmark::State& state) {
  Link link;
  auto& executor = platform::dispatch::Executor::current();
  std::string failure;
  double wall = 0;
  std::size_t chunks = 0;
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    link.outlet->reset();
    const auto start = std::chrono::steady_clock::now();
    auto awaited = std::make_shared<Awaited>();
    link.call("openHubSse",
              {"bench", hub->addressUrl("/api/events?blocks=" + std::to_string(kStreamBlocks)),
               linkOptions()},
              Awaited::into(awaited));
    // The module answers at once; the stream goes on behind.
    const std::optional<Settlement> opened = awaited->wait();
    if (!opened || !opened->resolved) {
      failure = "the stream did not open";
      break;
    }
    // Bounds a stream that never ends; the closing event stops the loop first.
    platform::dispatch::WorkItem bound([&] { executor.stopMainLoop(1); });
    platform::dispatch::Queue::main().asyncAfter(kBound.count(), bound);
    executor.runMainLoop();
    bound.cancel();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!link.outlet->closed || !link.outlet->closedError.empty() ||
        link.outlet->bytes != streamBytes()) {
      failure = "the stream delivered " + std::to_string(link.outlet->bytes) + " of " +
                std::to_string(streamBytes()) + " bytes: " + link.outlet->closedError;
      break;
    }
    chunks += link.outlet->chunks;
  }
  const double cpu = processCpuSeconds() - cpuBefore;
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const double mebibytes = static_cast<double>(streamBytes()) * state.iterations() / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(streamBytes()) * state.iterations());
  state.counters["wall_ms_per_MiB"] = wall / mebibytes * 1e3;
  state.counters["cpu_ms_per_MiB"] = cpu / mebibytes * 1e3;
  state.counters["bytes_per_chunk"] =
      static_cast<double>(streamBytes()) * state.iterations() / static_cast<double>(chunks);
}
BENCHMARK(BM_HubEventStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// --- The floors. ---

struct CurlRun {
  double wall = 0;
  double cpu = 0;
  std::string failure;
};

// Runs one curl process fetching the facts `count` times, each on a fresh connection.
CurlRun runCurl(int count) {
  std::vector<std::string> arguments = {
      "curl",
      "--silent",
      "--show-error",
      "--cacert",
      hub->rootPath().string(),
      "--resolve",
      std::string(kHubName) + ":" + std::to_string(hub->port) + ":127.0.0.1",
      "--no-sessionid",
      "--tlsv1.2",
      "--header",
      "Accept: application/json",
      "--write-out",
      "%{http_code} %{num_connects} %{size_download}\\n"};
  for (int i = 0; i < count; ++i) {
    arguments.insert(arguments.end(), {"--output", "/dev/null", hub->hubUrl(kFetchPath)});
  }
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  CurlRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    run.failure = "no pipe";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string written;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    written.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  if (spawned != 0 || ::wait4(pid, &status, 0, &usage) != pid) {
    run.failure = "curl did not run";
    return run;
  }
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  // Every transfer answered the facts on a connection of its own.
  const std::string expected = "200 1 " + std::to_string(setupFacts().size()) + "\n";
  std::string everyAnswer;
  for (int i = 0; i < count; ++i) everyAnswer += expected;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || written != everyAnswer) {
    run.failure = "curl answered: " + written.substr(0, 200);
  }
  return run;
}

void BM_CurlFetch(benchmark::State& state) {
  std::string failure;
  double wall = 0;
  double cpu = 0;
  for (auto _ : state) {
    const CurlRun base = runCurl(kCurlBaseRequests);
    const CurlRun full = runCurl(kCurlRequests);
    if (!base.failure.empty() || !full.failure.empty()) {
      failure = base.failure + full.failure;
      break;
    }
    state.SetIterationTime(std::max(full.wall - base.wall, 1e-9));
    wall += full.wall - base.wall;
    cpu += full.cpu - base.cpu;
  }
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const double requests =
      static_cast<double>(state.iterations()) * (kCurlRequests - kCurlBaseRequests);
  state.SetItemsProcessed(static_cast<std::int64_t>(requests));
  state.counters["wall_ms_per_request"] = wall / requests * 1e3;
  state.counters["cpu_ms_per_request"] = cpu / requests * 1e3;
}
BENCHMARK(BM_CurlFetch)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// A blocking OpenSSL client: one connection, the request, then every byte to the end.
class RawStreamClient {
 public:
  RawStreamClient() : context_(SSL_CTX_new(TLS_client_method())) {
    // The same trust as the link's: the hub root alone, and the hub's name.
    X509_STORE* store = X509_STORE_new();
    BIO* text = BIO_new_mem_buf(hub->root.certificatePem.data(),
                                static_cast<int>(hub->root.certificatePem.size()));
    X509* root = PEM_read_bio_X509(text, nullptr, nullptr, nullptr);
    BIO_free(text);
    X509_STORE_add_cert(store, root);
    X509_free(root);
    SSL_CTX_set_cert_store(context_.get(), store);
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
    SSL_CTX_set_session_cache_mode(context_.get(), SSL_SESS_CACHE_OFF);
  }

  // Returns the body's length, or an error text.
  std::expected<std::size_t, std::string> read(const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(hub->port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd >= 0) ::close(fd);
      return std::unexpected("no connection");
    }
    SSL* ssl = SSL_new(context_.get());
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, kHubName);
    SSL_set1_host(ssl, kHubName);
    std::expected<std::size_t, std::string> result = std::unexpected("no handshake");
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + kHubName + ":" +
                                std::to_string(hub->port) + "\r\nAccept: application/json\r\n\r\n";
    if (SSL_connect(ssl) == 1 && writeAll(ssl, request)) {
      // As curl reads: at most one record's 16 KiB at a time.
      std::vector<char> buffer(16384);
      std::string head;
      std::size_t body = 0;
      bool inBody = false;
      int n = 0;
      while ((n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()))) > 0) {
        if (inBody) {
          body += static_cast<std::size_t>(n);
          continue;
        }
        head.append(buffer.data(), static_cast<std::size_t>(n));
        if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) {
          inBody = true;
          body = head.size() - end - 4;
          if (!head.starts_with("HTTP/1.1 200 ")) break;
        }
      }
      if (SSL_get_error(ssl, n) != SSL_ERROR_ZERO_RETURN || !head.starts_with("HTTP/1.1 200 ")) {
        result = std::unexpected("the stream did not end well: " + head.substr(0, 40));
      } else {
        result = body;
      }
    }
    SSL_free(ssl);
    ::close(fd);
    return result;
  }

 private:
  SslContext context_;
};

void BM_RawTlsEventStream(benchmark::State& state) {
  RawStreamClient client;
  std::string failure;
  double wall = 0;
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto body = client.read("/api/events?blocks=" + std::to_string(kStreamBlocks));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!body || *body != streamBytes()) {
      failure = body ? "read " + std::to_string(*body) + " bytes" : body.error();
      break;
    }
  }
  const double cpu = processCpuSeconds() - cpuBefore;
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const double mebibytes = static_cast<double>(streamBytes()) * state.iterations() / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(streamBytes()) * state.iterations());
  state.counters["wall_ms_per_MiB"] = wall / mebibytes * 1e3;
  state.counters["cpu_ms_per_MiB"] = cpu / mebibytes * 1e3;
}
BENCHMARK(BM_RawTlsEventStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Passes every run on to the console and keeps its counters, for the ratios.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto& kept = figures[run.run_name.function_name];
      for (const auto& [name, counter] : run.counters) kept[name] = counter.value;
    }
  }
  // Returns the counter `name` of `benchmark`, or 0.
  double figure(const std::string& benchmark, const std::string& name) const {
    auto found = figures.find(benchmark);
    if (found == figures.end()) return 0;
    auto counter = found->second.find(name);
    return counter == found->second.end() ? 0 : counter->second;
  }

  std::map<std::string, std::map<std::string, double>> figures;
};

void printRatios(const RecordingReporter& r) {
  const double ourWall = r.figure("BM_HubFetch", "wall_ms_per_request");
  const double ourCpu = r.figure("BM_HubFetch", "cpu_ms_per_request");
  const double curlWall = r.figure("BM_CurlFetch", "wall_ms_per_request");
  const double curlCpu = r.figure("BM_CurlFetch", "cpu_ms_per_request");
  std::printf("\n");
  if (ourWall > 0 && curlWall > 0 && curlCpu > 0) {
    std::printf(
        "RATIO hub fetch round trip, fresh connection each: %.2f ms wall, %.2f ms CPU per request "
        "= %.2fx curl's %.2f ms wall, %.2fx its %.2f ms CPU\n",
        ourWall, ourCpu, ourWall / curlWall, curlWall, ourCpu / curlCpu, curlCpu);
  } else {
    std::printf("no fetch ratio: a side of it failed or was not run\n");
  }
  const double streamWall = r.figure("BM_HubEventStream", "wall_ms_per_MiB");
  const double streamCpu = r.figure("BM_HubEventStream", "cpu_ms_per_MiB");
  const double rawWall = r.figure("BM_RawTlsEventStream", "wall_ms_per_MiB");
  const double rawCpu = r.figure("BM_RawTlsEventStream", "cpu_ms_per_MiB");
  if (streamWall > 0 && rawWall > 0 && rawCpu > 0) {
    std::printf(
        "RATIO hub event stream: %.0f MiB/s, %.2f ms CPU per MiB = %.2fx the time of a raw TLS "
        "read (%.0f MiB/s), %.2fx its %.2f ms CPU\n",
        1e3 / streamWall, streamCpu, streamWall / rawWall, 1e3 / rawWall, streamCpu / rawCpu,
        rawCpu);
  } else {
    std::printf("no event-stream ratio: a side of it failed or was not run\n");
  }
  const double manyWall = r.figure("BM_HubFetchManyFields", "wall_ms_per_request");
  const double manyCpu = r.figure("BM_HubFetchManyFields", "cpu_ms_per_request");
  const double fewWall = r.figure("BM_HubFetchFewFields", "wall_ms_per_request");
  const double fewCpu = r.figure("BM_HubFetchFewFields", "cpu_ms_per_request");
  if (manyWall > 0 && fewWall > 0 && fewCpu > 0) {
    std::printf(
        "RATIO hub fetch of a %zu-byte head in %d fields: %.2f ms wall, %.2f ms CPU per request = "
        "%.2fx the same bytes in %d fields (%.2f ms wall), %.2fx its %.2f ms CPU\n",
        kFieldBytes, kManyFields, manyWall, manyCpu, manyWall / fewWall, kFewFields, fewWall,
        manyCpu / fewCpu, fewCpu);
  } else {
    std::printf("no head-fields ratio: a side of it failed or was not run\n");
  }
}

}  // namespace
}  // namespace corvana::bench

int main(int argc, char** argv) {
  // Writes to a connection the other side has closed fail rather than end the program.
  ::signal(SIGPIPE, SIG_IGN);
  if (!corvana::bench::startHub()) {
    std::fprintf(stderr, "the loopback hub did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  corvana::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  corvana::bench::printRatios(reporter);
  corvana::bench::stopHub();
  return 0;
}
