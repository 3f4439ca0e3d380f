/*
 * Checks the sizes of a Thread hand-off snapshot and then stores it through the App Group layer.
 * Also offers the file's removal and the byte-to-number helper that the hand-off's identifiers
 * need.
 */
#include "setupflow/MatterThreadHandoff.h"

#include <string>

#include "setupflow/MatterAppGroupHandoff.h"
#include "setupflow/MatterStandardCommissioningErrors.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

constexpr std::size_t kExtendedPanIdSize = 8;
constexpr std::size_t kBorderAgentIdSize = 16;

}  // namespace

std::expected<void, platform::Error> MatterThreadHandoff::store(const Snapshot& snapshot) {
  // The extension reads the file back only with these sizes; a file it cannot use must not be
  // written in the first place.
  if (snapshot.extendedPanId.size() != kExtendedPanIdSize ||
      snapshot.borderAgentId.size() != kBorderAgentIdSize) {
    return std::unexpected(MatterStandardCommissioningErrors::makeError(
        MatterStandardCommissioningErrorCode::threadHandoffInvalid,
        "Thread handoff needs an 8-byte Extended PAN ID and a 16-byte Border Agent ID"));
  }
  auto written = MatterAppGroupHandoff::writeThreadHandoff(snapshot);
  // A write failure is passed on unchanged and not logged, so the caller sees the App Group
  // layer's own error.
  if (!written) return std::unexpected(std::move(written).error());
  MatterLogger::info("Thread handoff stored (dataset redacted, epan=" +
                     std::to_string(snapshot.extendedPanId.size()) +
                     " bytes, ba=" + std::to_string(snapshot.borderAgentId.size()) + " bytes)");
  return {};
}

void MatterThreadHandoff::clearThreadHandoff() { MatterAppGroupHandoff::removeThreadHandoff(); }

std::optional<std::uint64_t> MatterThreadHandoff::bigEndianUInt64(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 8) return std::nullopt;
  std::uint64_t value = 0;
  // Each step shifts the value left by one byte and ORs in the next byte; for 00 00 00 00 00 00 01
  // 02 the result is 0x0102, which is 258.
  for (std::uint8_t b : bytes) value = value << 8 | b;
  return value;
}

}  // namespace corvana
