/*
 * Keeps the phone's ICAC private keys in the default keychain under tags built from a prefix and
 * the normalized fabric ID, and turns a key into the base64 DER PKCS#10 request for signing. The
 * generate operations load the key for their tag or, only when the keychain reports it missing,
 * create one, then build the request from its public key. The load operations only look keys up;
 * the certificate-based one also stores the certificate and, as a last resort, deletes other
 * controller keys and makes a new one. Any keychain status other than not found comes back as an
 * error.
 */
#include "controller/MatterKeyManagement.h"

#include <string_view>
#include <utility>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Unicode.h"
#include "platform/security/CertificateSigningRequestBuilder.h"
#include "platform/security/Keychain.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::Error;
using platform::security::OSStatus;
using platform::security::SecKey;

// Renders an absent value as the word nil for log lines.
std::string orNil(const std::optional<std::string>& text) { return text.value_or("nil"); }

// Example: normalized "ab12" gives the prefix followed by ".ab12"; nothing gives the bare prefix,
// so every call without a fabric ID shares one tag.
std::string tagFor(const char* prefix, const std::optional<std::string>& normalized) {
  return normalized ? std::string(prefix) + "." + *normalized : std::string(prefix);
}

// Wraps a keychain status as an error of the key-generation domain and keychain code, carrying the
// raw status under kStatusKey as well as in the text.
Error keychainError(OSStatus status) {
  return Error::withDescription(MatterKeyManagement::kKeyGenErrorDomain,
                                MatterKeyManagement::kKeychainErrorCode,
                                "Keychain lookup failed (OSStatus " + std::to_string(status) + ")",
                                {{MatterKeyManagement::kStatusKey, std::int64_t{status}}});
}

// substr clamps to the text's length, so a text shorter than the prefix just compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void logIdentifierLines(const std::optional<std::string>& fabricID, const std::string& tag) {
  MatterLogger::info("   - Fabric ID: " + orNil(fabricID));
  MatterLogger::info("   - Normalized Fabric ID: " +
                     orNil(MatterKeyManagement::normalizedFabricID(fabricID)));
  MatterLogger::info("   - Keychain tag: " + tag);
}

}  // namespace

// Trims spaces and tabs, drops one 0x or 0X, and lowercases ASCII letters. Example: " 0xAB12\t"
// gives "ab12"; "0x" or blanks alone give nothing, like an absent ID.
std::optional<std::string> MatterKeyManagement::normalizedFabricID(
    const std::optional<std::string>& fabricID) {
  if (!fabricID) return std::nullopt;
  std::string_view text = *fabricID;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Only one prefix goes and only after trimming, so "0x0xAB" keeps its inner prefix and becomes
  // "0xab".
  if (startsWith(text, "0x") || startsWith(text, "0X")) text.remove_prefix(2);
  if (text.empty()) return std::nullopt;
  std::string normalized(text);
  for (char& c : normalized) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return normalized;
}

// Both tag functions normalize first, so "0xAB12" and "ab12" name the same key.
std::string MatterKeyManagement::controllerKeyTag(const std::optional<std::string>& fabricID) {
  return tagFor(kControllerKeyTagPrefix, normalizedFabricID(fabricID));
}

std::string MatterKeyManagement::deviceSignerKeyTag(const std::optional<std::string>& fabricID) {
  return tagFor(kDeviceSignerKeyTagPrefix, normalizedFabricID(fabricID));
}

// Returns the key or the keychain's status; callers tell errSecItemNotFound apart from every other
// status.
std::expected<SecKey, OSStatus> MatterKeyManagement::findPrivateKey(const std::string& tag) {
  return platform::security::defaultKeychain()->findPrivateKey(tag);
}

std::expected<SecKey, Error> MatterKeyManagement::createICACPrivateKeyInKeychain(
    const std::string& tag) {
  auto key = platform::security::defaultKeychain()->createPrivateKey(tag);
  if (!key) return std::unexpected(std::move(key).error());
  MatterLogger::info("Created ICAC private key in Keychain with tag: " + tag);
  return key;
}

// The public key's external representation, the bytes handed to the request builder below.
std::expected<std::vector<std::uint8_t>, Error> MatterKeyManagement::publicKeyBytes(
    const SecKey& publicKey) {
  auto point = publicKey.copyExternalRepresentation();
  if (!point) return std::unexpected(std::move(point).error());
  return point;
}

// The builder signs with `privateKey` and gives PEM text; the armour is stripped and the base64
// body decoded, so the result is the DER request.
std::expected<std::vector<std::uint8_t>, Error> MatterKeyManagement::createCSRFromPublicKey(
    const SecKey& publicKey, const SecKey& privateKey) {
  auto point = publicKeyBytes(publicKey);
  if (!point) return std::unexpected(std::move(point).error());
  auto pem = platform::security::CertificateSigningRequestBuilder(kCSRCommonName)
                 .pemRequest(*point, privateKey);
  if (!pem) {
    return std::unexpected(Error::withDescription(
        kErrorDomain, kCSRErrorCode,
        "Failed to build PKCS#10 CSR: the request builder returned no request (" +
            pem.error().localizedDescription() + ")",
        {{Error::kUnderlyingErrorKey, platform::nested(pem.error())}}));
  }
  // Only the armour lines go: a base64 line may itself contain the letters "BEGIN" or "END", and
  // dropping it would still decode, to a damaged request.
  std::string base64;
  std::string_view rest = *pem;
  // Splits on line feeds and joins the kept lines without separators; the last line need not end
  // with one.
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Blank lines and the BEGIN and END armour lines are dropped; every other line is kept whole
    // as body.
    if (line.empty() || startsWith(line, "-----BEGIN ") || startsWith(line, "-----END ")) continue;
    base64 += line;
  }
  auto der = platform::foundation::base64Decode(base64);
  // A body that does not decode gives the CSR error code, without the decoder's own error.
  if (!der) {
    return std::unexpected(
        Error::withDescription(kErrorDomain, kCSRErrorCode, "Failed to decode base64 CSR data"));
  }
  return *std::move(der);
}

std::shared_ptr<SecKeyMTRKeypair> MatterKeyManagement::createMTRKeypair(SecKey privateKey) {
  MatterLogger::debug("Creating MTRKeypair from SecKey using custom implementation");
  return std::make_shared<SecKeyMTRKeypair>(std::move(privateKey));
}

std::expected<MatterKeyManagement::KeypairAndCSR, Error>
MatterKeyManagement::generateICACKeypairAndCSR(const std::filesystem::path& /*storagePath*/,
                                               const std::optional<std::string>& fabricID,
                                               bool /*isForUpdateNOC*/) {
  // The tag is fixed before any lookup, so the lookup and a possible creation always use the same
  // one.
  const std::string tag = controllerKeyTag(fabricID);
  MatterLogger::info("Loading or generating ICAC keypair locally on iOS device");
  logIdentifierLines(fabricID, tag);

  std::optional<SecKey> privateKey;
  // Three outcomes: the key exists and is reused, the keychain reports it missing and a new one is
  // made, or any other status ends the call with no key made.
  auto found = findPrivateKey(tag);
  if (found) {
    MatterLogger::info("✅ Loaded existing ICAC private key from Keychain");
    privateKey = *std::move(found);
  } else if (found.error() == platform::security::errSecItemNotFound) {
    MatterLogger::info("Creating new ICAC private key in Keychain");
    auto created = createICACPrivateKeyInKeychain(tag);
    if (!created) {
      MatterLogger::error("Failed to load or create ICAC private key: " +
                          created.error().localizedDescription());
      return std::unexpected(std::move(created).error());
    }
    MatterLogger::info("✅ Created new ICAC private key in Keychain");
    privateKey = *std::move(created);
  } else {
    // Any other answer may hide a key the hub has already signed: never make a second one.
    Error error = keychainError(found.error());
    MatterLogger::error("Failed to load or create ICAC private key: " +
                        error.localizedDescription());
    return std::unexpected(std::move(error));
  }

  // The request is built from the key found or made here, so it always matches the keypair
  // returned with it.
  SecKey publicKey = privateKey->copyPublicKey();
  auto csr = createCSRFromPublicKey(publicKey, *privateKey);
  if (!csr) return std::unexpected(std::move(csr).error());
  // The DER request goes out base64-encoded beside a keypair that wraps the same private key.
  KeypairAndCSR result{platform::foundation::base64Encode(*csr),
                       createMTRKeypair(*std::move(privateKey))};
  MatterLogger::info("Generated controller operational keypair and PKCS#10 CSR locally");
  return result;
}

std::expected<MatterKeyManagement::KeypairAndCSR, Error>
MatterKeyManagement::generateDeviceSignerICACKeypairAndCSR(
    const std::optional<std::string>& fabricID) {
  // Follows generateICACKeypairAndCSR under the device-signer tag, with the same three keychain
  // outcomes but without logging the failures.
  const std::string tag = deviceSignerKeyTag(fabricID);
  MatterLogger::info("Loading or generating device-signer ICAC keypair (Option B)");
  MatterLogger::info("   - Fabric ID: " + orNil(fabricID) + ", Keychain tag: " + tag);

  std::optional<SecKey> privateKey;
  auto found = findPrivateKey(tag);
  if (found) {
    MatterLogger::info("Loaded existing device-signer ICAC private key from Keychain");
    privateKey = *std::move(found);
  } else if (found.error() == platform::security::errSecItemNotFound) {
    MatterLogger::info("Creating new device-signer ICAC private key in Keychain");
    auto created = createICACPrivateKeyInKeychain(tag);
    if (!created) return std::unexpected(std::move(created).error());
    privateKey = *std::move(created);
  } else {
    return std::unexpected(keychainError(found.error()));
  }

  SecKey publicKey = privateKey->copyPublicKey();
  auto csr = createCSRFromPublicKey(publicKey, *privateKey);
  if (!csr) return std::unexpected(std::move(csr).error());
  KeypairAndCSR result{platform::foundation::base64Encode(*csr),
                       createMTRKeypair(*std::move(privateKey))};
  MatterLogger::info("Generated device-signer ICAC keypair and PKCS#10 CSR (Option B)");
  return result;
}

std::expected<std::shared_ptr<SecKeyMTRKeypair>, Error>
MatterKeyManagement::loadDeviceSignerICACKeypair(const std::optional<std::string>& fabricID) {
  // Lookup only: a missing key is an error here too, wrapped with errSecItemNotFound as its
  // status, and nothing is created.
  auto found = findPrivateKey(deviceSignerKeyTag(fabricID));
  if (!found) return std::unexpected(keychainError(found.error()));
  return createMTRKeypair(*std::move(found));
}

std::expected<std::shared_ptr<SecKeyMTRKeypair>, Error>
MatterKeyManagement::loadICACKeypairFromPICertificate(std::span<const std::uint8_t> icacCertificate,
                                                      const std::filesystem::path& storagePath,
                                                      const std::optional<std::string>& fabricID) {
  MatterLogger::info("Loading ICAC keypair from PI-issued certificate");
  return loadICACKeypairWithCertificate(icacCertificate, storagePath, fabricID);
}

std::expected<std::shared_ptr<SecKeyMTRKeypair>, Error>
MatterKeyManagement::loadICACKeypairWithCertificate(std::span<const std::uint8_t> icacCertificate,
                                                    const std::filesystem::path& storagePath,
                                                    const std::optional<std::string>& fabricID) {
  // The certificate file sits directly under storagePath; its presence decides whether the first
  // lookup runs.
  const std::filesystem::path certificatePath = storagePath / kCertificateFileName;
  const std::string tag = controllerKeyTag(fabricID);
  MatterLogger::info("Loading ICAC keypair with certificate");
  logIdentifierLines(fabricID, tag);

  // Each lookup below goes on only when the answer is "not found": any other failure is
  // returned, since the clean-up at the end deletes keys and must not run on a store that merely
  // failed to answer.
  if (platform::foundation::readFile(certificatePath)) {
    MatterLogger::debug("Retrieved existing ICAC certificate from storage");
    auto found = findPrivateKey(tag);
    if (found) {
      MatterLogger::info("✅ Loaded existing ICAC private key from Keychain");
      return createMTRKeypair(*std::move(found));
    }
    if (found.error() != platform::security::errSecItemNotFound) {
      return std::unexpected(keychainError(found.error()));
    }
  }

  // Reached when there is no stored certificate, or there is one but the keychain reports its key
  // missing.
  MatterLogger::info("Loading locally-generated ICAC private key from Keychain");
  auto found = findPrivateKey(tag);
  if (found) {
    MatterLogger::info("✅ Successfully loaded ICAC private key from Keychain");
    // The certificate is written atomically with the secret file mode; a failed write is only
    // logged, and the key is still returned.
    auto written = platform::foundation::writeFileAtomically(certificatePath, icacCertificate,
                                                             platform::foundation::kSecretFileMode);
    if (!written) {
      MatterLogger::error("Failed to store ICAC certificate: " +
                          written.error().localizedDescription());
    } else {
      MatterLogger::info("Stored PI-signed ICAC certificate to storage");
    }
    return createMTRKeypair(*std::move(found));
  }
  // A status other than not found ends here, before the alternative tags and the clean-up.
  if (found.error() != platform::security::errSecItemNotFound) {
    return std::unexpected(keychainError(found.error()));
  }
  MatterLogger::error("❌ Failed to load ICAC private key: " +
                      keychainError(found.error()).localizedDescription());
  MatterLogger::error("   - Tag used: " + tag);
  MatterLogger::error("   - Fabric ID: " + orNil(fabricID));
  MatterLogger::error("   - Normalized Fabric ID: " + orNil(normalizedFabricID(fabricID)));
  MatterLogger::error(
      "ICAC private key must be generated locally first using generateICACKeypairAndCSR()");

  // Tries the raw and the 0x-toggled forms of the ID, skipping any equal to a tag already tried.
  // Example: "0xAB12" normalizes to prefix.ab12, then tries prefix.0xAB12 and prefix.AB12; "ab12"
  // skips the raw form, equal to the normalized tag, and tries prefix.0xab12.
  if (fabricID) {
    MatterLogger::info("Attempting to find key with alternative fabric ID formats...");
    const std::string unnormalizedTag = std::string(kControllerKeyTagPrefix) + "." + *fabricID;
    if (unnormalizedTag != tag) {
      auto alternative = findPrivateKey(unnormalizedTag);
      if (alternative) {
        MatterLogger::info("✅ Found key with unnormalized fabric ID tag: " + unnormalizedTag);
        return createMTRKeypair(*std::move(alternative));
      }
      if (alternative.error() != platform::security::errSecItemNotFound) {
        return std::unexpected(keychainError(alternative.error()));
      }
    }
    const std::string variant = startsWith(*fabricID, "0x") || startsWith(*fabricID, "0X")
                                    ? fabricID->substr(2)
                                    : "0x" + *fabricID;
    const std::string variantTag = std::string(kControllerKeyTagPrefix) + "." + variant;
    if (variantTag != tag && variantTag != unnormalizedTag) {
      MatterLogger::info("   - Trying 0x prefix variation tag: " + variantTag);
      auto alternative = findPrivateKey(variantTag);
      if (alternative) {
        MatterLogger::info("✅ Found key with 0x prefix variation!");
        return createMTRKeypair(*std::move(alternative));
      }
      if (alternative.error() != platform::security::errSecItemNotFound) {
        return std::unexpected(keychainError(alternative.error()));
      }
    }
  }

  // Reached only when every tag tried reported not found. The clean-up deletes every
  // controller-prefixed key whose tag differs from the normalized one, including the raw and 0x
  // forms just checked.
  MatterLogger::warning("⚠️ ICAC key not found. Cleaning up old keys and regenerating...");
  cleanupOldICACKeys(fabricID);
  MatterLogger::info("Regenerating ICAC keypair for fabric ID: " + orNil(fabricID));
  // Creates and stores a new key under the normalized tag and builds a request for it; the request
  // is dropped and only the keypair is kept.
  auto regenerated = generateICACKeypairAndCSR(storagePath, fabricID, false);
  if (!regenerated) {
    const std::string description = regenerated.error().localizedDescription();
    MatterLogger::error("❌ Failed to regenerate ICAC keypair: " + description);
    // The regeneration error is nested under kUnderlyingErrorKey and repeated in the text.
    return std::unexpected(Error::withDescription(
        kErrorDomain, kRegenerationFailedCode,
        "Failed to load ICAC private key and regeneration failed: " + description +
            ". Please ensure ensurePICredentialsReady() is called to generate a new ICAC keypair "
            "and certificate.",
        {{Error::kUnderlyingErrorKey, platform::nested(regenerated.error())}}));
  }
  MatterLogger::info("✅ Successfully regenerated ICAC keypair");
  MatterLogger::warning(
      "⚠️ IMPORTANT: The ICAC certificate must be regenerated to match the new keypair. Please "
      "call ensurePICredentialsReady() to get a new ICAC certificate.");
  // The certificate passed in is not stored on this path, and the keypair returned is the new one.
  return std::move(regenerated->keypair);
}

// Keeps tags that are valid UTF-8 and start with the controller prefix; a failed query is only
// logged and gives the empty list, so the clean-up then deletes nothing.
std::vector<std::string> MatterKeyManagement::findAllICACKeysInKeychain() {
  auto keys = platform::security::defaultKeychain()->allPrivateKeys();
  if (!keys) {
    MatterLogger::debug("No ICAC keys found in keychain or query failed: " +
                        std::to_string(keys.error()));
    return {};
  }
  std::vector<std::string> tags;
  for (const auto& attributes : *keys) {
    const std::string& tag = attributes.applicationTag;
    if (!platform::foundation::isValidUTF8(tag) || !startsWith(tag, kControllerKeyTagPrefix))
      continue;
    MatterLogger::debug("Found ICAC key with tag: " + tag);
    tags.push_back(tag);
  }
  return tags;
}

// Deletes each controller-prefixed key except the one for the current fabric ID; a deletion that
// fails is logged and the loop goes on, so the clean-up itself never fails.
void MatterKeyManagement::cleanupOldICACKeys(const std::optional<std::string>& currentFabricID) {
  const std::string expectedTag = controllerKeyTag(currentFabricID);
  MatterLogger::info("Cleaning up old ICAC keys (expected tag: " + expectedTag + ")");
  int deleted = 0;
  for (const std::string& tag : findAllICACKeysInKeychain()) {
    if (tag == expectedTag) {
      MatterLogger::debug("Keeping ICAC key with matching tag: " + tag);
      continue;
    }
    MatterLogger::info("Deleting old ICAC key with tag: " + tag);
    OSStatus status = deleteICACKeyFromKeychain(tag);
    // Only a status of success counts toward the total; a key already gone is logged at debug
    // level.
    if (status == platform::security::errSecSuccess) {
      MatterLogger::info("✅ Deleted ICAC key with tag: " + tag);
      ++deleted;
    } else if (status == platform::security::errSecItemNotFound) {
      MatterLogger::debug("ICAC key not found for deletion (tag: " + tag + ")");
    } else {
      MatterLogger::warning("⚠️ Failed to delete ICAC key (tag: " + tag +
                            ", status: " + std::to_string(status) + ")");
    }
  }
  if (deleted >= 1) {
    MatterLogger::info("✅ Cleaned up " + std::to_string(deleted) + " old ICAC key(s)");
  } else {
    MatterLogger::debug("No old ICAC keys to clean up");
  }
}

// Returns the keychain's status for the deletion of the private keys under this tag.
OSStatus MatterKeyManagement::deleteICACKeyFromKeychain(const std::string& tag) {
  return platform::security::defaultKeychain()->deletePrivateKeys(tag);
}

}  // namespace corvana
