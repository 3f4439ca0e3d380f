// The backend of the DNS-SD stand-in on the Avahi daemon, reached over the system D-Bus through
// libavahi-client. The only file that includes Avahi.
//
// One client and its threaded poll serve every session while any session lives. Avahi's
// callbacks run on the poll's thread with the poll's lock held; calls into Avahi from other
// threads take that lock. Sessions hand their reports to the callbacks of Backend, which hop to
// the caller's queue.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/dnssd/Backend.h"
#include "platform/foundation/SharedLibrary.h"
#include "platform/foundation/Unicode.h"

namespace platform::dnssd {
namespace {

constexpr const char* kCommonLibrary = "libavahi-common.so.3";

// The daemon keeps at most 1,024 objects for one client by default, and a resolution holds three
// (the service resolver and the host's two address-record browsers) for as long as it runs. This
// many resolutions hold 768, which leaves room for the browses of the same client.
constexpr std::size_t kResolveLimit = 256;
constexpr const char* kClientLibrary = "libavahi-client.so.3";

// The functions of libavahi-client and libavahi-common this backend calls, looked up when the
// first session starts: the program loads the libraries (and D-Bus's, which they pull in) only if
// it browses.
struct AvahiFunctions {
  decltype(&::avahi_client_errno) avahi_client_errno;
  decltype(&::avahi_client_free) avahi_client_free;
  decltype(&::avahi_client_new) avahi_client_new;
  decltype(&::avahi_record_browser_free) avahi_record_browser_free;
  decltype(&::avahi_record_browser_new) avahi_record_browser_new;
  decltype(&::avahi_service_browser_free) avahi_service_browser_free;
  decltype(&::avahi_service_browser_new) avahi_service_browser_new;
  decltype(&::avahi_service_resolver_free) avahi_service_resolver_free;
  decltype(&::avahi_service_resolver_new) avahi_service_resolver_new;
  decltype(&::avahi_string_list_get_next) avahi_string_list_get_next;
  decltype(&::avahi_string_list_get_size) avahi_string_list_get_size;
  decltype(&::avahi_string_list_get_text) avahi_string_list_get_text;
  decltype(&::avahi_threaded_poll_free) avahi_threaded_poll_free;
  decltype(&::avahi_threaded_poll_get) avahi_threaded_poll_get;
  decltype(&::avahi_threaded_poll_lock) avahi_threaded_poll_lock;
  decltype(&::avahi_threaded_poll_new) avahi_threaded_poll_new;
  decltype(&::avahi_threaded_poll_start) avahi_threaded_poll_start;
  decltype(&::avahi_threaded_poll_stop) avahi_threaded_poll_stop;
  decltype(&::avahi_threaded_poll_unlock) avahi_threaded_poll_unlock;
};

std::atomic<const AvahiFunctions*> loadedFunctions{nullptr};

// Returns the functions, loading the libraries on the first call. Thread-safe.
std::expected<const AvahiFunctions*, std::string> loadAvahi() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // Asked each time (a library loaded once is only looked up), so that a refusal holds however
  // early the libraries were first loaded.
  auto common = foundation::SharedLibrary::load(kCommonLibrary);
  if (!common) return std::unexpected(common.error());
  auto client = foundation::SharedLibrary::load(kClientLibrary);
  if (!client) return std::unexpected(client.error());
  if (const AvahiFunctions* loaded = loadedFunctions.load()) return loaded;
  auto find = [&](auto& slot, const char* name) {
    using Pointer = std::remove_reference_t<decltype(slot)>;
    slot = client->symbol<Pointer>(name);
    if (slot == nullptr) slot = common->symbol<Pointer>(name);
    return slot != nullptr;
  };
  auto made = std::make_unique<AvahiFunctions>();
  const bool complete = find(made->avahi_client_errno, "avahi_client_errno") &&
                        find(made->avahi_client_free, "avahi_client_free") &&
                        find(made->avahi_client_new, "avahi_client_new") &&
                        find(made->avahi_record_browser_free, "avahi_record_browser_free") &&
                        find(made->avahi_record_browser_new, "avahi_record_browser_new") &&
                        find(made->avahi_service_browser_free, "avahi_service_browser_free") &&
                        find(made->avahi_service_browser_new, "avahi_service_browser_new") &&
                        find(made->avahi_service_resolver_free, "avahi_service_resolver_free") &&
                        find(made->avahi_service_resolver_new, "avahi_service_resolver_new") &&
                        find(made->avahi_string_list_get_next, "avahi_string_list_get_next") &&
                        find(made->avahi_string_list_get_size, "avahi_string_list_get_size") &&
                        find(made->avahi_string_list_get_text, "avahi_string_list_get_text") &&
                        find(made->avahi_threaded_poll_free, "avahi_threaded_poll_free") &&
                        find(made->avahi_threaded_poll_get, "avahi_threaded_poll_get") &&
                        find(made->avahi_threaded_poll_lock, "avahi_threaded_poll_lock") &&
                        find(made->avahi_threaded_poll_new, "avahi_threaded_poll_new") &&
                        find(made->avahi_threaded_poll_start, "avahi_threaded_poll_start") &&
                        find(made->avahi_threaded_poll_stop, "avahi_threaded_poll_stop") &&
                        find(made->avahi_threaded_poll_unlock, "avahi_threaded_poll_unlock");
  if (!complete) return std::unexpected(std::string(kClientLibrary) + " lacks a function it needs");
  loadedFunctions.store(made.release());  // never destroyed: sessions may outlive main
  return loadedFunctions.load();
}

// The functions, once loadAvahi() has succeeded: every call below comes after a connection was
// made.
const AvahiFunctions& avahi() { return *loadedFunctions.load(); }

ErrorCode codeOf(int avahiError) {
  switch (avahiError) {
    case AVAHI_ERR_TIMEOUT:
      return ErrorCode::timeoutError;
    case AVAHI_ERR_NOT_FOUND:
    case AVAHI_ERR_DNS_NXDOMAIN:
      return ErrorCode::notFoundError;
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_ARGUMENT:
      return ErrorCode::badArgumentError;
    default:
      return ErrorCode::unknownError;
  }
}

// Avahi writes names without the root's final dot; the platform's names have it.
std::string withFinalDot(const char* name) {
  std::string text = name != nullptr ? name : "";
  if (!text.ends_with('.')) text += '.';
  return text;
}

std::optional<Address> addressOf(const AvahiAddress* address) {
  if (address == nullptr) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(address->data.data);
  if (address->proto == AVAHI_PROTO_INET) {
    return Address{Address::Family::ipv4, std::vector<std::uint8_t>(bytes, bytes + 4)};
  }
  if (address->proto == AVAHI_PROTO_INET6) {
    return Address{Address::Family::ipv6, std::vector<std::uint8_t>(bytes, bytes + 16)};
  }
  return std::nullopt;
}

std::vector<std::uint8_t> wireForm(AvahiStringList* txt) {
  // The client's list holds the entries in the order of the record on the network (checked
  // against the packets); avahi_string_list_serialize would write them last first.
  std::vector<std::uint8_t> bytes;
  for (AvahiStringList* entry = txt; entry != nullptr;
       entry = avahi().avahi_string_list_get_next(entry)) {
    const std::size_t size = std::min<std::size_t>(avahi().avahi_string_list_get_size(entry), 255);
    const std::uint8_t* text = avahi().avahi_string_list_get_text(entry);
    bytes.push_back(static_cast<std::uint8_t>(size));
    bytes.insert(bytes.end(), text, text + size);
  }
  // A record always holds one entry at least; an empty one is a single empty entry.
  if (bytes.empty()) bytes.push_back(0);
  return bytes;
}

// One client of the daemon with the thread that runs its poll.
class Connection {
 public:
  // Returns the connection every session shares while one lives, made anew when none does or
  // the daemon dropped the last one.
  static std::expected<std::shared_ptr<Connection>, ErrorDictionary> shared() {
    static std::mutex mutex;
    static std::weak_ptr<Connection> current;
    std::lock_guard lock(mutex);
    if (auto existing = current.lock(); existing && !existing->failed_.load()) return existing;
    if (!loadAvahi()) return std::unexpected(errorDictionary(ErrorCode::unknownError));
    auto made = std::shared_ptr<Connection>(new Connection);
    made->poll_ = avahi().avahi_threaded_poll_new();
    if (made->poll_ == nullptr) return std::unexpected(errorDictionary(ErrorCode::unknownError));
    int error = 0;
    made->client_ =
        avahi().avahi_client_new(avahi().avahi_threaded_poll_get(made->poll_), AvahiClientFlags(0),
                                 &Connection::onClientState, made.get(), &error);
    if (made->client_ == nullptr) return std::unexpected(errorDictionary(codeOf(error)));
    if (avahi().avahi_threaded_poll_start(made->poll_) < 0) {
      return std::unexpected(errorDictionary(ErrorCode::unknownError));
    }
    made->running_ = true;
    current = made;
    return made;
  }

  ~Connection() {
    // Stopping joins the poll's thread, so no callback runs once the client is freed.
    if (running_) avahi().avahi_threaded_poll_stop(poll_);
    if (client_ != nullptr) {
      // Freeing the client closes its D-Bus connection, which calls back into the poll; holding
      // the poll's (recursive) lock keeps the lock order of every other call into Avahi.
      avahi().avahi_threaded_poll_lock(poll_);
      avahi().avahi_client_free(client_);
      avahi().avahi_threaded_poll_unlock(poll_);
    }
    if (poll_ != nullptr) avahi().avahi_threaded_poll_free(poll_);
  }

  AvahiClient* client() const { return client_; }
  void lock() { avahi().avahi_threaded_poll_lock(poll_); }
  void unlock() { avahi().avahi_threaded_poll_unlock(poll_); }

 private:
  Connection() = default;

  static void onClientState(AvahiClient*, AvahiClientState state, void* userdata) {
    if (state == AVAHI_CLIENT_FAILURE) static_cast<Connection*>(userdata)->failed_.store(true);
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  bool running_ = false;
  std::atomic<bool> failed_{false};
};

// Holds the poll's lock for a scope (or nothing, for a session that never connected).
class Locked {
 public:
  explicit Locked(Connection* connection) : connection_(connection) {
    if (connection_ != nullptr) connection_->lock();
  }
  ~Locked() {
    if (connection_ != nullptr) connection_->unlock();
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Connection* connection_;
};

class AvahiBrowse final : public Backend::Session {
 public:
  AvahiBrowse(const std::string& type, const std::string& domain,
              Backend::BrowseCallbacks callbacks)
      : callbacks_(std::move(callbacks)) {
    auto connection = Connection::shared();
    if (!connection) {
      callbacks_.onFailure(connection.error());
      return;
    }
    connection_ = std::move(*connection);
    Locked lock(connection_.get());
    browser_ = avahi().avahi_service_browser_new(connection_->client(), AVAHI_IF_UNSPEC,
                                                 AVAHI_PROTO_UNSPEC, type.c_str(), domain.c_str(),
                                                 AvahiLookupFlags(0), &AvahiBrowse::onEvent, this);
    if (browser_ == nullptr) {
      callbacks_.onFailure(
          errorDictionary(codeOf(avahi().avahi_client_errno(connection_->client()))));
    }
  }

  ~AvahiBrowse() override {
    Locked lock(connection_.get());
    if (browser_ != nullptr) avahi().avahi_service_browser_free(browser_);
  }

 private:
  // An instance is reported once per interface and protocol it is seen on; the platform's
  // browser sees one service per instance name.
  using Sighting = std::pair<AvahiIfIndex, AvahiProtocol>;

  static void onEvent(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiBrowserEvent event, const char* name, const char* type,
                      const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<AvahiBrowse*>(userdata);
    if (event == AVAHI_BROWSER_FAILURE) {
      self->callbacks_.onFailure(
          errorDictionary(codeOf(avahi().avahi_client_errno(self->connection_->client()))));
      return;
    }
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    // The platform's names are Unicode text; an instance whose name is not is not a service.
    if (name == nullptr || !foundation::isValidUTF8(name)) return;
    ServiceInstance instance{name, withFinalDot(type), withFinalDot(domain)};
    auto& sightings = self->sightings_[instance];
    if (event == AVAHI_BROWSER_NEW) {
      const bool first = sightings.empty();
      sightings.insert({interface, protocol});
      if (first) self->callbacks_.onEvent({false, std::move(instance)});
      return;
    }
    if (sightings.erase({interface, protocol}) == 0) return;
    if (sightings.empty()) {
      self->sightings_.erase(instance);
      self->callbacks_.onEvent({true, std::move(instance)});
    }
  }

  Backend::BrowseCallbacks callbacks_;
  std::shared_ptr<Connection> connection_;
  AvahiServiceBrowser* browser_ = nullptr;
  std::map<ServiceInstance, std::set<Sighting>> sightings_;  // on the poll's thread
};

// Avahi's service resolver gives one address of the host; the platform gives all of them. So the
// resolution also browses the host's address records, and reports once the daemon's cache has
// given what it holds, and again for each address that shows up later.
class AvahiResolve final : public Backend::Session {
 public:
  AvahiResolve(const ServiceInstance& instance, Backend::ResolveCallbacks callbacks)
      : callbacks_(std::move(callbacks)) {
    auto connection = Connection::shared();
    if (!connection) {
      callbacks_.onFailure(connection.error());
      return;
    }
    connection_ = std::move(*connection);
    Locked lock(connection_.get());
    resolver_ = avahi().avahi_service_resolver_new(
        connection_->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, instance.name.c_str(),
        instance.type.c_str(), instance.domain.c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
        &AvahiResolve::onResolverEvent, this);
    if (resolver_ == nullptr) {
      const int error = avahi().avahi_client_errno(connection_->client());
      if (error == AVAHI_ERR_TOO_MANY_OBJECTS) {
        callbacks_.onRefused();
      } else {
        callbacks_.onFailure(errorDictionary(codeOf(error)));
      }
    }
  }

  ~AvahiResolve() override {
    Locked lock(connection_.get());
    freeRecordBrowsers();
    if (resolver_ != nullptr) avahi().avahi_service_resolver_free(resolver_);
  }

 private:
  static void onResolverEvent(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol,
                              AvahiResolverEvent event, const char*, const char*, const char*,
                              const char* hostName, const AvahiAddress* address, std::uint16_t port,
                              AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<AvahiResolve*>(userdata);
    if (event != AVAHI_RESOLVER_FOUND) {
      if (self->failed_) return;
      self->failed_ = true;
      self->callbacks_.onFailure(
          errorDictionary(codeOf(avahi().avahi_client_errno(self->connection_->client()))));
      return;
    }
    if (self->failed_) return;
    self->resolved_.port = port;
    self->resolved_.txtRecord = wireForm(txt);
    if (auto known = addressOf(address)) self->addAddress(std::move(*known));
    const std::string host = hostName != nullptr ? hostName : "";
    self->resolved_.hostName = withFinalDot(host.c_str());
    if (host != self->browsedHost_ && !self->browseAddresses(host) && !self->reported_) {
      self->refuse();
      return;
    }
    if (self->cacheReadsPending_ == 0) self->report();
  }

  static void onRecordEvent(AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol,
                            AvahiBrowserEvent event, const char*, std::uint16_t, std::uint16_t type,
                            const void* rdata, std::size_t size, AvahiLookupResultFlags,
                            void* userdata) {
    auto* self = static_cast<AvahiResolve*>(userdata);
    if (self->failed_) return;
    const auto* bytes = static_cast<const std::uint8_t*>(rdata);
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        Address address;
        if (type == AVAHI_DNS_TYPE_A && size == 4) {
          address = {Address::Family::ipv4, std::vector<std::uint8_t>(bytes, bytes + 4)};
        } else if (type == AVAHI_DNS_TYPE_AAAA && size == 16) {
          address = {Address::Family::ipv6, std::vector<std::uint8_t>(bytes, bytes + 16)};
        } else {
          return;
        }
        if (self->addAddress(std::move(address)) && self->cacheReadsPending_ == 0) self->report();
        return;
      }
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
      case AVAHI_BROWSER_ALL_FOR_NOW:
      case AVAHI_BROWSER_FAILURE:
        // Each record browser counts once, whichever of these comes first.
        if (self->cacheReadsDone_.insert({type, self->browseRound_}).second &&
            self->cacheReadsPending_ > 0 && --self->cacheReadsPending_ == 0) {
          self->report();
        }
        return;
      default:
        return;
    }
  }

  // Returns true when `address` was not known yet.
  bool addAddress(Address address) {
    auto& addresses = resolved_.addresses;
    if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) return false;
    addresses.push_back(std::move(address));
    return true;
  }

  // Returns false when the daemon refused a browser for holding too many objects of this client.
  bool browseAddresses(const std::string& host) {
    freeRecordBrowsers();
    browsedHost_ = host;
    ++browseRound_;
    cacheReadsPending_ = 0;
    for (std::uint16_t type :
         {std::uint16_t{AVAHI_DNS_TYPE_A}, std::uint16_t{AVAHI_DNS_TYPE_AAAA}}) {
      AvahiRecordBrowser* browser = avahi().avahi_record_browser_new(
          connection_->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, host.c_str(),
          AVAHI_DNS_CLASS_IN, type, AvahiLookupFlags(0), &AvahiResolve::onRecordEvent, this);
      if (browser == nullptr) {
        if (avahi().avahi_client_errno(connection_->client()) == AVAHI_ERR_TOO_MANY_OBJECTS) {
          return false;
        }
        continue;
      }
      recordBrowsers_.push_back(browser);
      ++cacheReadsPending_;
    }
    return true;
  }

  // Ends a resolution the daemon had no room for, with whatever it already held, so that its
  // objects go back to the daemon before it is tried again. Only before its first report: after
  // one, it goes on with the address the resolver gave rather than take that report back.
  void refuse() {
    failed_ = true;
    freeRecordBrowsers();
    callbacks_.onRefused();
  }

  void freeRecordBrowsers() {
    for (AvahiRecordBrowser* browser : recordBrowsers_) avahi().avahi_record_browser_free(browser);
    recordBrowsers_.clear();
  }

  void report() {
    reported_ = true;
    callbacks_.onResolved(resolved_);
  }

  Backend::ResolveCallbacks callbacks_;
  std::shared_ptr<Connection> connection_;
  AvahiServiceResolver* resolver_ = nullptr;
  // The rest is touched on the poll's thread only.
  std::vector<AvahiRecordBrowser*> recordBrowsers_;
  std::string browsedHost_;
  std::uint64_t browseRound_ = 0;
  int cacheReadsPending_ = 0;
  std::set<std::pair<std::uint16_t, std::uint64_t>> cacheReadsDone_;
  ResolvedService resolved_;
  bool failed_ = false;
  bool reported_ = false;
};

class AvahiBackend final : public Backend {
 public:
  std::unique_ptr<Session> browse(const std::string& type, const std::string& domain,
                                  BrowseCallbacks callbacks) override {
    return std::make_unique<AvahiBrowse>(type, domain, std::move(callbacks));
  }
  std::unique_ptr<Session> resolve(const ServiceInstance& instance,
                                   ResolveCallbacks callbacks) override {
    return std::make_unique<AvahiResolve>(instance, std::move(callbacks));
  }
  std::size_t resolveLimit() const override { return kResolveLimit; }
};

}  // namespace

Backend& avahiBackend() {
  static AvahiBackend* backend = new AvahiBackend;  // never destroyed: sessions may outlive main
  return *backend;
}

}  // namespace platform::dnssd

#if defined(__SANITIZE_THREAD__)
// libdbus takes two of its own mutexes in one order when a message goes out and in the other
// when a connection closes; it is not built for ThreadSanitizer, which reports that order as a
// possible deadlock inside libdbus alone. Only that report is silenced, for programs that link
// this backend.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so\n"; }
#endif
