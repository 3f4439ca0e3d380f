/*
 * Picks the phase-2 transport from the options' dataset, the setup hint and what the extension
 * recorded about its Thread handling.
 */
#include "setupflow/MatterStandardPhase2Transport.h"

#include "platform/foundation/Unicode.h"
#include "setupflow/MatterOnboardingHints.h"

namespace corvana {
namespace {

constexpr std::string_view kSelectThreadNetworkPhase = "selectThreadNetwork";

}  // namespace

MatterStandardPhase2Transport resolveStandardPhase2Transport(
    const CommissioningOptions& options, const std::optional<std::string>& setupHint,
    const std::optional<std::string>& extensionLastPhase, bool extensionUsedThread) {
  using platform::foundation::trimmingWhitespacesAndNewlines;
  const std::optional<std::string> lastPhase =
      extensionLastPhase ? std::optional(trimmingWhitespacesAndNewlines(*extensionLastPhase))
                         : std::nullopt;
  // Computed before the condition, so the hint's log lines appear on every call; a missing hint
  // becomes empty text, which lacks the QR prefix and gives false.
  const bool hint = MatterOnboardingHints::useHubThreadNetwork(setupHint.value_or(""));
  const bool hasDataset =
      options.threadDataset && !trimmingWhitespacesAndNewlines(*options.threadDataset).empty();
  // Example: with a dataset, extensionUsedThread false and a last phase of "selectThreadNetwork"
  // plus a trailing newline, the result is ble after trimming; with extensionUsedThread true it is
  // onNetwork whatever the hint says.
  if (hasDataset && !extensionUsedThread && (hint || lastPhase == kSelectThreadNetworkPhase)) {
    return MatterStandardPhase2Transport::ble;
  }
  return MatterStandardPhase2Transport::onNetwork;
}

}  // namespace corvana
