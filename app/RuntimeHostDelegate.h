#pragma once

#include <optional>
#include <string>

#include "platform/jsruntime/RuntimeFactoryDelegate.h"

namespace corvana {

// Tells the runtime factory where the app's script bundle is. Called on the main queue.
class RuntimeHostDelegate final : public platform::jsruntime::RuntimeFactoryDelegate {
 public:
  // Returns the address `instance` reports for its bundle (a development script server's) when
  // it has one, else bundleURL().
  std::optional<std::string> sourceURL(
      const platform::jsruntime::RuntimeInstance& instance) const override;

  // Returns the path of the app resource "main" of type "jsbundle", or nothing without it.
  std::optional<std::string> bundleURL() const override;
};

}  // namespace corvana
