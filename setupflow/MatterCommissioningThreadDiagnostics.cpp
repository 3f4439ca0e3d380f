#include "setupflow/MatterCommissioningThreadDiagnostics.h"

#include <utility>

#include "platform/dispatch/Queue.h"

namespace corvana {

// The border-router browse these lines come from is not part of the app yet. Until it is, the
// diagnostics log nothing, and the browse step only keeps its place and its length in the flow,
// so that the pre-store and the screens start when they will with the browse.

void MatterCommissioningThreadDiagnostics::logHubThreadHandoffFields(
    const CommissioningOptions& /*options*/) {}

void MatterCommissioningThreadDiagnostics::logMeshcopBorderRoutersBeforeAppleUI(
    double timeoutSeconds, std::function<void()> completion) {
  platform::dispatch::Queue::main().asyncAfter(timeoutSeconds + 0.1, std::move(completion));
}

void MatterCommissioningThreadDiagnostics::logExtensionThreadScanDiagnosticIfPresent() {}

}  // namespace corvana
