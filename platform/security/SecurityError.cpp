/*
 * Turns a status and a description into an Error of the OSStatus domain, with the status as its
 * code.
 */
#include "platform/security/SecurityError.h"

#include <utility>

namespace platform::security {

Error statusError(OSStatus status, std::string description) {
  return Error::withDescription(kOSStatusErrorDomain, status, std::move(description));
}

}  // namespace platform::security
