#include "platform/appgroup/internal/Posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/appgroup/AppGroupError.h"
#include "platform/foundation/Files.h"

namespace platform::appgroup::internal {

Error posixError(std::string_view what, std::string_view path, int errnoValue) {
  std::string description(what);
  description += " ";
  description += path;
  description += ": ";
  description += std::strerror(errnoValue);
  return Error::withDescription(kAppGroupErrorDomain, kAppGroupIoError, std::move(description),
                                {{"errno", static_cast<std::int64_t>(errnoValue)}});
}

namespace {

// The process's effective user, which nothing in it ever changes: read once rather than asked of
// the system at each check.
uid_t effectiveUser() {
  static const uid_t user = ::geteuid();
  return user;
}

// Creates `path` and each missing folder above it, from the nearest existing one down; one that
// exists already (made by another process a moment ago, say) is fine as long as it is a directory,
// which the caller checks.
std::expected<void, Error> makeDirectoryAndParents(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return {};
  const int error = errno;
  const std::size_t slash = path.find_last_of('/');
  if ((error != ENOENT && error != ENOTDIR) || slash == std::string::npos || slash == 0) {
    return std::unexpected(posixError("Cannot create directory", path, error));
  }
  if (auto made = makeDirectoryAndParents(path.substr(0, slash), mode); !made) return made;
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return std::unexpected(posixError("Cannot create directory", path, errno));
  }
  return {};
}

}  // namespace

std::expected<void, Error> makePrivateDirectory(const std::string& path, unsigned mode) {
  if (path.empty()) return std::unexpected(posixError("Cannot create directory", path, ENOENT));
  struct stat info {};
  // Folders are made only when the folder is missing (the first time, or after someone removed
  // it): an existing one is checked as it is.
  if (::lstat(path.c_str(), &info) != 0) {
    if (auto made = makeDirectoryAndParents(path, mode); !made) return made;
    if (::lstat(path.c_str(), &info) != 0) {
      return std::unexpected(posixError("Cannot inspect directory", path, errno));
    }
  }
  // The folders hold sockets and files other processes of this user trust; one that another user
  // owns or can write to could be used to intercept them.
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(posixError("Not a directory", path, ENOTDIR));
  }
  if (info.st_uid != effectiveUser() || (info.st_mode & 0022) != 0) {
    return std::unexpected(posixError("Directory not private to this user", path, EPERM));
  }
  return {};
}

std::expected<void, Error> openSharedFileDirectory(const std::string& path) {
  if (auto made = makePrivateDirectory(path); !made) return made;
  if (auto cleared = foundation::removeAbandonedTemporaryFiles(path); !cleared) {
    return std::unexpected(std::move(cleared).error());
  }
  return {};
}

std::expected<void, Error> syncDirectory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(posixError("Cannot open", path, errno));
  int result = ::fsync(fd);
  int error = errno;
  ::close(fd);
  if (result != 0) return std::unexpected(posixError("Cannot flush", path, error));
  return {};
}

}  // namespace platform::appgroup::internal
