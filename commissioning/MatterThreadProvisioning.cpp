/*
 * Decodes a hex Thread operational dataset into the commissioning parameters and logs a framed
 * read-back of them. The dataset bytes themselves are never written to the log, only counts. Both
 * functions work on caller-owned parameters and share no state.
 */
#include "commissioning/MatterThreadProvisioning.h"

#include <string>

#include "platform/foundation/Unicode.h"
#include "shared/Hex.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

// 55 box-drawing lines frame the read-back so that it stands out in a long log.
std::string banner() {
  std::string line;
  for (int i = 0; i < 55; ++i) line += "═";
  return line;
}

}  // namespace

bool MatterThreadProvisioning::applyDataset(std::string_view hexDataset,
                                            platform::matter::CommissioningParameters& params) {
  // A decode failure leaves `params` unchanged.
  auto bytes = dataFromHexString(hexDataset);
  if (!bytes) {
    MatterLogger::error("❌ Thread dataset hex decode failed — invalid hex string");
    return false;
  }
  // The size is taken before the move, because a moved-from vector's size can no longer be relied
  // on.
  const std::size_t byteCount = bytes->size();
  params.threadOperationalDataset = std::move(*bytes);
  if (!params.threadOperationalDataset) {
    MatterLogger::error("❌ threadOperationalDataset was not retained after assignment");
    return false;
  }
  MatterLogger::info("✅ threadOperationalDataset set (" + std::to_string(byteCount) + " bytes)");
  return true;
}

void MatterThreadProvisioning::logPreCommissioningReadback(
    const platform::matter::CommissioningParameters& params, std::string_view datasetHex) {
  const std::string line = banner();
  MatterLogger::info(line);
  MatterLogger::info("🧵 PRE-COMMISSIONING PARAMETER READBACK (Thread)");
  MatterLogger::info(line);
  MatterLogger::info("   - Commissioning mode: Thread (not Wi-Fi)");
  // Two hex characters make one byte: for example, 212 characters log as 106 bytes. An odd count
  // rounds down.
  MatterLogger::info("   - Dataset TLV source bytes: " +
                     std::to_string(platform::foundation::graphemeClusterCount(datasetHex) / 2));
  if (params.threadOperationalDataset) {
    MatterLogger::info("   PARAM threadOperationalDataset = Data: " +
                       std::to_string(params.threadOperationalDataset->size()) + " bytes ✅");
  } else {
    MatterLogger::warning("   PARAM threadOperationalDataset = nil ⚠️");
  }
  MatterLogger::info(std::string("   PARAM wifiSSID = ") +
                     (params.wifiSSID ? "set (dual Wi-Fi + Thread path)" : "nil"));
  MatterLogger::info(line);
}

}  // namespace corvana
