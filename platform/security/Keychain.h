#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/security/SecKey.h"
#include "platform/security/SecurityError.h"

namespace platform::security {

// The attributes of one stored key, as an enumeration reports them.
struct KeyAttributes {
  std::string applicationTag;  // the tag's bytes, as given when the key was created
};

// The store of the app's permanent private keys: P-256 keys found by their application tag.
//
// A tag names at most one key: a create never replaces a key already stored under its tag. Keys
// persist across processes and restarts. Every method is safe to call from any thread and from
// several processes at once. Statuses: errSecSuccess, errSecItemNotFound (no key),
// errSecDuplicateItem (create under a taken tag), errSecDecode (a stored item is damaged), errSecIO
// (the store cannot be read or written).
class Keychain {
 public:
  virtual ~Keychain() = default;

  // Returns the private key stored under `applicationTag`, or the status: errSecItemNotFound
  // when there is none.
  [[nodiscard]] virtual std::expected<SecKey, OSStatus> findPrivateKey(
      std::string_view applicationTag) = 0;

  // Creates a random P-256 private key, stores it permanently under `applicationTag` and returns
  // it. Fails with errSecDuplicateItem when a key already has that tag (which stays untouched),
  // errSecIO when it cannot be stored.
  [[nodiscard]] virtual std::expected<SecKey, Error> createPrivateKey(
      std::string_view applicationTag) = 0;

  // Returns the attributes of every stored key, in a stable order; errSecItemNotFound when the
  // store holds none.
  [[nodiscard]] virtual std::expected<std::vector<KeyAttributes>, OSStatus> allPrivateKeys() = 0;

  // Deletes every key stored under `applicationTag`: errSecSuccess, or errSecItemNotFound when
  // there was none.
  [[nodiscard]] virtual OSStatus deletePrivateKeys(std::string_view applicationTag) = 0;
};

// Returns a Keychain that keeps each key as a 0600 file in `directory` (made 0700 on first use).
// File names are derived from a digest of the tag, so no tag text ever becomes part of a path.
std::shared_ptr<Keychain> makeFileKeychain(std::filesystem::path directory);

// Returns the Keychain of this process: the file-backed one in the "Keychain" folder of the
// app's home (CORVANA_HOME), unless a test has installed another (testing/ScopedKeychain.h).
std::shared_ptr<Keychain> defaultKeychain();

}  // namespace platform::security
