/*
 * Base defaults: unless a derived delegate overrides sourceURL, the factory fails with
 * kNoScriptSource.
 */
#include "platform/jsruntime/RuntimeFactoryDelegate.h"

namespace platform::jsruntime {

std::optional<std::string> RuntimeFactoryDelegate::sourceURL(const RuntimeInstance&) const {
  return std::nullopt;
}

std::optional<std::string> RuntimeFactoryDelegate::bundleURL() const { return std::nullopt; }

}  // namespace platform::jsruntime
