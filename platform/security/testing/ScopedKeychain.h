#pragma once

#include <memory>

#include "platform/security/Keychain.h"

namespace platform::security::testing {

// Makes defaultKeychain() return `keychain` while the object lives, then restores the previous
// one. Keep it as a fixture's first member so that it outlives the code under test.
class ScopedKeychain {
 public:
  explicit ScopedKeychain(std::shared_ptr<Keychain> keychain);
  ScopedKeychain(const ScopedKeychain&) = delete;
  ScopedKeychain& operator=(const ScopedKeychain&) = delete;
  ~ScopedKeychain();

 private:
  std::shared_ptr<Keychain> previous_;
};

}  // namespace platform::security::testing
