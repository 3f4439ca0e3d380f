/*
 * Builds the coded rejection, which hands the code to the base exception and keeps the message so
 * reason() returns it unchanged, and rejects promises with one.
 */
#include "common/CodedRejection.h"

#include <utility>

namespace corvana {

CodedRejection::CodedRejection(std::string code, std::string message)
    : Exception(code, message, code), message_(std::move(message)) {}

std::string CodedRejection::reason() const { return message_; }

void rejectCoded(const platform::jsruntime::Promise& promise, std::string code,
                 std::string message) {
  promise.reject(CodedRejection(std::move(code), std::move(message)));
}

}  // namespace corvana
