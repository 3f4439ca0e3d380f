/*
 * Turns the JavaScript options object into a CommissioningOptions value, reading each field from
 * its own key and logging which keys came. The node identifier is taken only from decimal text,
 * and a value that fails to parse is logged, not thrown. The two Wi-Fi texts are logged by length,
 * or by what kind of value stood in their place; the Thread texts only by presence or byte count.
 */
#include "common/CommissioningOptions.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/foundation/Unicode.h"
#include "shared/JsonValues.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

// Logs how a secret text option was read: its length when set, else that it is missing and, when
// the key held something of another kind, what kind.
void logSecretPresence(const nlohmann::json& dictionary, std::string_view key,
                       const std::optional<std::string>& value) {
  const std::string name(key);
  if (value) {
    // The length counts grapheme clusters, not bytes: a password "café" logs 4.
    MatterLogger::info("🔐 CommissioningOptions: Extracted " + name + " (length: " +
                       std::to_string(platform::foundation::graphemeClusterCount(*value)) + ")");
    return;
  }
  MatterLogger::warning("🔐 CommissioningOptions: " + name + " not found or not a String");
  // When the key is present but holds a number, object or the like, its JSON type name is logged
  // as well, e.g. "number".
  if (const nlohmann::json* raw = jsonMember(dictionary, name)) {
    MatterLogger::warning("   - " + name + " value exists but type is: " + raw->type_name());
  }
}

}  // namespace

CommissioningOptions CommissioningOptions::fromDictionary(const nlohmann::json* dictionary) {
  // A non-object such as an array is treated like nullptr, though the log still says nil.
  if (dictionary == nullptr || !dictionary->is_object()) {
    MatterLogger::debug("CommissioningOptions.fromDictionary: nil dictionary provided");
    return {};
  }
  const nlohmann::json& d = *dictionary;

  // Joins the keys with ", ", e.g. an object with wifiSSID and timeoutMs gives "timeoutMs,
  // wifiSSID" in nlohmann's sorted key order.
  std::string keys;
  for (const auto& [key, value] : d.items()) {
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  MatterLogger::debug("CommissioningOptions.fromDictionary: received dictionary with keys: " +
                      keys);

  CommissioningOptions options{
      .discriminator = jsonInt(jsonMember(d, "discriminator")),
      .timeoutMs = jsonInt(jsonMember(d, "timeoutMs")),
      .countryCode = jsonString(jsonMember(d, "countryCode")),
      .wifiSSID = jsonString(jsonMember(d, "wifiSSID")),
      .wifiPassword = jsonString(jsonMember(d, "wifiPassword")),
      .threadDataset = jsonString(jsonMember(d, "threadDataset")),
      .borderAgentIdHex = jsonString(jsonMember(d, "borderAgentId")),
      .extendedAddressHex = jsonString(jsonMember(d, "extendedAddress")),
      .extendedPanIdHex = jsonString(jsonMember(d, "extendedPanId")),
      .nodeId = std::nullopt,
  };

  // Only text counts for the node identifier: a JavaScript number may already have lost digits
  // above 2^53, so a number is ignored without a word.
  if (auto text = jsonString(jsonMember(d, "nodeId"))) {
    // Text that does not parse leaves nodeId unset, so the options are still returned and only the
    // log records it.
    options.nodeId = parseDecimalUInt64(*text);
    if (!options.nodeId) {
      MatterLogger::error(
          "📋 CommissioningOptions: nodeId is not a decimal UInt64; the hub will refuse finish");
    }
  }

  logSecretPresence(d, "wifiSSID", options.wifiSSID);
  logSecretPresence(d, "wifiPassword", options.wifiPassword);
  // Hex text has two digits per byte, so 212 digits log as 106 bytes; an odd count rounds down.
  if (options.threadDataset) {
    MatterLogger::info(
        "🧵 CommissioningOptions: threadDataset present (" +
        std::to_string(platform::foundation::graphemeClusterCount(*options.threadDataset) / 2) +
        " bytes)");
  }
  if (options.borderAgentIdHex)
    MatterLogger::info("🧵 CommissioningOptions: borderAgentId present");
  if (options.extendedAddressHex) {
    MatterLogger::info("🧵 CommissioningOptions: extendedAddress present");
  }
  if (options.extendedPanIdHex)
    MatterLogger::info("🧵 CommissioningOptions: extendedPanId present");
  return options;
}

}  // namespace corvana
