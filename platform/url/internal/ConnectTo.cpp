/*
 * Keeps one process-wide list of connect-to rules behind a mutex: setConnectToRules replaces the
 * whole list and connectToRules returns a copy, so a reader never sees a half-made update.
 */
#include "platform/url/internal/ConnectTo.h"

#include <mutex>
#include <utility>

namespace platform::url::internal {
namespace {

std::mutex mutex;
std::vector<std::string>& rules() {
  static std::vector<std::string> installed;  // guarded by mutex
  return installed;
}

}  // namespace

std::vector<std::string> connectToRules() {
  std::lock_guard lock(mutex);
  return rules();
}

void setConnectToRules(std::vector<std::string> newRules) {
  std::lock_guard lock(mutex);
  rules() = std::move(newRules);
}

}  // namespace platform::url::internal
