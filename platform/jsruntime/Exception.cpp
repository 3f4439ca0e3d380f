/*
 * Stores an exception's three texts; the base reason() returns the description unchanged, so a
 * subclass overriding it controls the JavaScript message.
 */
#include "platform/jsruntime/Exception.h"

#include <utility>

namespace platform::jsruntime {

Exception::Exception(std::string name, std::string description, std::string code)
    : name_(std::move(name)), description_(std::move(description)), code_(std::move(code)) {}

std::string Exception::reason() const { return description_; }

}  // namespace platform::jsruntime
