#pragma once

#include <optional>
#include <string_view>

namespace corvana {

// The named steps of a commissioning. The JavaScript side sees each as its raw value
// ("parsing_qr"), in the "stage" of the "commissioningProgress" event.
enum class CommissioningStage {
  idle,
  parsingQr,
  startingController,
  bleScanning,  // never emitted; the name exists for the JavaScript side
  bleConnecting,
  paseEstablished,
  attestation,
  networkProvisioning,
  commissioning,
  completed,
  error,
};

// Returns the stage's raw value, the lower-case name JavaScript sees ("network_provisioning").
std::string_view rawValue(CommissioningStage stage);

// Returns the value of type E whose raw value is `raw`, or nothing for any other text.
template <typename E>
std::optional<E> fromRawValue(std::string_view raw);

template <>
std::optional<CommissioningStage> fromRawValue<CommissioningStage>(std::string_view raw);

}  // namespace corvana
