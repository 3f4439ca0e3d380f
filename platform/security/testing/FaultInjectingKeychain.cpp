/*
 * A test Keychain that wraps another. Each operation first counts the call, then either returns
 * its configured fault status or forwards to the wrapped keychain. The fault settings and the
 * counter are atomics read on every call, so a test thread may change them while other threads
 * call in.
 */
#include "platform/security/testing/FaultInjectingKeychain.h"

#include <utility>

namespace platform::security::testing {

FaultInjectingKeychain::FaultInjectingKeychain(std::shared_ptr<Keychain> inner)
    : inner_(std::move(inner)) {}

void FaultInjectingKeychain::failFind(std::optional<OSStatus> status) {
  // Passing 0 also forwards, since 0 is the forwarding marker.
  find_ = status.value_or(0);
}
void FaultInjectingKeychain::failCreate(std::optional<OSStatus> status) {
  create_ = status.value_or(0);
}
void FaultInjectingKeychain::failEnumerate(std::optional<OSStatus> status) {
  enumerate_ = status.value_or(0);
}
void FaultInjectingKeychain::failDelete(std::optional<OSStatus> status) {
  delete_ = status.value_or(0);
}

std::expected<SecKey, OSStatus> FaultInjectingKeychain::findPrivateKey(
    std::string_view applicationTag) {
  // Counted before the fault check, so failed calls count too.
  ++calls_;
  if (OSStatus status = find_.load(); status != 0) return std::unexpected(status);
  return inner_->findPrivateKey(applicationTag);
}

std::expected<SecKey, Error> FaultInjectingKeychain::createPrivateKey(
    std::string_view applicationTag) {
  ++calls_;
  if (OSStatus status = create_.load(); status != 0) {
    // Creation is the one operation that returns an Error, so the status is wrapped with a fixed
    // description.
    return std::unexpected(statusError(status, "Injected key creation failure"));
  }
  return inner_->createPrivateKey(applicationTag);
}

std::expected<std::vector<KeyAttributes>, OSStatus> FaultInjectingKeychain::allPrivateKeys() {
  ++calls_;
  if (OSStatus status = enumerate_.load(); status != 0) return std::unexpected(status);
  return inner_->allPrivateKeys();
}

OSStatus FaultInjectingKeychain::deletePrivateKeys(std::string_view applicationTag) {
  ++calls_;
  if (OSStatus status = delete_.load(); status != 0) return status;
  return inner_->deletePrivateKeys(applicationTag);
}

}  // namespace platform::security::testing
