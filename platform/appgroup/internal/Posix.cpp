#include "platform/appgroup/internal/Posix.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/appgroup/AppGroupError.h"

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

std::expected<void, Error> makePrivateDirectory(const std::string& path, unsigned mode) {
  if (path.empty()) return std::unexpected(posixError("Cannot create directory", path, ENOENT));
  // Each missing component is created in turn; one that exists already (made by another process
  // a moment ago, say) is fine as long as it is a directory.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string part = path.substr(0, end);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      return std::unexpected(posixError("Cannot create directory", part, errno));
    }
    if (end == std::string::npos) break;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return std::unexpected(posixError("Cannot inspect directory", path, errno));
  }
  // The folders hold sockets and files other processes of this user trust; one that another user
  // owns or can write to could be used to intercept them.
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(posixError("Not a directory", path, ENOTDIR));
  }
  if (info.st_uid != ::geteuid() || (info.st_mode & 0022) != 0) {
    return std::unexpected(posixError("Directory not private to this user", path, EPERM));
  }
  return {};
}

namespace {
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace

std::optional<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::expected<void, Error> writeFileAtomically(const std::string& path, std::string_view bytes,
                                               unsigned mode) {
  std::string pattern = path + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(posixError("Cannot create temporary file for", path, errno));
  auto fail = [&](std::string_view what) {
    int error = errno;
    ::close(fd);
    ::unlink(name.data());
    return std::unexpected(posixError(what, path, error));
  };
  if (::fchmod(fd, mode) != 0) return fail("Cannot set mode of");
  if (!writeAll(fd, bytes)) return fail("Cannot write");
  if (::fsync(fd) != 0) return fail("Cannot flush");
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(name.data());
    return std::unexpected(posixError("Cannot write", path, error));
  }
  if (::rename(name.data(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(name.data());
    return std::unexpected(posixError("Cannot replace", path, error));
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

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t value;
    std::uint32_t minimum;
    if ((byte & 0xe0) == 0xc0) {
      length = 2, value = byte & 0x1f, minimum = 0x80;
    } else if ((byte & 0xf0) == 0xe0) {
      length = 3, value = byte & 0x0f, minimum = 0x800;
    } else if ((byte & 0xf8) == 0xf0) {
      length = 4, value = byte & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      value = (value << 6) | (next & 0x3f);
    }
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace platform::appgroup::internal
