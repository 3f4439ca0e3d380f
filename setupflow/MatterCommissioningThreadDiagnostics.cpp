/*
 * Logs Thread diagnostics for the system setup flow into the app's log: the hub's hand-off fields,
 * the border routers the phone itself finds over _meshcop, and the scan diagnostic the extension
 * left in the App Group. The browse fills a shared sink through the discovery delegate. A timer on
 * the main queue then stops the browse, sorts and logs the sink's last table, and runs the
 * caller's completion. Nothing here returns an error: a missing diagnostic or an empty table is
 * logged as a warning.
 */
#include "setupflow/MatterCommissioningThreadDiagnostics.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "network/DiscoveryLogText.h"
#include "network/ThreadBorderRouterDiscovery.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Unicode.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

// Keeps the latest router table of one browse.
class MeshcopBrowseSink final : public ThreadBorderRouterDiscoveryDelegate {
 public:
  // Each update replaces the whole table, so only the last one before stop() gets logged.
  void didUpdateRouters(const std::vector<DiscoveredThreadBorderRouter>& routers) override {
    routers_ = routers;
  }
  void didFail(const platform::Error& error) override {
    MatterLogger::warning("[ThreadScan] _meshcop browse failed: " +
                          escapedForLog(error.localizedDescription()));
  }
  const std::vector<DiscoveredThreadBorderRouter>& routers() const { return routers_; }

 private:
  std::vector<DiscoveredThreadBorderRouter> routers_;
};

// An absent value reads "missing", while a present but blank value trims to an empty string and is
// logged as such.
std::string trimmedOrMissing(const std::optional<std::string>& text) {
  return text ? platform::foundation::trimmingWhitespacesAndNewlines(*text) : "missing";
}

}  // namespace

void MatterCommissioningThreadDiagnostics::logHubThreadHandoffFields(
    const CommissioningOptions& options) {
  // A dataset made only of whitespace counts as absent.
  const bool datasetPresent =
      !platform::foundation::trimmingWhitespacesAndNewlines(options.threadDataset.value_or(""))
           .empty();
  // The dataset holds the network key: only its presence is logged.
  MatterLogger::info(
      std::string("[ThreadScan] hub handoff fields datasetPresent=") +
      (datasetPresent ? "true" : "false") +
      " borderAgentIdHex=" + escapedForLog(trimmedOrMissing(options.borderAgentIdHex)) +
      " extendedPanIdHex=" + escapedForLog(trimmedOrMissing(options.extendedPanIdHex)));
}

void MatterCommissioningThreadDiagnostics::logMeshcopBorderRoutersBeforeAppleUI(
    double timeoutSeconds, std::function<void()> completion) {
  // The timer block captures the sink and the discovery, which keeps both alive until the browse
  // is stopped; this function itself returns at once.
  auto sink = std::make_shared<MeshcopBrowseSink>();
  auto discovery = ThreadBorderRouterDiscovery::create(sink);
  discovery->start(timeoutSeconds);
  // The extra 0.1 s lets the browse's last update arrive first: with the default 2.0 s the block
  // runs 2.1 s after start.
  platform::dispatch::Queue::main().asyncAfter(
      timeoutSeconds + 0.1, [sink, discovery, completion = std::move(completion)]() mutable {
        discovery->stop();
        std::vector<DiscoveredThreadBorderRouter> routers = sink->routers();
        ThreadBorderRouterDiscovery::sortRouters(routers);
        if (routers.empty()) {
          MatterLogger::warning(
              "[ThreadScan] host _meshcop: (empty) — phone did not see any Thread border router "
              "on LAN");
        } else {
          MatterLogger::info("[ThreadScan] host _meshcop: count=" + std::to_string(routers.size()));
          for (const DiscoveredThreadBorderRouter& router : routers) {
            MatterLogger::info(
                "[ThreadScan] host _meshcop instance=" + escapedForLog(router.instanceName) +
                " host=" + (router.hostname ? escapedForLog(*router.hostname) : "?") +
                " port=" + (router.port ? std::to_string(*router.port) : "?"));
          }
        }
        // Runs whether or not any router was seen, so the caller's flow always continues.
        completion();
      });
}

void MatterCommissioningThreadDiagnostics::logExtensionThreadScanDiagnosticIfPresent() {
  std::optional<std::string> diagnostic = MatterAppGroupHandoff::readThreadScanDiagnostic();
  if (!diagnostic) {
    MatterLogger::warning(
        "[ThreadScan] extension scan diagnostic: (not written — extension may not have reached "
        "selectThreadNetwork)");
    return;
  }
  MatterLogger::info("[ThreadScan] extension scan diagnostic: " + escapedForLog(*diagnostic));
  // The phase is logged only alongside a diagnostic; without one, the warning above stands alone.
  if (auto phase = MatterAppGroupHandoff::readExtensionPhase()) {
    MatterLogger::info("[ThreadScan] extension lastPhase=" + escapedForLog(*phase));
  }
}

}  // namespace corvana
