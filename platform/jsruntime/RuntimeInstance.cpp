#include "platform/jsruntime/RuntimeInstance.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/dispatch/Queue.h"
#include "platform/jsruntime/Errors.h"
#include "platform/jsruntime/ModuleHost.h"
#include "platform/jsruntime/RuntimeProcess.h"
#include "platform/log/Logger.h"

namespace platform::jsruntime {
namespace {

using nlohmann::json;
using platform::log::LogType;

const platform::log::Logger& logger() {
  static const platform::log::Logger instance("com.corvana.jsruntime", "Runtime");
  return instance;
}

// Deeper messages are refused before parsing: copying or destroying a JSON value recurses once
// per level, and a hostile line could otherwise exhaust the stack.
constexpr int kMaxNestingDepth = 256;

// The rejection code of a call whose answer is longer than the bridge carries.
constexpr const char* kAnswerTooLongCode = "E_ANSWER_TOO_LONG";

bool nestsTooDeeply(std::string_view line) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : line) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNestingDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The native end of the socket pair. Shared by everything that may still write (promises can be
// settled after the runtime has gone), so the descriptor is closed only once nobody can write
// to a reused number.
class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel() { close(); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Writes `message` as one line. Thread-safe; does nothing once the peer has gone. A line
  // longer than the bridge carries is not written: a settlement becomes a rejection saying so,
  // anything else is dropped and logged.
  void send(const json& message) {
    std::string line = lineFor(message);
    if (line.size() > RuntimeInstance::kMaxMessageBytes) {
      line = refusalFor(message);
      if (line.empty()) return;
    }
    line += '\n';
    std::lock_guard lock(mutex_);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0 && fd_ >= 0 && !broken_) {
      // MSG_NOSIGNAL: a peer that has died must not kill this process with SIGPIPE.
      const ssize_t n = ::send(fd_, data, left, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        broken_ = true;
        return;
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  static std::string lineFor(const json& message) {
    // Replacing invalid UTF-8 keeps dump() from throwing on text a module took from outside.
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
  }

  // Returns the line that answers an overlong settlement instead, or nothing for another message.
  static std::string refusalFor(const json& message) {
    const std::string tooLong =
        "longer than " + std::to_string(RuntimeInstance::kMaxMessageBytes) + " bytes";
    const std::string type = message.value("type", "");
    if ((type == "resolve" || type == "reject") && message.contains("id")) {
      logger().log(LogType::Error, "Rejected a call whose answer is " + tooLong);
      return lineFor(json{{"type", "reject"},
                          {"id", message["id"]},
                          {"code", kAnswerTooLongCode},
                          {"message", "The answer cannot cross the bridge: it is " + tooLong}});
    }
    if (type == "event") {
      logger().log(LogType::Error, "Dropped event \"" + message.value("name", "") + "\" of " +
                                       message.value("module", "") + ": it is " + tooLong);
    } else {
      logger().log(LogType::Error, "Dropped a message to the JavaScript runtime: it is " + tooLong);
    }
    return {};
  }

  // Ends both directions, which wakes the reader with end of file.
  void shutdown() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

  void close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::mutex mutex_;
  int fd_;               // guarded by mutex_
  bool broken_ = false;  // guarded by mutex_
};

void refuse(std::string_view why) {
  logger().log(LogType::Error,
               "Refused a message from the JavaScript runtime: " + std::string(why));
}

// The prelude writes each call as {"type":"call","id":N,...}, so the id can be read even from a
// line that cannot be parsed: the call is then answered instead of left pending for good.
std::optional<std::uint64_t> leadingCallId(std::string_view line) {
  constexpr std::string_view kPrefix = R"({"type":"call","id":)";
  constexpr std::size_t kMaxDigits = 15;  // ids stay exact JavaScript numbers
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  std::uint64_t id = 0;
  std::size_t digits = 0;
  while (digits < line.size() && digits <= kMaxDigits && line[digits] >= '0' &&
         line[digits] <= '9') {
    id = id * 10 + static_cast<std::uint64_t>(line[digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits > kMaxDigits || digits >= line.size() || line[digits] != ',') {
    return std::nullopt;
  }
  return id;
}

}  // namespace

struct RuntimeInstance::State : std::enable_shared_from_this<State> {
  explicit State(Options o) : options(std::move(o)) {}

  void readLoop(int fd, pid_t child);
  void handleLine(std::string_view line);
  // Logs why `line` is refused and, when it is a call whose id can be read, rejects the call.
  void refuseLine(std::string_view line, std::string_view why, std::string_view reason);
  void finish(int waitStatus);

  Options options;
  bool started = false;   // main queue
  bool finished = false;  // main queue
  std::shared_ptr<Channel> channel;
  std::unique_ptr<ModuleHost> host;  // main queue
  std::thread reader;

  std::mutex processMutex;
  pid_t pid = -1;
  bool reaped = false;  // guarded by processMutex: the pid may be reused once reaped
};

void RuntimeInstance::State::refuseLine(std::string_view line, std::string_view why,
                                        std::string_view reason) {
  refuse(why);
  auto id = leadingCallId(line);
  if (!id || !channel) return;
  channel->send(json{{"type", "reject"},
                     {"id", *id},
                     {"code", ModuleHost::kInvalidArgumentsCode},
                     {"message", "The call cannot cross the bridge: " + std::string(reason)}});
}

void RuntimeInstance::State::handleLine(std::string_view line) {
  if (line.empty()) return;
  const std::string tooLong = "longer than " + std::to_string(kMaxMessageBytes) + " bytes";
  if (line.size() > kMaxMessageBytes) return refuseLine(line, tooLong, "it is " + tooLong);
  if (nestsTooDeeply(line)) {
    return refuseLine(line, "nested too deeply",
                      "it nests deeper than " + std::to_string(kMaxNestingDepth) + " levels");
  }
  json message = json::parse(line, nullptr, false);
  if (message.is_discarded()) {
    return refuseLine(line, "not JSON", "it is not JSON text (or its text is not Unicode)");
  }
  dispatch::Queue::main().async([weak = weak_from_this(), message = std::move(message)] {
    auto self = weak.lock();
    if (self && self->host) self->host->handleMessage(message);
  });
}

void RuntimeInstance::State::readLoop(int fd, pid_t child) {
  std::string buffer;
  bool skipping = false;  // dropping the rest of an overlong line
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t searchFrom = buffer.size();
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t lineStart = 0;
    for (std::size_t end; (end = buffer.find('\n', searchFrom)) != std::string::npos;) {
      if (skipping) {
        skipping = false;
      } else {
        handleLine(std::string_view(buffer).substr(lineStart, end - lineStart));
      }
      lineStart = searchFrom = end + 1;
    }
    buffer.erase(0, lineStart);
    if (buffer.size() > kMaxMessageBytes) {
      // The buffer starts where the line does, unless the line is being skipped already.
      const std::string tooLong = "longer than " + std::to_string(kMaxMessageBytes) + " bytes";
      if (skipping) {
        refuse(tooLong);
      } else {
        refuseLine(buffer, tooLong, "it is " + tooLong);
      }
      buffer.clear();
      skipping = true;
    }
  }
  // Wait without reaping first, so that a concurrent kill() never hits a reused pid.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  int waitStatus = 0;
  {
    std::lock_guard lock(processMutex);
    while (::waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }
  dispatch::Queue::main().async([weak = weak_from_this(), waitStatus] {
    if (auto self = weak.lock()) self->finish(waitStatus);
  });
}

void RuntimeInstance::State::finish(int waitStatus) {
  if (finished) return;
  finished = true;
  int status;
  if (WIFSIGNALED(waitStatus)) {
    status = 128 + WTERMSIG(waitStatus);
    logger().log(LogType::Error, "The JavaScript runtime died (signal " +
                                     std::to_string(WTERMSIG(waitStatus)) + ")");
  } else {
    status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 1;
    logger().log(LogType::Default,
                 "The JavaScript runtime exited with status " + std::to_string(status));
  }
  auto endModules = [weak = weak_from_this(), status] {
    auto self = weak.lock();
    if (!self) return;
    auto done = [weak, status] {
      auto self = weak.lock();
      if (!self) return;
      self->host.reset();
      if (self->options.onExit) self->options.onExit(status);
    };
    if (self->host) {
      self->host->invalidate(std::move(done));
    } else {
      done();
    }
  };
  if (!options.willEnd) {
    endModules();
    return;
  }
  // The modules live on the main queue, whichever queue the answer comes from.
  options.willEnd([endModules = std::move(endModules)]() mutable {
    dispatch::Queue::main().async(std::move(endModules));
  });
}

RuntimeInstance::RuntimeInstance(Options options)
    : state_(std::make_shared<State>(std::move(options))) {}

RuntimeInstance::~RuntimeInstance() {
  if (state_->started) {
    {
      std::lock_guard lock(state_->processMutex);
      if (!state_->reaped) ::kill(state_->pid, SIGKILL);
    }
    state_->channel->shutdown();
    state_->reader.join();
    state_->channel->close();
  }
  state_->host.reset();
}

const std::optional<std::string>& RuntimeInstance::bundleURL() const {
  return state_->options.bundleURL;
}

ModuleHost* RuntimeInstance::moduleHost() const { return state_->host.get(); }

std::expected<void, platform::Error> RuntimeInstance::start(const std::string& source) {
  if (state_->started) {
    return std::unexpected(platform::Error::withDescription(
        kErrorDomain, kAlreadyStarted, "The JavaScript runtime has already been started"));
  }
  auto process = takePreparedRuntimeProcess(state_->options.nodeExecutable);
  if (!process) {
    auto spawned = spawnRuntimeProcess(state_->options.nodeExecutable);
    if (!spawned) {
      return std::unexpected(platform::Error::withDescription(
          kErrorDomain, kRuntimeUnavailable,
          "Could not start the JavaScript runtime: " + spawned.error().what + ": " +
              std::strerror(spawned.error().error)));
    }
    process = *spawned;
  }
  const pid_t pid = process->pid;

  state_->started = true;
  state_->pid = pid;
  state_->channel = std::make_shared<Channel>(process->channel);
  state_->host = std::make_unique<ModuleHost>(
      state_->options.modules,
      [channel = state_->channel](const json& message) { channel->send(message); });
  state_->channel->send(
      json{{"type", "init"}, {"modules", state_->host->describeModules()}, {"source", source}});
  state_->reader =
      std::thread([state = state_.get(), fd = process->channel, pid] { state->readLoop(fd, pid); });
  return {};
}

}  // namespace platform::jsruntime
