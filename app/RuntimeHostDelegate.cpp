/*
 * Resolves the script source: an instance's own bundle address comes first, else the path of the
 * bundled main.jsbundle resource.
 */
#include "app/RuntimeHostDelegate.h"

#include "platform/foundation/Locations.h"

namespace corvana {

std::optional<std::string> RuntimeHostDelegate::sourceURL(
    const platform::jsruntime::RuntimeInstance& instance) const {
  if (instance.bundleURL()) return instance.bundleURL();
  return bundleURL();
}

std::optional<std::string> RuntimeHostDelegate::bundleURL() const {
  auto path = platform::foundation::pathForResource("main", "jsbundle");
  // When the resource is absent, sourceURL also yields nothing.
  if (!path) return std::nullopt;
  return path->string();
}

}  // namespace corvana
