#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/jsruntime/Module.h"

namespace platform::jsruntime {

class ModuleHost;

// One running JavaScript runtime: a Node.js process that runs the built-in prelude and then the
// bundle, with a ModuleHost on this side that serves its NativeModules calls.
//
// The two sides exchange newline-delimited JSON over a socket pair, the process's end being its
// file descriptor 3. A reader thread parses what the process sends and queues each message on
// the main queue; a line that is not JSON, or longer than kMaxMessageBytes, is refused and
// logged. Nothing longer goes the other way either: a call whose answer would be is rejected with
// "E_ANSWER_TOO_LONG", and such an event is dropped and logged. When the process ends,
// everything it sent before has been handled, willEnd (when set) has let the modules go, the
// modules are destroyed (ModuleHost::invalidate), and then onExit runs once on the main queue
// with the process's exit status, or with 128 + the signal number when it was killed, which is
// also logged as the runtime dying.
//
// Lives on the main queue: make, start and destroy it there. Destroying a running instance kills
// its process and waits for its reader thread; onExit is then not called.
class RuntimeInstance {
 public:
  static constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;

  struct Options {
    // The modules to create, once each, when the instance starts.
    std::vector<ModuleFactory> modules;
    // The address this instance reports for its bundle (a script server's), if any.
    std::optional<std::string> bundleURL;
    // The Node.js executable; a name without a slash is looked up on PATH.
    std::string nodeExecutable = "node";
    // Called once on the main queue when the process has ended, while the modules are still
    // there; they are destroyed, and onExit follows, once it calls its argument, exactly once,
    // from any queue. The main loop runs meanwhile, so work that the modules' objects started can
    // finish. None: the modules are destroyed at once.
    std::function<void(std::function<void()> endModules)> willEnd;
    // Called once on the main queue when the process has ended and the modules are gone.
    std::function<void(int status)> onExit;
  };

  explicit RuntimeInstance(Options options);
  ~RuntimeInstance();
  RuntimeInstance(const RuntimeInstance&) = delete;
  RuntimeInstance& operator=(const RuntimeInstance&) = delete;

  // Returns the address this instance reports for its bundle, when it has one.
  const std::optional<std::string>& bundleURL() const;

  // Starts the process, creates the modules and runs the script at `source`: a file path, or an
  // http(s) address that the process fetches. Fails with kRuntimeUnavailable when the process
  // cannot be started (no module is created then) and kAlreadyStarted on a second call.
  [[nodiscard]] std::expected<void, platform::Error> start(const std::string& source);

  // Returns the module host while the modules live, else null.
  ModuleHost* moduleHost() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::jsruntime
