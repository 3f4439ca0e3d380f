/*
 * Decides whether a setup code marks a Bluetooth-only accessory. The text overload trims the code,
 * requires the QR prefix and parses the payload, then hands it to the payload overload, which
 * masks the discovery capabilities down to the transport bits and compares them with Bluetooth LE
 * alone.
 */
#include "setupflow/MatterOnboardingHints.h"

#include <cstdio>
#include <string>

#include "platform/foundation/Unicode.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::matter::SetupPayload;

constexpr std::string_view kQrPrefix = "MT:";
// Soft-AP, Bluetooth LE and IP network; higher bits say nothing about the transport.
constexpr unsigned kTransportBits = 0x7;

// Formats the bits as lowercase hex without padding, so a value of 10 prints as 0xa.
std::string capsText(unsigned caps) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%x", caps);
  return text;
}

}  // namespace

bool MatterOnboardingHints::useHubThreadNetwork(std::string_view onboardingCode) {
  const std::string code = platform::foundation::trimmingWhitespacesAndNewlines(onboardingCode);
  // A manual pairing code lacks the prefix and returns false here with no log line.
  if (!code.starts_with(kQrPrefix)) return false;
  auto payload = SetupPayload::setupPayloadWithOnboardingPayload(code);
  if (!payload) {
    MatterLogger::debug("[OnboardingHints] Could not parse Matter onboarding payload");
    return false;
  }
  return useHubThreadNetwork(*payload);
}

bool MatterOnboardingHints::useHubThreadNetwork(const SetupPayload& payload) {
  const unsigned caps = payload.discoveryCapabilities();
  if (caps == platform::matter::DiscoveryCapabilities::kUnknown) {
    MatterLogger::info(
        "[OnboardingHints] Discovery capabilities unknown — hub Thread handoff skipped");
    return false;
  }
  // Bits above the three transport bits are masked off and do not matter, but Bluetooth LE
  // together with Soft-AP or IP fails the equality and takes the skip branch.
  if ((caps & kTransportBits) == platform::matter::DiscoveryCapabilities::kBLE) {
    MatterLogger::info("[OnboardingHints] Thread-first accessory (discoveryCapabilities=" +
                       capsText(caps) + ") — hub Thread handoff enabled");
    return true;
  }
  MatterLogger::info("[OnboardingHints] Wi\u2011Fi/IP-capable accessory (discoveryCapabilities=" +
                     capsText(caps) + ") — hub Thread handoff skipped");
  return false;
}

}  // namespace corvana
