#include "platform/appgroup/DarwinNotificationCenter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/appgroup/internal/Locations.h"
#include "platform/appgroup/internal/Posix.h"

namespace platform::appgroup {

struct DarwinNotificationObserver::State {
  State(std::uint64_t id, std::string name, dispatch::Queue queue,
        DarwinNotificationCenter::Callback callback)
      : id(id), name(std::move(name)), queue(std::move(queue)), callback(std::move(callback)) {}

  const std::uint64_t id;
  const std::string name;
  const dispatch::Queue queue;
  DarwinNotificationCenter::Callback callback;  // guarded by runMutex

  // Held while the callback runs, so that remove() on another thread waits for it; recursive so
  // that the callback may remove its own observer.
  std::recursive_mutex runMutex;
  bool removed = false;  // guarded by runMutex
  bool running = false;  // guarded by runMutex
};

namespace {

using State = DarwinNotificationObserver::State;

// Datagrams carry the notification name, which never needs to be longer than this.
constexpr std::size_t kMaxNameBytes = 1024;

std::string notificationDirectory() { return internal::runtimeDirectory() + "/notifications"; }

// Socket files are named "n-<hash of the name>-<pid>-<id>", so that a post finds the observers of
// its name from the folder listing alone. The datagram carries the full name, and a receiver
// drops one whose name differs, so a hash collision costs a datagram, not a false delivery.
std::string socketPrefix(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string prefix = "n-";
  for (int shift = 60; shift >= 0; shift -= 4) prefix += kDigits[(hash >> shift) & 0xf];
  prefix += '-';
  return prefix;
}

// A Unix socket address for `file` in a folder. Socket paths are limited to about 100 bytes,
// less than a test's temporary CORVANA_HOME may take, so a long folder is reached through its open
// descriptor in /proc instead.
struct SocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

std::expected<SocketAddress, Error> socketAddress(const std::string& directory, int directoryFd,
                                                  const std::string& file) {
  std::string path = directory + "/" + file;
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    path = "/proc/self/fd/" + std::to_string(directoryFd) + "/" + file;
  }
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return std::unexpected(internal::posixError("Socket path too long", path, ENAMETOOLONG));
  }
  SocketAddress result;
  result.address.sun_family = AF_UNIX;
  std::memcpy(result.address.sun_path, path.c_str(), path.size() + 1);
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return result;
}

void deliver(const std::shared_ptr<State>& state) {
  std::lock_guard lock(state->runMutex);
  if (state->removed) return;
  state->running = true;
  state->callback();
  state->running = false;
  // The callback removed its own observer: let go of what it captured now that it has returned.
  if (state->removed) state->callback = nullptr;
}

// The process's registrations and the one thread that reads every observer socket.
class Center {
 public:
  static Center& instance() {
    // Never destroyed: the reader thread may be waiting while the process exits.
    static auto* center = new Center();
    return *center;
  }

  std::expected<void, Error> add(const std::shared_ptr<State>& state) {
    std::string directory = notificationDirectory();
    if (auto made = internal::makePrivateDirectory(directory); !made) {
      return std::unexpected(std::move(made).error());
    }
    int directoryFd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0) {
      return std::unexpected(internal::posixError("Cannot open", directory, errno));
    }
    std::string file =
        socketPrefix(state->name) + std::to_string(::getpid()) + "-" + std::to_string(state->id);
    auto bound = bindSocket(directory, directoryFd, file);
    ::close(directoryFd);
    if (!bound) return std::unexpected(std::move(bound).error());
    int fd = *bound;

    std::lock_guard lock(mutex_);
    if (auto started = startReader(); !started) {
      ::close(fd);
      ::unlink((directory + "/" + file).c_str());
      return std::unexpected(std::move(started).error());
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = state->id;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
      int error = errno;
      ::close(fd);
      ::unlink((directory + "/" + file).c_str());
      return std::unexpected(internal::posixError("Cannot watch socket", file, error));
    }
    registrations_.emplace(state->id, Registration{fd, directory + "/" + file, state});
    return {};
  }

  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = registrations_.find(id);
    if (found == registrations_.end()) return;
    // Under mutex_, which the reader holds while it queues deliveries: once this returns, no
    // further delivery for this observer is queued.
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, found->second.fd, nullptr);
    ::close(found->second.fd);
    ::unlink(found->second.path.c_str());
    registrations_.erase(found);
  }

 private:
  struct Registration {
    int fd;
    std::string path;
    std::shared_ptr<State> state;
  };

  static std::expected<int, Error> bindSocket(const std::string& directory, int directoryFd,
                                              const std::string& file) {
    auto address = socketAddress(directory, directoryFd, file);
    if (!address) return std::unexpected(std::move(address).error());
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(internal::posixError("Cannot create socket", file, errno));
    auto bind = [&] {
      return ::bind(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length);
    };
    int result = bind();
    if (result != 0 && errno == EADDRINUSE) {
      // The name holds this process's id and a number it never reused, so the file was left by a
      // process that had the same id and is gone.
      ::unlinkat(directoryFd, file.c_str(), 0);
      result = bind();
    }
    if (result != 0) {
      int error = errno;
      ::close(fd);
      return std::unexpected(
          internal::posixError("Cannot bind socket", directory + "/" + file, error));
    }
    return fd;
  }

  // Requires: mutex_ held.
  std::expected<void, Error> startReader() {
    if (epollFd_ >= 0) return {};
    int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return std::unexpected(internal::posixError("Cannot create", "epoll", errno));
    epollFd_ = fd;
    std::thread([this] { readerLoop(); }).detach();
    return {};
  }

  void readerLoop() {
    std::array<epoll_event, 16> events;
    std::array<char, kMaxNameBytes> buffer;
    for (;;) {
      int count = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), -1);
      if (count < 0) continue;  // EINTR
      std::lock_guard lock(mutex_);
      for (int i = 0; i < count; ++i) {
        auto found = registrations_.find(events[static_cast<std::size_t>(i)].data.u64);
        if (found == registrations_.end()) continue;  // removed after the wait returned
        const Registration& registration = found->second;
        for (;;) {
          ssize_t size = ::recv(registration.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (size < 0) break;  // EAGAIN: drained
          if (std::string_view(buffer.data(), static_cast<std::size_t>(size)) !=
              registration.state->name) {
            continue;
          }
          registration.state->queue.async([state = registration.state] { deliver(state); });
        }
      }
    }
  }

  std::mutex mutex_;
  int epollFd_ = -1;  // guarded by mutex_ until set, then constant
  std::unordered_map<std::uint64_t, Registration> registrations_;  // guarded by mutex_
};

std::uint64_t nextObserverId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

}  // namespace

DarwinNotificationObserver::DarwinNotificationObserver(std::shared_ptr<State> state)
    : state_(std::move(state)) {}

DarwinNotificationObserver::DarwinNotificationObserver(DarwinNotificationObserver&&) noexcept =
    default;

DarwinNotificationObserver& DarwinNotificationObserver::operator=(
    DarwinNotificationObserver&& other) noexcept {
  if (this != &other) {
    remove();
    state_ = std::move(other.state_);
  }
  return *this;
}

DarwinNotificationObserver::~DarwinNotificationObserver() { remove(); }

void DarwinNotificationObserver::remove() {
  if (!state_) return;
  std::shared_ptr<State> state = std::move(state_);
  Center::instance().remove(state->id);
  std::lock_guard lock(state->runMutex);
  state->removed = true;
  if (!state->running) state->callback = nullptr;
}

std::expected<DarwinNotificationObserver, Error> DarwinNotificationCenter::addObserver(
    std::string name, dispatch::Queue queue, Callback callback) {
  if (name.size() > kMaxNameBytes) {
    return std::unexpected(internal::posixError("Notification name too long", name, EINVAL));
  }
  auto state = std::make_shared<State>(nextObserverId(), std::move(name), std::move(queue),
                                       std::move(callback));
  if (auto added = Center::instance().add(state); !added) {
    return std::unexpected(std::move(added).error());
  }
  return DarwinNotificationObserver(std::move(state));
}

void DarwinNotificationCenter::post(std::string_view name) {
  if (name.size() > kMaxNameBytes) return;
  std::string directory = notificationDirectory();
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;  // no folder: nobody has ever observed anything
  int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sender < 0) {
    ::closedir(listing);
    return;
  }
  const std::string prefix = socketPrefix(name);
  while (dirent* entry = ::readdir(listing)) {
    std::string file = entry->d_name;
    if (!file.starts_with(prefix)) continue;
    auto address = socketAddress(directory, ::dirfd(listing), file);
    if (!address) continue;
    ssize_t sent = ::sendto(sender, name.data(), name.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&address->address), address->length);
    // Nobody is bound there any more: its process ended without removing its observer.
    if (sent < 0 && errno == ECONNREFUSED) ::unlinkat(::dirfd(listing), file.c_str(), 0);
  }
  ::close(sender);
  ::closedir(listing);
}

}  // namespace platform::appgroup
