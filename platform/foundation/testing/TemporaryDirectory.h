#pragma once

#include <filesystem>

namespace platform::foundation::testing {

// A fresh, empty directory under the system's temporary directory, removed with everything in it
// when this object goes. Creation failing is a broken test machine, so it aborts the test program.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::foundation::testing
