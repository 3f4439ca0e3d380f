#pragma once

#include <expected>
#include <string>

#include "platform/foundation/Error.h"

namespace platform::appgroup {

// An exclusive lock on a lock file, held across processes (and across threads of one process)
// while the object lives.
//
//   auto lock = FileLock::acquire(dir + "/suite.plist.lock");
//   if (!lock) return std::unexpected(std::move(lock).error());
//   ... load, modify, save ...
//   // released when `lock` goes
//
// The lock file is never removed or replaced, so every process locks the same file; lock a
// stable companion of a file that is replaced by rename, never the replaced file itself. Each
// acquire opens the file anew, so two FileLocks on one path exclude each other even inside one
// process. acquire() blocks until the lock is free; do not call it on the main queue for a lock
// that may be held for long. Movable, not copyable.
class FileLock {
 public:
  // Creates `path` (0600) when missing, then waits for the exclusive lock on it. Fails with
  // kAppGroupIoError when the file cannot be opened or locked; `path` must not be a symbolic
  // link.
  [[nodiscard]] static std::expected<FileLock, Error> acquire(const std::string& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  void release();

  int fd_ = -1;
};

}  // namespace platform::appgroup
