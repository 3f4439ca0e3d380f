#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>

namespace platform::jsruntime {

// A Node.js process running the prelude, not yet told what to run, and this side's end of its
// channel (the process's file descriptor 3). The prelude waits for the "init" message, which
// names the modules and the bundle, so the process can be started before either is known.
//
// Kept apart from RuntimeInstance, with no dependency beyond the C++ library, so that a program
// can start its runtime before it loads anything else and hand it on (prepared processes below).
struct RuntimeProcess {
  int channel = -1;  // close-on-exec
  pid_t pid = -1;
};

struct RuntimeProcessFailure {
  std::string what;  // "socket pair" or the executable
  int error = 0;     // errno value
};

// Starts `executable` (looked up on PATH when it has no slash) with the prelude, its signal mask
// empty and SIGPIPE, SIGUSR1 and SIGUSR2 at their defaults, whatever this process does with them.
// The process is tied to this one (foundation::spawnTiedProcess): it is killed when this process
// ends, also after this process has executed another program in its place.
std::expected<RuntimeProcess, RuntimeProcessFailure> spawnRuntimeProcess(
    const std::string& executable);

// Kills `process`, closes its channel and reaps it.
void discardRuntimeProcess(const RuntimeProcess& process);

// A process started by spawnRuntimeProcess(`executable`) before this program was ready for it,
// handed over for the first RuntimeInstance that starts `executable` to take instead of starting
// its own. One at a time; an offer replaces (and discards) an earlier one still untaken.
// Thread-safe.
void offerPreparedRuntimeProcess(const std::string& executable, RuntimeProcess process);

// Returns the prepared process for `executable`, once, or nothing.
std::optional<RuntimeProcess> takePreparedRuntimeProcess(const std::string& executable);

// Discards the prepared process if nobody took it, so that it does not outlive the program.
void discardPreparedRuntimeProcess();

}  // namespace platform::jsruntime
