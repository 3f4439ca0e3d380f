/*
 * Reads the hub credentials from JSON, either as a JavaScript object or from the credentials file
 * in the storage directory. fromJavaScriptObject starts from the snake_case reader and then fills
 * any gaps from camelCase keys. loadPICredentialsIfAvailable reads the file, logs the storage
 * directory for diagnosis, parses without exceptions, and hands a top-level object to the
 * snake_case reader. Secret fields are logged only as present or nil. Failures give nothing rather
 * than an error.
 */
#include "controller/PICredentials.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/foundation/Files.h"
#include "shared/JsonValues.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

// The description the platform's JSON reader gives text that is not JSON.
constexpr const char* kNotJsonDescription =
    "The data couldn\u2019t be read because it isn\u2019t in the correct format.";

// Pairs the member lookup with a typed read, so each field of a record is filled by one call.
std::optional<std::string> textOf(const nlohmann::json& object, const std::string& key) {
  return jsonString(jsonMember(object, key));
}

std::optional<std::int64_t> integerOf(const nlohmann::json& object, const std::string& key) {
  return jsonInt(jsonMember(object, key));
}

// Both arguments are evaluated before the call, so the camelCase key is always looked up, even
// when the snake_case value wins.
template <typename T>
std::optional<T> orElse(std::optional<T> value, std::optional<T> fallback) {
  return value ? value : fallback;
}

// Turns a field's presence into log text without its contents.
std::string presence(bool present) { return present ? "present" : "nil"; }

std::string numberOrNil(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : "nil";
}

}  // namespace

// Each field is read on its own, and a missing or unusable member leaves only that field empty. No
// hex or base64 check is made here.
PICredentials PICredentials::fromSnakeCaseObject(const nlohmann::json& object) {
  PICredentials credentials;
  credentials.fabric_id = textOf(object, "fabric_id");
  credentials.controller_noc = textOf(object, "controller_noc");
  credentials.rcac = textOf(object, "rcac");
  credentials.ipk = textOf(object, "ipk");
  credentials.controller_node_id = integerOf(object, "controller_node_id");
  credentials.commissioner_node_id = integerOf(object, "commissioner_node_id");
  credentials.controller_icac = textOf(object, "controller_icac");
  return credentials;
}

// The snake_case value wins when both spellings are present: {"fabric_id":"0xab","fabricId":"cd"}
// gives "0xab". rcac and ipk have no camelCase alternative.
PICredentials PICredentials::fromJavaScriptObject(const nlohmann::json& object) {
  PICredentials credentials = fromSnakeCaseObject(object);
  credentials.fabric_id = orElse(credentials.fabric_id, textOf(object, "fabricId"));
  credentials.controller_noc = orElse(credentials.controller_noc, textOf(object, "controllerNoc"));
  credentials.controller_node_id =
      orElse(credentials.controller_node_id, integerOf(object, "controllerNodeId"));
  credentials.commissioner_node_id =
      orElse(credentials.commissioner_node_id, integerOf(object, "commissionerNodeId"));
  credentials.controller_icac =
      orElse(credentials.controller_icac, textOf(object, "controllerIcac"));
  return credentials;
}

std::optional<PICredentials> PICredentials::loadPICredentialsIfAvailable(
    const std::filesystem::path& storagePath) {
  // These checks only feed the log lines; the read below alone decides whether a record comes
  // back.
  const std::filesystem::path credentialsPath = storagePath / kFileName;
  const bool fileExists = platform::foundation::fileExists(credentialsPath);
  const bool directoryExists = platform::foundation::fileExists(storagePath);
  const bool isDirectory = platform::foundation::isDirectory(storagePath);
  MatterLogger::info("📂 Loading PI credentials:");
  MatterLogger::info("   - storagePath: " + storagePath.string());
  MatterLogger::info("   - credentialsPath: " + credentialsPath.string());
  MatterLogger::info(std::string("   - File exists: ") + (fileExists ? "true" : "false"));
  MatterLogger::info(std::string("   - Directory exists: ") + (directoryExists ? "true" : "false") +
                     ", isDirectory: " + (isDirectory ? "true" : "false"));
  // The directory listing is for diagnosis only, and a listing failure is logged while loading
  // goes on.
  if (directoryExists) {
    auto entries = platform::foundation::contentsOfDirectory(storagePath);
    if (entries) {
      std::string joined;
      for (const std::string& name : *entries) {
        if (!joined.empty()) joined += ", ";
        joined += name;
      }
      MatterLogger::info("   - Files in directory: " + joined);
    } else {
      MatterLogger::info("   - Failed to list directory contents: " +
                         entries.error().localizedDescription());
    }
  }

  // Any read failure, not only a missing file, is reported as "no file found" and gives nothing.
  auto bytes = platform::foundation::readFile(credentialsPath);
  if (!bytes) {
    MatterLogger::error("❌ No PI credentials file found at " + credentialsPath.string());
    MatterLogger::error(std::string("   - File exists: ") + (fileExists ? "true" : "false"));
    return std::nullopt;
  }
  MatterLogger::info("📄 PI credentials file found, size: " + std::to_string(bytes->size()) +
                     " bytes");

  // With no callback and exceptions turned off, text that is not JSON gives a discarded value
  // instead of throwing.
  nlohmann::json object = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (object.is_discarded()) {
    MatterLogger::warning(std::string("Failed to parse PI credentials: ") + kNotJsonDescription);
    return std::nullopt;
  }
  // Valid JSON whose top level is an array or a scalar is rejected here.
  if (!object.is_object()) {
    MatterLogger::warning("PI credentials file is not valid JSON");
    return std::nullopt;
  }

  std::string keys;
  for (const auto& item : object.items()) {
    if (!keys.empty()) keys += ", ";
    keys += item.key();
  }
  MatterLogger::info("📋 Parsed JSON keys: " + keys);
  MatterLogger::info(std::string("📋 fabric_id in JSON: ") +
                     (object.contains("fabric_id") ? "present" : "missing"));
  if (auto fabricID = textOf(object, "fabric_id")) {
    MatterLogger::info("📋 fabric_id value: " + *fabricID);
  }

  PICredentials credentials = fromSnakeCaseObject(object);
  MatterLogger::info("✅ Loaded PI credentials from storage");
  MatterLogger::info("   - fabric_id: " + credentials.fabric_id.value_or("nil"));
  MatterLogger::info("   - controller_noc: " + presence(credentials.controller_noc.has_value()));
  MatterLogger::info("   - rcac: " + presence(credentials.rcac.has_value()));
  MatterLogger::info("   - ipk: " + presence(credentials.ipk.has_value()));
  MatterLogger::info("   - controller_node_id (hub): " +
                     numberOrNil(credentials.controller_node_id));
  MatterLogger::info("   - commissioner_node_id (this app): " +
                     numberOrNil(credentials.commissioner_node_id));
  // A missing commissioner node identifier only warns, and the record is still returned.
  if (!credentials.commissioner_node_id) {
    MatterLogger::warning(
        "⚠️ commissioner_node_id is missing. Re-onboard this app to the hub (request "
        "controller "
        "NOC again) so the hub assigns a unique commissioner node ID and devices join the correct "
        "fabric.");
  }
  return credentials;
}

}  // namespace corvana
