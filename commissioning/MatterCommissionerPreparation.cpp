// Controller preparation and refresh of MatterCommissioner.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>

#include "commissioning/JsonValues.h"
#include "commissioning/MatterCommissioner.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Files.h"
#include "platform/security/Digest.h"
#include "shared/Hex.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

namespace foundation = platform::foundation;

// Returns the credentials file's top-level object, or nothing.
std::optional<nlohmann::json> readCredentialsObject(const std::filesystem::path& path) {
  auto bytes = foundation::readFile(path);
  if (!bytes) return std::nullopt;
  nlohmann::json parsed = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr,
                                                /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

const std::vector<std::string>& MatterCommissioner::keptStorageFiles() {
  static const std::vector<std::string> kept = {kCredentialsFileName, "icac_certificate",
                                                kNextNodeIdFileName, "ipk"};
  return kept;
}

std::optional<std::string> MatterCommissioner::rcacFingerprint(std::string_view rcacBase64) {
  auto der = foundation::base64Decode(rcacBase64);
  if (!der || der->size() < 8) return std::nullopt;
  const auto digest = platform::security::sha256(*der);
  std::string fingerprint;
  for (const std::string& pair : hexByteStrings(std::span(digest).first(8))) fingerprint += pair;
  return fingerprint;
}

std::optional<std::string> MatterCommissioner::fabricIdFromCredentialsFile() const {
  auto credentials = readCredentialsObject(credentialsFileURL());
  if (!credentials) return std::nullopt;
  auto fabricId = jsonString(jsonMember(*credentials, "fabric_id"));
  if (!fabricId || fabricId->empty()) return std::nullopt;
  return fabricId;
}

std::optional<std::string> MatterCommissioner::rcacFingerprintFromCredentialsFile() const {
  auto credentials = readCredentialsObject(credentialsFileURL());
  if (!credentials) return std::nullopt;
  auto rcac = jsonString(jsonMember(*credentials, "rcac"));
  if (!rcac || rcac->empty()) return std::nullopt;
  return rcacFingerprint(*rcac);
}

void MatterCommissioner::clearSimpleMatterStorage() const {
  auto names = foundation::contentsOfDirectory(storagePath_);
  if (!names) return;
  const auto& kept = keptStorageFiles();
  for (const std::string& name : *names) {
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    // removeItem never follows a link out of the storage directory.
    if (auto removed = foundation::removeItem(storagePath_ / name); !removed) {
      MatterLogger::warning("⚠️ Could not remove " + name + ": " +
                            removed.error().localizedDescription());
      continue;
    }
    MatterLogger::info("🗑️ Cleared stale Matter SDK storage file: " + name);
  }
}

}  // namespace corvana
