#include "platform/appgroup/Container.h"

#include <string>

#include "platform/appgroup/internal/Availability.h"
#include "platform/appgroup/internal/Locations.h"
#include "platform/appgroup/internal/Posix.h"

namespace platform::appgroup {

std::optional<std::filesystem::path> containerURL(std::string_view groupIdentifier) {
  if (!internal::containerAvailable().load()) return std::nullopt;
  // The identifier becomes a folder name: one that could climb out of AppGroups is no group.
  if (!internal::isPlainFileName(groupIdentifier)) return std::nullopt;
  // Private to this user: the hand-off files carry onboarding payloads with their setup codes.
  std::string path = internal::corvanaHome() + "/AppGroups/" + std::string(groupIdentifier);
  if (!internal::openSharedFileDirectory(path)) return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace platform::appgroup
