#pragma once

#include <cstdint>
#include <vector>

namespace platform::dispatch::internal {

// The queues whose work the calling thread is running, innermost last. Both executors push a
// queue while they run its work (a sync pushes its target on the caller's thread).
std::vector<std::uint64_t>& queueStack();

// Keeps `id` on the calling thread's queue stack for the lifetime of the object.
class ScopedQueue {
 public:
  explicit ScopedQueue(std::uint64_t id) { queueStack().push_back(id); }
  ~ScopedQueue() { queueStack().pop_back(); }
  ScopedQueue(const ScopedQueue&) = delete;
  ScopedQueue& operator=(const ScopedQueue&) = delete;
};

bool isOnStack(std::uint64_t id);

// Ends the process with `message` on stderr: a sync onto a queue the caller is running on would
// wait forever.
[[noreturn]] void abortSyncDeadlock(const char* label);

inline constexpr std::uint64_t kMainQueueId = 1;
inline constexpr std::uint64_t kGlobalQueueId = 2;

}  // namespace platform::dispatch::internal
