/*
 * Serializes progress into a JSON object where stage, message and progress are always written.
 * Each optional field becomes a key only when it holds a value, so unset fields are left out
 * rather than written as null.
 */
#include "commissioning/CommissioningProgress.h"

#include <nlohmann/json.hpp>
#include <string>

namespace corvana {

nlohmann::json CommissioningProgress::toDictionary() const {
  nlohmann::json dictionary = {
      {"stage", std::string(rawValue(stage))},
      {"message", message},
      {"progress", progress},
  };
  if (nodeId) dictionary["nodeId"] = *nodeId;
  if (vendorId) dictionary["vendorId"] = *vendorId;
  if (productId) dictionary["productId"] = *productId;
  if (code) dictionary["code"] = *code;
  if (retriable) dictionary["retriable"] = *retriable;
  if (details) dictionary["details"] = *details;
  return dictionary;
}

}  // namespace corvana
