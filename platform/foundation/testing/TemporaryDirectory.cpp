/*
 * Creates a uniquely named directory with mkdtemp under the temporary directory. On destruction,
 * it makes every directory in the tree writable and then removes the whole tree.
 */
#include "platform/foundation/testing/TemporaryDirectory.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace platform::foundation::testing {

TemporaryDirectory::TemporaryDirectory() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  // If the system temporary directory cannot be found, /tmp is used instead.
  if (error) base = "/tmp";
  std::string pattern = (base / "corvana-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so `pattern` becomes the path of the created directory.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // Tests may leave read-only directories behind; make them writable so removal can go through.
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // Symlinks to directories are skipped, so chmod never changes anything outside the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, error);
}

}  // namespace platform::foundation::testing
