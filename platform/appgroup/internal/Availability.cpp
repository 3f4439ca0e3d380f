/*
 * Keeps the two process-wide availability flags as function-local statics, made on first use and
 * both starting true, and checks suite names as single file names.
 */
#include "platform/appgroup/internal/Availability.h"

namespace platform::appgroup::internal {

std::atomic<bool>& containerAvailable() {
  static std::atomic<bool> available{true};
  return available;
}

std::atomic<bool>& suiteAvailable() {
  static std::atomic<bool> available{true};
  return available;
}

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace platform::appgroup::internal
