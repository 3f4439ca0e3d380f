/*
 * Checks CommissioningStage's text forms and CommissioningProgress's JSON form. The stage test
 * walks every listed pair both ways through rawValue and fromRawValue, then checks that other
 * spellings give no stage. The progress test compares a minimal value and a fully filled value
 * against exact JSON objects, so any key that is added, renamed or written while unset fails the
 * equality.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string_view>

#include "commissioning/CommissioningProgress.h"
#include "commissioning/CommissioningStage.h"

namespace corvana {
namespace {

using nlohmann::json;

TEST(CommissioningStageTest, RawValuesRoundTripAndOtherTextGivesNothing) {
  // Each row pairs a stage with the snake_case text it must print as and parse from; a stage with
  // no row here is not covered by this test.
  const std::pair<CommissioningStage, std::string_view> stages[] = {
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
  };
  for (const auto& [stage, raw] : stages) {
    // Labels any failure with the raw text, so the failing row shows in the output.
    SCOPED_TRACE(raw);
    EXPECT_EQ(rawValue(stage), raw);
    EXPECT_EQ(fromRawValue<CommissioningStage>(raw), stage);
  }
  // The stage's own case name is not accepted; only the snake_case raw text parses, and empty text
  // gives nothing as well.
  EXPECT_EQ(fromRawValue<CommissioningStage>("parsingQr"), std::nullopt);
  EXPECT_EQ(fromRawValue<CommissioningStage>(""), std::nullopt);
}

TEST(CommissioningProgressTest, DictionaryHoldsOnlyTheFieldsThatAreSet) {
  // Only stage, message and progress are set, and the expected object holds exactly these three
  // keys: unset optional fields must be left out, while an empty message is still written.
  const CommissioningProgress minimal{
      .stage = CommissioningStage::parsingQr, .message = "", .progress = 5};
  EXPECT_EQ(minimal.toDictionary(),
            json({{"stage", "parsing_qr"}, {"message", ""}, {"progress", 5}}));

  // Every optional field is set. The node id is the largest 64-bit value kept as decimal text,
  // while vendorId 0xFFF1 and productId 0x8000 must come out as the JSON numbers 65521 and 32768.
  const CommissioningProgress full{.stage = CommissioningStage::error,
                                   .message = "Device attestation failed",
                                   .progress = 0,
                                   .nodeId = "18446744073709551615",
                                   .vendorId = 0xFFF1,
                                   .productId = 0x8000,
                                   .code = "ATTESTATION_FAILED",
                                   .retriable = false,
                                   .details = "text"};
  const json dictionary = full.toDictionary();
  EXPECT_EQ(dictionary, json({{"stage", "error"},
                              {"message", "Device attestation failed"},
                              {"progress", 0},
                              {"nodeId", "18446744073709551615"},
                              {"vendorId", 65521},
                              {"productId", 32768},
                              {"code", "ATTESTATION_FAILED"},
                              {"retriable", false},
                              {"details", "text"}}));
  // Checks the JSON type directly, so retriable must be written as a boolean and not as a number.
  EXPECT_TRUE(dictionary["retriable"].is_boolean());
}

}  // namespace
}  // namespace corvana
