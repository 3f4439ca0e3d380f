/*
 * Maps each CommissioningStage to the lower-case raw value JavaScript sees, and back. Both lookups
 * scan one table of eleven pairs in order.
 */
#include "commissioning/CommissioningStage.h"

#include <array>
#include <utility>

namespace corvana {
namespace {

constexpr std::array<std::pair<CommissioningStage, std::string_view>, 11> kRawValues = {{
    {CommissioningStage::idle, "idle"},
    {CommissioningStage::parsingQr, "parsing_qr"},
    {CommissioningStage::startingController, "starting_controller"},
    {CommissioningStage::bleScanning, "ble_scanning"},
    {CommissioningStage::bleConnecting, "ble_connecting"},
    {CommissioningStage::paseEstablished, "pase_established"},
    {CommissioningStage::attestation, "attestation"},
    {CommissioningStage::networkProvisioning, "network_provisioning"},
    {CommissioningStage::commissioning, "commissioning"},
    {CommissioningStage::completed, "completed"},
    {CommissioningStage::error, "error"},
}};

}  // namespace

std::string_view rawValue(CommissioningStage stage) {
  for (const auto& [candidate, raw] : kRawValues) {
    if (candidate == stage) return raw;
  }
  // A stage missing from the table, such as one cast from an unlisted integer, gives an empty
  // view.
  return {};
}

template <>
std::optional<CommissioningStage> fromRawValue<CommissioningStage>(std::string_view raw) {
  for (const auto& [stage, candidate] : kRawValues) {
    if (candidate == raw) return stage;
  }
  // Matching is exact and case-sensitive, so "Parsing_QR" or text with surrounding spaces gives
  // nothing.
  return std::nullopt;
}

}  // namespace corvana
