/*
 * Makes a new temporary folder with mkdtemp, pads its path to a requested length, points
 * CORVANA_HOME at it, and on destruction restores the previous value and removes the folder.
 */
#include "tests/platform/appgroup/TemporaryHome.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace corvana::testing {

TemporaryHome::TemporaryHome(std::size_t minimumLength) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/corvana-test-XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) std::abort();
  root_ = buffer.data();
  path_ = root_;
  while (path_.size() < minimumLength) path_ += "/long-folder-name-for-testing";
  std::filesystem::create_directories(path_);
  if (const char* previous = std::getenv("CORVANA_HOME")) {
    hadPrevious_ = true;
    previous_ = previous;
  }
  ::setenv("CORVANA_HOME", path_.c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
  if (hadPrevious_) {
    ::setenv("CORVANA_HOME", previous_.c_str(), 1);
  } else {
    ::unsetenv("CORVANA_HOME");
  }
  std::error_code ignored;
  // Removes root_, not path_, so the padding folders go too; errors are ignored.
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace corvana::testing
