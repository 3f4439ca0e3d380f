/*
 * Marks the library refused on construction and lifts the refusal on destruction, through the hook
 * that SharedLibrary::load consults.
 */
#include "platform/foundation/testing/ScopedLibraryRefusal.h"

#include <utility>

namespace platform::foundation::testing {

ScopedLibraryRefusal::ScopedLibraryRefusal(std::string soname) : soname_(std::move(soname)) {
  internal::setLibraryRefused(soname_, true);
}

ScopedLibraryRefusal::~ScopedLibraryRefusal() { internal::setLibraryRefused(soname_, false); }

}  // namespace platform::foundation::testing
