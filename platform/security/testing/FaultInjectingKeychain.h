#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/security/Keychain.h"

namespace platform::security::testing {

// Forwards every call to another Keychain, except the operations a test has told to fail: those
// return the chosen status without reaching the store. Counts the calls of each operation, so a
// test can tell that the store was never touched. Safe to use from any thread.
class FaultInjectingKeychain final : public Keychain {
 public:
  explicit FaultInjectingKeychain(std::shared_ptr<Keychain> inner);

  // Each makes later calls of one operation fail with `status`; std::nullopt forwards again.
  void failFind(std::optional<OSStatus> status);
  void failCreate(std::optional<OSStatus> status);
  void failEnumerate(std::optional<OSStatus> status);
  void failDelete(std::optional<OSStatus> status);

  // Returns the number of calls of all operations so far, failed ones included.
  int callCount() const { return calls_.load(); }

  std::expected<SecKey, OSStatus> findPrivateKey(std::string_view applicationTag) override;
  std::expected<SecKey, Error> createPrivateKey(std::string_view applicationTag) override;
  std::expected<std::vector<KeyAttributes>, OSStatus> allPrivateKeys() override;
  OSStatus deletePrivateKeys(std::string_view applicationTag) override;

 private:
  // The status of a failing operation; 0 means "forward".
  std::atomic<OSStatus> find_{0}, create_{0}, enumerate_{0}, delete_{0};
  std::atomic<int> calls_{0};
  std::shared_ptr<Keychain> inner_;
};

}  // namespace platform::security::testing
