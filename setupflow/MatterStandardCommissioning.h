#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/CommissioningOptions.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UUID.h"
#include "setupflow/MatterStandardCommissioningErrors.h"

namespace corvana {

// What "startStandardCommissioning" resolves with: what the extension left in the App Group.
struct StandardCommissioningResult {
  std::string onboardingPayload;
  platform::foundation::UUID commissioningId;
  std::optional<std::string> deviceName;
};

// The system path's start: runs the operating system's Matter add-device request (its screens
// find the device, put it on a network and call the device-setup extension), after clearing the
// previous run's hand-off state and, when the hub gave a Thread dataset, preparing the Thread
// hand-off and the system credential store; every failure becomes an error with an "errorCode" of
// MatterStandardCommissioningErrorCode.
//
// Static operations. performRequest() and the launchers run on the main queue and never block
// it: while the screens are up, the main queue goes on serving (the app's ready handler runs
// there). The pure operations may be called from any thread.
class MatterStandardCommissioning {
 public:
  MatterStandardCommissioning() = delete;

  using Completion = std::function<void(std::optional<platform::Error>)>;
  using ResultCompletion =
      std::function<void(std::expected<StandardCommissioningResult, platform::Error>)>;

  // Runs one system flow (see the class comment). `completion` runs once on the main queue,
  // never inside this call: nothing when the screens completed; otherwise the clearing's or the
  // Thread hand-off's error as it is, or the screens' failure mapped by the rules of the flow
  // (the extension's recorded error, cancellation, attestation, else flowInterrupted). Requires:
  // the main queue.
  static void performRequest(std::optional<std::string> setupHint,
                             std::optional<CommissioningOptions> commissioningOptions,
                             Completion completion);

  // Returns `error` when it carries an "errorCode"; otherwise cancelled (URL-loading
  // cancellation, or "cancel" in its description) or sessionFailed, with its description.
  static platform::Error standardError(const platform::Error& error);

  // Returns true when `error` or one of the underlying errors below it, up to depth 5, is a device
  // attestation failure.
  static bool isAttestationFailure(const platform::Error& error, int depth = 0);

  // Returns "vendorId=0xVVVV productId=0xPPPP; <description>" when both identifiers are given,
  // else the description.
  static std::string attestationFailureMessage(std::optional<std::uint16_t> vendorId,
                                               std::optional<std::uint16_t> productId,
                                               std::string_view description);

  // Passes `failure` on; on success takes the onboarding payload from the App Group (nothing
  // there: flowInterrupted) and reads, without taking, the device name. Calls `completion` here.
  static void finishWithAppGroupPayload(const std::optional<platform::Error>& failure,
                                        const ResultCompletion& completion);
};

// Starts the system flow from completion-handler code. Both run on the main queue.
class MatterStandardCommissioningBridge {
 public:
  MatterStandardCommissioningBridge() = delete;

  // For "startWithStandardCommissioning": the flow with the options (so with the Thread step
  // when they carry a dataset); `completion` gets nothing, or standardError() of the failure.
  static void run(std::optional<std::string> setupHint,
                  std::optional<CommissioningOptions> commissioningOptions,
                  MatterStandardCommissioning::Completion completion);
  // For "startStandardCommissioning": the flow without options, then what the extension left.
  static void run(std::optional<std::string> setupHint,
                  MatterStandardCommissioning::ResultCompletion completion);
};

}  // namespace corvana
