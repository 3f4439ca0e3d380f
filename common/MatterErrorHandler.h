#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace corvana {

// Turns a failed commissioning into what the installer sees: an upper-case failure class, a short
// message, a troubleshooting text and whether trying again can help, by an ordered list of rules
// over the error's domain, code, description and user info. Also owns the troubleshooting texts
// the watchdog uses, the attestation test of the system path, and two logging operations.
//
// A field-less value. Every operation is pure apart from logging; call it from any thread.
class MatterErrorHandler {
 public:
  struct Classification {
    std::string code;                    // "BLE_TIMEOUT", "ATTESTATION_FAILED", ...
    std::string message;                 // may be empty
    std::optional<std::string> details;  // troubleshooting text
    bool retriable = true;

    friend bool operator==(const Classification&, const Classification&) = default;
  };

  // Returns the classification of `error` by the first rule that matches.
  Classification classifyCommissioningError(const platform::Error& error) const;

  // Returns true when `error` is a device attestation failure. `errorLower` is its description
  // lower-cased, `userInfo` its user info and `errorDescription` its description.
  bool detectAttestationError(const platform::Error& error, std::string_view errorLower,
                              const platform::ErrorInfo& userInfo,
                              std::string_view errorDescription) const;

  // The text shown when no commissionable device was found.
  static std::string_view discoveryTroubleshootingHint();
  // The text shown when the device stopped answering during commissioning.
  static std::string_view timeoutTroubleshootingText();

  // Returns "Network connection failed", " (status: N)" when a status is given, then the
  // troubleshooting text for a device that got Wi-Fi credentials but could not connect.
  static std::string networkConnectionFailedMessage(std::optional<std::int64_t> status);

  // Logs the error's domain, code, descriptions and every user-info entry, nested errors
  // included, each line at error level and starting with `prefix`.
  void logNSErrorDeep(const platform::Error& error, std::string_view prefix = "") const;

  // Logs one commissioning step's outcome ("SUCCESS" or "FAIL") with the time, and the error in
  // depth when one is given. `error` is not kept.
  void logCommissioningStep(std::string_view step, std::string_view status,
                            const platform::Error* error = nullptr) const;
};

}  // namespace corvana
