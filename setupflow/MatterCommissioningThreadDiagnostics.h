#pragma once

#include <functional>

#include "common/CommissioningOptions.h"

namespace corvana {

// Writes into the app's log what an installer needs when a Thread device cannot join the hub's
// network during the system setup flow: the hub's hand-off fields and the border routers the
// phone sees before the system's screens, and the extension's Thread scan after a failed flow.
// It changes nothing and never fails. Called on the main queue.
class MatterCommissioningThreadDiagnostics {
 public:
  MatterCommissioningThreadDiagnostics() = delete;

  static constexpr double kDefaultBrowseSeconds = 2.0;

  // Logs which Thread fields the hub handed over (never the dataset).
  static void logHubThreadHandoffFields(const CommissioningOptions& options);
  // Browses for Thread border routers for `timeoutSeconds` and logs them; `completion` runs on
  // the main queue about 0.1 s after the browse ends.
  static void logMeshcopBorderRoutersBeforeAppleUI(double timeoutSeconds,
                                                   std::function<void()> completion);
  // Logs the extension's Thread scan diagnostic and last phase, or that it wrote none.
  static void logExtensionThreadScanDiagnosticIfPresent();
};

}  // namespace corvana
