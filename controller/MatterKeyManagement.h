#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "controller/SecKeyMTRKeypair.h"
#include "platform/foundation/Error.h"
#include "platform/security/SecKey.h"
#include "platform/security/SecurityError.h"

namespace corvana {

// The phone's two kinds of P-256 private key, both kept in the Keychain and tied to one hub fabric
// by their application tag, and the certificate signing requests the hub signs for them:
// - the controller key ("ICAC" in its names), whose hub-signed certificate is the controller's
//   operational certificate;
// - the device-signer key, whose hub-signed intermediate certificate lets the phone sign each new
//   device's operational certificate itself.
//
// Stateless: all state lives in the Keychain and in the "icac_certificate" file. Safe to call from
// any thread. A key is created only when its tag has none (a lookup that answers "not found"); any
// other Keychain failure is returned, so a key the hub has signed is never replaced.
class MatterKeyManagement {
 public:
  MatterKeyManagement() = delete;

  static constexpr const char* kErrorDomain = "MatterKeyManagement";
  static constexpr std::int64_t kCSRErrorCode = -1;
  static constexpr std::int64_t kRegenerationFailedCode = 1;

  // KeyGenError: a Keychain lookup that failed, with its status under kStatusKey. (A key that
  // cannot be made fails with the Keychain's own error; a private key always has a public key.)
  static constexpr const char* kKeyGenErrorDomain = "MatterKeyManagement.KeyGenError";
  static constexpr std::int64_t kKeychainErrorCode = 0;
  static constexpr const char* kStatusKey = "OSStatus";

  static constexpr const char* kControllerKeyTagPrefix = "com.corvana.matter.icac.privatekey";
  static constexpr const char* kDeviceSignerKeyTagPrefix =
      "com.corvana.matter.device_signer_icac.privatekey";
  static constexpr const char* kCertificateFileName = "icac_certificate";
  static constexpr const char* kCSRCommonName = "Intermediate CA";

  struct KeypairAndCSR {
    std::string csr;  // base64 of the DER PKCS#10 request: standard, padded, one line
    std::shared_ptr<SecKeyMTRKeypair> keypair;
  };

  // Returns a request for the controller key of `fabricID`, creating the key when its tag has
  // none, and the key wrapped for the framework. A second call reuses the key. `storagePath` and
  // `isForUpdateNOC` have no effect.
  [[nodiscard]] static std::expected<KeypairAndCSR, platform::Error> generateICACKeypairAndCSR(
      const std::filesystem::path& storagePath, const std::optional<std::string>& fabricID,
      bool isForUpdateNOC);

  // The same for the device-signer key of `fabricID`.
  [[nodiscard]] static std::expected<KeypairAndCSR, platform::Error>
  generateDeviceSignerICACKeypairAndCSR(const std::optional<std::string>& fabricID);

  // Returns the existing device-signer key of `fabricID`; never creates one. Fails with a
  // KeyGenError (kKeychainErrorCode) holding the lookup's status.
  [[nodiscard]] static std::expected<std::shared_ptr<SecKeyMTRKeypair>, platform::Error>
  loadDeviceSignerICACKeypair(const std::optional<std::string>& fabricID);

  // Returns the controller key for the controller's hub-signed operational certificate, at
  // bring-up. Keeps a copy of `icacCertificate` as storagePath/"icac_certificate" when the key is
  // found under its tag and the file was missing. Tries the fabric identifier as given and with
  // its "0x" prefix toggled when the normalised tag has no key. As a last resort deletes every
  // other controller key and makes a new one, which then does not belong to the certificate.
  [[nodiscard]] static std::expected<std::shared_ptr<SecKeyMTRKeypair>, platform::Error>
  loadICACKeypairFromPICertificate(std::span<const std::uint8_t> icacCertificate,
                                   const std::filesystem::path& storagePath,
                                   const std::optional<std::string>& fabricID);

  // Returns the fabric identifier as tags carry it: spaces and tabs trimmed, one leading "0x" or
  // "0X" dropped, lower-cased; none when nothing is left (" 0xAB12 " gives "ab12", "0x" none).
  static std::optional<std::string> normalizedFabricID(const std::optional<std::string>& fabricID);

  // Returns prefix + "." + the normalised identifier, or the prefix alone without one.
  static std::string controllerKeyTag(const std::optional<std::string>& fabricID);
  static std::string deviceSignerKeyTag(const std::optional<std::string>& fabricID);

 private:
  static std::expected<platform::security::SecKey, platform::security::OSStatus> findPrivateKey(
      const std::string& tag);
  static std::expected<platform::security::SecKey, platform::Error> createICACPrivateKeyInKeychain(
      const std::string& tag);
  static std::expected<std::vector<std::uint8_t>, platform::Error> publicKeyBytes(
      const platform::security::SecKey& publicKey);
  static std::expected<std::vector<std::uint8_t>, platform::Error> createCSRFromPublicKey(
      const platform::security::SecKey& publicKey, const platform::security::SecKey& privateKey);
  static std::shared_ptr<SecKeyMTRKeypair> createMTRKeypair(platform::security::SecKey privateKey);
  static std::expected<std::shared_ptr<SecKeyMTRKeypair>, platform::Error>
  loadICACKeypairWithCertificate(std::span<const std::uint8_t> icacCertificate,
                                 const std::filesystem::path& storagePath,
                                 const std::optional<std::string>& fabricID);
  static std::vector<std::string> findAllICACKeysInKeychain();
  static void cleanupOldICACKeys(const std::optional<std::string>& currentFabricID);
  static platform::security::OSStatus deleteICACKeyFromKeychain(const std::string& tag);
};

}  // namespace corvana
