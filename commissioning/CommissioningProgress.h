#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "commissioning/CommissioningStage.h"

namespace corvana {

// One progress report of a commissioning: the payload of the "commissioningProgress" event.
// A plain value.
struct CommissioningProgress {
  CommissioningStage stage = CommissioningStage::idle;
  std::string message{};                // may be empty
  int progress = 0;                     // percent, 0 to 100
  std::optional<std::string> nodeId{};  // decimal text
  std::optional<std::int64_t> vendorId{};
  std::optional<std::int64_t> productId{};
  std::optional<std::string> code{};  // upper-case failure class ("BLE_TIMEOUT")
  std::optional<bool> retriable{};
  std::optional<std::string> details{};  // troubleshooting text

  // Returns the event payload: "stage" (raw value), "message" and "progress", then each of
  // "nodeId", "vendorId", "productId", "code", "retriable" and "details" only when set.
  nlohmann::json toDictionary() const;

  friend bool operator==(const CommissioningProgress&, const CommissioningProgress&) = default;
};

}  // namespace corvana
