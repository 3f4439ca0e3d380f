/*
 * Receives the controller's two commissioning callbacks, logs each and passes the outcome to the
 * commissioner, which it holds by weak pointer. Each callback writes its log line first and then
 * locks the commissioner; if the commissioner is gone, it stops there and writes no step log and
 * forwards nothing. The session callback passes its optional error straight on. The completion
 * callback passes either the node identifier with no error, or no identifier with the error.
 */
#include "commissioning/MatterControllerDelegate.h"

#include <string>
#include <utility>

#include "commissioning/MatterCommissioner.h"
#include "common/MatterErrorHandler.h"
#include "shared/MatterLogger.h"

namespace corvana {

MatterControllerDelegate::MatterControllerDelegate(std::weak_ptr<MatterCommissioner> commissioner)
    : commissioner_(std::move(commissioner)) {}

void MatterControllerDelegate::commissioningSessionEstablishmentDone(
    platform::matter::DeviceController& /*controller*/, std::optional<platform::Error> error) {
  MatterLogger::info("✅ DELEGATE CALLBACK: Commissioning session establishment done - error: " +
                     (error ? error->localizedDescription() : std::string("none")));
  auto commissioner = commissioner_.lock();
  if (!commissioner) return;
  // The step log takes a pointer into the optional error, or null on success, so it must run
  // before the error is moved into the commissioner.
  MatterErrorHandler().logCommissioningStep("PASE_Establishment", error ? "FAIL" : "SUCCESS",
                                            error ? &*error : nullptr);
  commissioner->handleSessionEstablished(std::move(error));
}

void MatterControllerDelegate::commissioningComplete(
    platform::matter::DeviceController& /*controller*/, std::optional<platform::Error> error,
    std::optional<std::uint64_t> nodeID) {
  if (error) {
    MatterLogger::error("✅ DELEGATE CALLBACK: Commissioning complete - error: " +
                        error->localizedDescription());
  } else {
    MatterLogger::info("✅ DELEGATE CALLBACK: Commissioning complete - nodeID: " +
                       std::to_string(nodeID.value_or(0)));
  }
  auto commissioner = commissioner_.lock();
  if (!commissioner) return;
  if (error) {
    MatterErrorHandler().logCommissioningStep("CommissioningComplete", "FAIL", &*error);
    commissioner->handleCommissioningCompletion(std::nullopt, std::move(error));
  } else {
    MatterErrorHandler().logCommissioningStep("CommissioningComplete", "SUCCESS");
    commissioner->handleCommissioningCompletion(nodeID, std::nullopt);
  }
}

}  // namespace corvana
