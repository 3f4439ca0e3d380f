#include "platform/appgroup/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/appgroup/internal/Posix.h"

namespace platform::appgroup {

std::expected<FileLock, Error> FileLock::acquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(internal::posixError("Cannot open lock file", path, errno));
  // flock locks belong to the open file description, so this excludes other processes and other
  // opens in this one alike, and the kernel drops the lock if the holder dies.
  int result;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(internal::posixError("Cannot lock", path, error));
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  // Closing the only descriptor of the description releases the lock.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace platform::appgroup
