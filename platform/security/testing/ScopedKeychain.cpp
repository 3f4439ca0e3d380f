/*
 * Swaps the given keychain in as the default on construction and the previous one back on
 * destruction. Nested scopes must end in reverse order, or the keychain of an ended scope stays
 * installed.
 */
#include "platform/security/testing/ScopedKeychain.h"

#include <utility>

namespace platform::security {
namespace internal {
std::shared_ptr<Keychain> exchangeDefaultKeychain(std::shared_ptr<Keychain> keychain);
}  // namespace internal

namespace testing {

ScopedKeychain::ScopedKeychain(std::shared_ptr<Keychain> keychain)
    : previous_(internal::exchangeDefaultKeychain(std::move(keychain))) {}

ScopedKeychain::~ScopedKeychain() { internal::exchangeDefaultKeychain(std::move(previous_)); }

}  // namespace testing
}  // namespace platform::security
