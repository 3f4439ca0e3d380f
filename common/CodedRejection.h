#pragma once

#include <string>

#include "platform/jsruntime/Exception.h"
#include "platform/jsruntime/Promise.h"

namespace corvana {

// The rejection with which the app's native modules fail a call for a reason of their own: an
// upper-case code ("INIT_ERROR", "DISCOVERY_ERROR") and a message of the module's choosing, which
// JavaScript receives exactly as given, with nothing added, as the error's code and message.
// A value type; use it from any thread.
class CodedRejection final : public platform::jsruntime::Exception {
 public:
  CodedRejection(std::string code, std::string message);

  const std::string& message() const { return message_; }

  // Returns the message unchanged.
  std::string reason() const override;

 private:
  std::string message_;
};

// Rejects `promise` with a CodedRejection of `code` and `message`. Callable from any thread.
// Requires: the promise is still pending; it must not be settled again afterwards.
void rejectCoded(const platform::jsruntime::Promise& promise, std::string code,
                 std::string message);

}  // namespace corvana
