#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/Error.h"
#include "platform/jsruntime/Exception.h"

namespace platform::jsruntime {

// How a promise was settled, as the module host passes it on to JavaScript.
struct Settlement {
  bool resolved = false;
  // Resolved: the value, or nothing for an empty resolution (JavaScript sees undefined).
  std::optional<nlohmann::json> value;
  // Rejected: the error's code and message.
  std::string code;
  std::string message;

  static Settlement resolution(std::optional<nlohmann::json> value) {
    Settlement s;
    s.resolved = true;
    s.value = std::move(value);
    return s;
  }
  static Settlement rejection(std::string code, std::string message) {
    Settlement s;
    s.code = std::move(code);
    s.message = std::move(message);
    return s;
  }
};

// The JavaScript promise of one call of a native function.
//
// A cheap, shared handle: copies settle the same promise. Thread-safe: settle it from any thread
// or queue. Only the first settlement counts; later ones are ignored and logged, never sent.
class Promise {
 public:
  using OnSettle = std::function<void(const Settlement&)>;

  // Makes a pending promise. `label` names the call in log lines ("HubNetwork.fetch");
  // `onSettle` receives the first settlement, on the settling thread. Tests use this to run a
  // function body without a runtime.
  Promise(std::string label, OnSettle onSettle);

  // Resolves with nothing.
  void resolve() const;
  // Resolves with `value`.
  void resolve(nlohmann::json value) const;
  // Rejects with the exception's code and reason.
  void reject(const Exception& exception) const;
  // Rejects as the module host rejects for an error thrown by a throwing function: the code is
  // the error's "errorCode" text when it has one, else "<domain>:<code>"; the message is the
  // localized description.
  void reject(const platform::Error& error) const;

  // Returns true once the promise has been settled.
  bool isSettled() const;

 private:
  struct State;
  void settle(Settlement settlement, const char* how) const;

  std::shared_ptr<State> state_;
};

}  // namespace platform::jsruntime
