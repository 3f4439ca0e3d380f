#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/CommissioningOptions.h"

namespace corvana {

// How phase 2 of the system setup flow reaches a device that the operating system's setup
// screens have already handled: over the local IP network, or over Bluetooth LE. The raw value
// ("onNetwork", "ble") is what the commissioning engine and its log lines use.
enum class MatterStandardPhase2Transport { onNetwork, ble };

// Returns the transport's raw value. Inline, so that the commissioning engine can name a
// transport without linking the system flow.
constexpr std::string_view rawValue(MatterStandardPhase2Transport transport) {
  switch (transport) {
    case MatterStandardPhase2Transport::onNetwork:
      return "onNetwork";
    case MatterStandardPhase2Transport::ble:
      return "ble";
  }
  return "onNetwork";
}

// Chooses the phase-2 transport. Bluetooth LE only for a hub Thread setup (the options carry a
// Thread dataset) that the extension did not route through its Thread selection, when the setup
// code says the device is Bluetooth-only or the extension's last phase was "selectThreadNetwork";
// the local network otherwise. Always evaluates the setup hint (MatterOnboardingHints), so its
// log lines come with every call. Pure apart from logging; any thread.
MatterStandardPhase2Transport resolveStandardPhase2Transport(
    const CommissioningOptions& options, const std::optional<std::string>& setupHint,
    const std::optional<std::string>& extensionLastPhase, bool extensionUsedThread);

}  // namespace corvana
