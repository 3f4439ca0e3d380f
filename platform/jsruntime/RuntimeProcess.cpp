/*
 * Spawns Node.js processes that run the prelude, each joined to this side by a Unix socket pair
 * whose child end becomes its descriptor 3. A process-wide slot holds at most one spare process.
 * An offer fills the slot and discards whatever it replaces; a take hands the process out once,
 * and only for the same executable; discardPrepared empties the slot. Discarding a process kills
 * it, closes its channel and reaps it, always outside the mutex, so that waiting for a child never
 * blocks other callers.
 */
#include "platform/jsruntime/RuntimeProcess.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/foundation/TiedProcess.h"
#include "platform/jsruntime/Prelude.h"

namespace platform::jsruntime {

std::expected<RuntimeProcess, RuntimeProcessFailure> spawnRuntimeProcess(
    const std::string& executable) {
  int fds[2];
  // SOCK_CLOEXEC keeps both ends out of other programs; the child gets its end only through the
  // descriptor mapping to 3.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return std::unexpected(RuntimeProcessFailure{"socket pair", errno});
  }
  // Tied to this process: a runtime whose app has died, even before it could say what to run,
  // has nobody to answer its calls and must not run on.
  foundation::TiedProcessOptions options;
  options.executable = executable;
  options.arguments = {executable, "-e", std::string(preludeSource())};
  options.descriptors = {{fds[1], 3}};
  options.defaultSignals = {SIGPIPE, SIGUSR1, SIGUSR2};
  auto spawned = foundation::spawnTiedProcess(options);
  ::close(fds[1]);
  if (!spawned) {
    ::close(fds[0]);
    return std::unexpected(RuntimeProcessFailure{executable, spawned.error()});
  }
  const pid_t pid = *spawned;
  return RuntimeProcess{fds[0], pid};
}

void discardRuntimeProcess(const RuntimeProcess& process) {
  ::kill(process.pid, SIGKILL);
  ::close(process.channel);
  // Retried on EINTR so that the killed child is always reaped and not left as a zombie.
  while (::waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

namespace {

struct Prepared {
  std::mutex mutex;
  std::string executable;                 // guarded by mutex
  std::optional<RuntimeProcess> process;  // guarded by mutex
};

Prepared& prepared() {
  static auto* instance = new Prepared();  // never destroyed: may be used until the process exits
  return *instance;
}

}  // namespace

void offerPreparedRuntimeProcess(const std::string& executable, RuntimeProcess process) {
  std::optional<RuntimeProcess> replaced;
  {
    std::lock_guard lock(prepared().mutex);
    // The old process is taken out under the lock but discarded after the lock is released,
    // because discarding waits for the process to exit.
    replaced = std::exchange(prepared().process, process);
    prepared().executable = executable;
  }
  if (replaced) discardRuntimeProcess(*replaced);
}

std::optional<RuntimeProcess> takePreparedRuntimeProcess(const std::string& executable) {
  std::lock_guard lock(prepared().mutex);
  // A different executable leaves the process in the slot for a later matching take or a discard.
  if (!prepared().process || prepared().executable != executable) return std::nullopt;
  return std::exchange(prepared().process, std::nullopt);
}

void discardPreparedRuntimeProcess() {
  std::optional<RuntimeProcess> untaken;
  {
    std::lock_guard lock(prepared().mutex);
    untaken = std::exchange(prepared().process, std::nullopt);
  }
  if (untaken) discardRuntimeProcess(*untaken);
}

}  // namespace platform::jsruntime
