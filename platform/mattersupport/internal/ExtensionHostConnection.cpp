/*
 * Runs an extension host child process over a Unix socket pair and exchanges newline-delimited
 * JSON requests and replies with it. call() records each callback under a fresh id in the shared
 * pending map before writing the request. A reader thread parses reply lines, takes the matching
 * callback out of the map and posts it to the reply queue. When the host's output ends, the reader
 * marks the connection gone, fails every pending callback and reaps the process, and later calls
 * fail at once.
 */
#include "platform/mattersupport/internal/ExtensionHostConnection.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/TiedProcess.h"
#include "platform/mattersupport/MatterSupportErrors.h"

namespace platform::mattersupport::internal {

struct ExtensionHostConnection::Shared {
  explicit Shared(dispatch::Queue queue) : replyQueue(std::move(queue)) {}
  const dispatch::Queue replyQueue;
  std::mutex mutex;
  std::map<std::int64_t, OnReply> pending;  // guarded by mutex
  bool gone = false;                        // guarded by mutex: the host's output has ended
};

namespace {

Error hostStopped() {
  return Error::withDescription(kMatterSupportErrorDomain, kExtensionFailed,
                                "The device-setup extension stopped unexpectedly");
}

Error unavailable(const std::string& what) {
  return Error::withDescription(kMatterSupportErrorDomain, kExtensionUnavailable,
                                "The device-setup extension could not be started: " + what);
}

// A reply with an unknown or already answered id is dropped; the callback is posted after the lock
// is released, so it never runs under the mutex.
void deliver(const std::shared_ptr<ExtensionHostConnection::Shared>& shared, std::int64_t id,
             std::expected<json, Error> reply) {
  ExtensionHostConnection::OnReply onReply;
  {
    std::lock_guard lock(shared->mutex);
    auto it = shared->pending.find(id);
    if (it == shared->pending.end()) return;
    onReply = std::move(it->second);
    shared->pending.erase(it);
  }
  shared->replyQueue.async(
      [onReply = std::move(onReply), reply = std::move(reply)]() mutable { onReply(reply); });
}

// Reads the host's replies until its output ends, then fails what is still pending and reaps it.
void readReplies(std::shared_ptr<ExtensionHostConnection::Shared> shared, int fd, pid_t pid) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // Handles every complete line in the buffer; a partial line waits for the next read.
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
      json reply = json::parse(buffer.substr(0, end), nullptr, false);
      buffer.erase(0, end + 1);
      // Lines that are not JSON objects with an integer id are skipped, leaving their request
      // pending until the host ends.
      if (!reply.is_object() || !reply.contains("id") || !reply.at("id").is_number_integer())
        continue;
      const auto id = reply.at("id").get<std::int64_t>();
      // An "error" key wins over "result"; a reply with neither delivers null.
      if (reply.contains("error")) {
        deliver(shared, id, std::unexpected(errorFromJson(reply.at("error"))));
      } else {
        deliver(shared, id, reply.contains("result") ? reply.at("result") : json());
      }
    }
  }
  ::close(fd);
  std::map<std::int64_t, ExtensionHostConnection::OnReply> orphans;
  {
    std::lock_guard lock(shared->mutex);
    shared->gone = true;
    // Setting gone and taking the pending map under one lock means no call can register after the
    // host has gone and be missed.
    orphans.swap(shared->pending);
  }
  for (auto& [id, onReply] : orphans) {
    shared->replyQueue.async(
        [onReply = std::move(onReply)] { onReply(std::unexpected(hostStopped())); });
  }
  int status = 0;
  // Reaps the host so it does not linger as a zombie, retrying when interrupted.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<std::unique_ptr<ExtensionHostConnection>, Error> ExtensionHostConnection::start(
    const std::string& hostPath, const std::string& extensionPath, dispatch::Queue replyQueue) {
  // The host is checked up front, so a missing host gives a clear error instead of a spawn
  // failure.
  if (::access(hostPath.c_str(), X_OK) != 0)
    return std::unexpected(unavailable("no extension host at " + hostPath));
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return std::unexpected(unavailable(std::strerror(errno)));
  // Tied to the app: a host left running after the app died would hold the hand-off files open
  // and write into them with nobody reading.
  foundation::TiedProcessOptions options;
  options.executable = hostPath;
  options.arguments = {hostPath, extensionPath};
  // The child's end of the pair serves as both its standard input and its standard output.
  options.descriptors = {{fds[1], STDIN_FILENO}, {fds[1], STDOUT_FILENO}};
  auto spawned = foundation::spawnTiedProcess(options);
  ::close(fds[1]);
  if (!spawned) {
    ::close(fds[0]);
    return std::unexpected(unavailable(std::strerror(spawned.error())));
  }
  const pid_t pid = *spawned;
  // The reader thread gets its own duplicate descriptor, which it closes itself; fds[0] stays with
  // the object for writes and shutdown and is closed by the destructor.
  int readFd = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 0);
  // If the duplicate cannot be made, the spawned host is killed and reaped so no process is left
  // behind.
  if (readFd < 0) {
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(unavailable(std::strerror(errno)));
  }
  auto shared = std::make_shared<Shared>(std::move(replyQueue));
  std::thread reader(readReplies, shared, readFd, pid);
  return std::unique_ptr<ExtensionHostConnection>(
      new ExtensionHostConnection(fds[0], shared, std::move(reader)));
}

ExtensionHostConnection::~ExtensionHostConnection() {
  close();
  // The host ends once its input has: its operations never hold its exit.
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
}

void ExtensionHostConnection::call(json request, OnReply onReply) {
  // Ids start at 1 and rise by one per call on this connection.
  const std::int64_t id = nextId_++;
  request["id"] = id;
  {
    std::lock_guard lock(shared_->mutex);
    // Once the host's output has ended, the callback is failed asynchronously, still on the reply
    // queue.
    if (shared_->gone) {
      shared_->replyQueue.async(
          [onReply = std::move(onReply)] { onReply(std::unexpected(hostStopped())); });
      return;
    }
    // The callback is registered before sending, so even a fast reply finds it.
    shared_->pending.emplace(id, std::move(onReply));
  }
  std::string line = request.dump() + "\n";
  std::size_t sent = 0;
  // Loops until the whole line is written, since send may take only part of it.
  while (sent < line.size()) {
    // MSG_NOSIGNAL: a host that has gone is an error here, never a SIGPIPE for the app.
    ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the reader fails the request once the host's output ends
    sent += static_cast<std::size_t>(n);
  }
}

// Half-closes only the writing side: the host sees the end of its input while its remaining
// replies can still be read.
void ExtensionHostConnection::close() { ::shutdown(fd_, SHUT_WR); }

}  // namespace platform::mattersupport::internal
