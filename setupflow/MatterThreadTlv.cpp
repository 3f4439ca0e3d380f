/*
 * Walks a MeshCoP TLV dataset for its Extended PAN ID. The hex-text overload decodes with
 * dataFromHexString and hands the bytes to the span overload, which does the walk.
 */
#include "setupflow/MatterThreadTlv.h"

#include "shared/Hex.h"

namespace corvana {
namespace {

constexpr std::uint8_t kExtendedPanIdType = 2;
constexpr std::size_t kExtendedPanIdLength = 8;

}  // namespace

std::optional<std::vector<std::uint8_t>> MatterThreadTlv::extendedPanId(
    std::span<const std::uint8_t> dataset) {
  // position never passes the end, since it only moves past a value after checking that the value
  // fits, so the subtractions in the loop never wrap.
  std::size_t position = 0;
  while (dataset.size() - position >= 2) {
    const std::uint8_t type = dataset[position];
    const std::size_t length = dataset[position + 1];
    position += 2;
    if (dataset.size() - position < length) return std::nullopt;
    if (type == kExtendedPanIdType && length == kExtendedPanIdLength) {
      auto value = dataset.subspan(position, length);
      return std::vector<std::uint8_t>(value.begin(), value.end());
    }
    position += length;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> MatterThreadTlv::extendedPanId(
    std::string_view datasetHex) {
  auto dataset = dataFromHexString(datasetHex);
  if (!dataset) return std::nullopt;
  return extendedPanId(std::span<const std::uint8_t>(*dataset));
}

}  // namespace corvana
