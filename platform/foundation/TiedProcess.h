#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace platform::foundation {

// What to start as a tied process.
struct TiedProcessOptions {
  std::string executable;              // a path, or a name looked up on PATH when it has no slash
  std::vector<std::string> arguments;  // the whole argument vector, its first element included
  // Descriptors the child gets: `first` of this process becomes `second` of the child, without
  // close-on-exec. A `first` may be its own or another pair's `second` (a channel this process got
  // on a standard descriptor it had closed), and one `first` may go to several `second`s. Every
  // other descriptor is the child's only when it lacks close-on-exec.
  std::vector<std::pair<int, int>> descriptors;
  // Signals set back to their default action in the child, whatever this process does with them.
  std::vector<int> defaultSignals;
};

// Starts a child process, with this process's environment and an empty signal mask, that cannot
// outlive this process: the kernel kills it (SIGKILL) when this process ends, however it ends, and
// a child whose parent has already gone by the time it can tell ends before it runs anything.
//
// The kernel ties a child to the thread that started it, not to its process, so the child is
// started from the main thread when that is the caller, and else from a thread kept for this
// purpose for the life of the process, never from a thread that may end before the process does.
// Blocks until the child runs `executable` or has failed to; thread-safe. Returns the child's pid,
// which the caller must reap, or the errno of what failed (ENOENT for an executable that is not
// there, as execve gives it).
std::expected<pid_t, int> spawnTiedProcess(const TiedProcessOptions& options);

}  // namespace platform::foundation
