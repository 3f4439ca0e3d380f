#pragma once

#include <string>

namespace platform::foundation::testing {

// Makes SharedLibrary::load refuse `soname` for its lifetime, loaded before or not, so that a test
// can see what a layer does on a machine without that library:
//
//   ScopedLibraryRefusal noCurl("libcurl.so.4");
//
// Refuse a library only while no other thread of the test is loading it.
class ScopedLibraryRefusal {
 public:
  explicit ScopedLibraryRefusal(std::string soname);
  ScopedLibraryRefusal(const ScopedLibraryRefusal&) = delete;
  ScopedLibraryRefusal& operator=(const ScopedLibraryRefusal&) = delete;
  ~ScopedLibraryRefusal();

 private:
  std::string soname_;
};

namespace internal {
// Defined beside SharedLibrary::load, which it steers.
void setLibraryRefused(const std::string& soname, bool refused);
}  // namespace internal

}  // namespace platform::foundation::testing
