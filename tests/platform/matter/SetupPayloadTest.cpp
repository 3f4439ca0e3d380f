/*
 * Checks parsing and encoding of onboarding payloads in their two forms, the QR string behind its
 * "MT:" prefix and the manual pairing code of 11 or 21 digits. Known codes are parsed and
 * expectFields compares every field with a fixed table. Malformed codes and forbidden passcodes
 * must fail with code 4 in the MTR domain, with a description that names the fault. Selected codes
 * must encode back to the identical string, and payloads built field by field are encoded and read
 * back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/matter/Errors.h"
#include "platform/matter/SetupPayload.h"
#include "tests/support/Matchers.h"

namespace platform::matter {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;

// Expected field values, listed in the order the case tables give them in aggregate
// initialization.
struct Fields {
  std::uint16_t vendorID, productID;
  CommissioningFlow flow;
  std::uint8_t capabilities;
  std::uint16_t discriminator;
  bool shortDiscriminator;
  std::uint32_t passcode;
};

void expectFields(const SetupPayload& payload, const Fields& want) {
  // Every payload checked here has version 0.
  EXPECT_EQ(payload.version(), 0);
  EXPECT_EQ(payload.vendorID(), want.vendorID);
  EXPECT_EQ(payload.productID(), want.productID);
  EXPECT_EQ(payload.commissioningFlow(), want.flow);
  EXPECT_EQ(payload.discoveryCapabilities(), want.capabilities);
  EXPECT_EQ(payload.discriminator(), want.discriminator);
  EXPECT_EQ(payload.hasShortDiscriminator(), want.shortDiscriminator);
  EXPECT_EQ(payload.setupPasscode(), want.passcode);
}

constexpr auto kStandard = CommissioningFlow::standard;
constexpr auto kCustom = CommissioningFlow::custom;

TEST(SetupPayloadTest, ReadsKnownQRCodes) {
  struct Case {
    std::string_view code;
    Fields want;
  };
  // QR cases keep the full discriminator (3840, 4095, 0xABC), so shortDiscriminator is false in
  // every one of them.
  const Case cases[] = {
      // The standard's development payloads: passcode 20202021, discriminator 3840.
      {"MT:Y.K9042C00KA0648G00", {0xFFF1, 0x8000, kStandard, 2, 3840, false, 20202021}},
      {"MT:-24J042C00KA0648G00", {0xFFF1, 0x8001, kStandard, 2, 3840, false, 20202021}},
      {"MT:-24J0AFN00KA0648G00", {0xFFF1, 0x8001, kStandard, 4, 3840, false, 20202021}},
      // Bit 3 and Bluetooth LE: capabilities are carried as printed.
      {"MT:Y.K90SGJ10KA0648G00", {0xFFF1, 0x8000, kStandard, 10, 3840, false, 20202021}},
      {"MT:00000CQM00ID0000000", {0, 0, kStandard, 4, 0, false, 1}},
      {"MT:ILS18T5R181DQ36B420", {0xFFFF, 0xFFFF, kCustom, 0xFF, 4095, false, 99999998}},
      {"MT:CS.16F8V14LLVH7SR00",
       {0x1234, 0x5678, CommissioningFlow::userActionRequired, 6, 0xABC, false, 34567890}},
      // Extension data (a serial number in TLV) after the fixed fields is skipped.
      {"MT:Y.K9042C00KA064IJ3P0GUE20V41T0", {0xFFF1, 0x8000, kStandard, 2, 3840, false, 20202021}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto payload = SetupPayload::setupPayloadWithOnboardingPayload(c.code);
    ASSERT_THAT(payload, IsOk());
    expectFields(*payload, c.want);
  }
}

// Manual pairing codes here are the standard's examples or were made by
// tools/manual-pairing-code.py, which builds the Verhoeff tables from their published definition:
// never by the encoder under test.
TEST(SetupPayloadTest, ReadsKnownManualPairingCodes) {
  struct Case {
    std::string_view code;
    Fields want;
  };
  // Manual cases give only the short discriminator, from 0 to 15, and capabilities 0; 11-digit
  // codes carry no vendor or product and use the standard flow, while the 21-digit ones carry both
  // and use the custom flow.
  const Case cases[] = {
      // The standard's development code: the short discriminator of 3840 is 15.
      {"34970112332", {0, 0, kStandard, 0, 15, true, 20202021}},
      {"749701123365521327687", {0xFFF1, 0x8000, kCustom, 0, 15, true, 20202021}},
      {"749701123365521327694", {0xFFF1, 0x8001, kCustom, 0, 15, true, 20202021}},
      {"24680221090", {0, 0, kStandard, 0, 10, true, 34567890}},
      {"00000100007", {0, 0, kStandard, 0, 0, true, 1}},
      {"757598610365535655351", {0xFFFF, 0xFFFF, kCustom, 0, 15, true, 99999998}},
      // A 6 to 9 where the check's permutation is the base one taken four times: the 4th, 12th
      // and 20th digit counted from the check digit (the standard's long example has one too).
      {"11906460288", {0, 0, kStandard, 0, 5, true, 98765432}},
      {"601234129365521090298", {0xFFF1, 0x2345, kCustom, 0, 8, true, 21185746}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto payload = SetupPayload::setupPayloadWithOnboardingPayload(c.code);
    ASSERT_THAT(payload, IsOk());
    expectFields(*payload, c.want);
  }
}

TEST(SetupPayloadTest, RefusesMalformedCodesWithADescription) {
  struct Case {
    std::string_view name, code, words;
  };
  // Each refusal carries the same "Invalid setup payload: " prefix, and the phrase shows which
  // check fired: "34970112331" differs from the valid "34970112332" only in its last digit, and
  // "34970113232" swaps two adjacent digits of it.
  const Case cases[] = {
      {"empty", "", "neither a QR code"},
      {"lower-case prefix", "mt:Y.K9042C00KA0648G00", "neither a QR code"},
      {"no prefix", "Y.K9042C00KA0648G00", "neither a QR code"},
      {"other separator", "MT;Y.K9042C00KA0648G00", "neither a QR code"},
      {"leading blank", " 34970112332", "neither a QR code"},
      {"hyphenated manual code", "3497-011-2332", "neither a QR code"},
      {"prefix only", "MT:", "too short"},
      {"ten bytes", "MT:Y.K9042C00KA064S2", "too short"},
      {"dangling character", "MT:Y.K9042C00KA0648G0", "length does not decode"},
      {"lower-case base-38", "MT:y.K9042C00KA0648G00", "outside base-38"},
      {"concatenated payloads", "MT:Y.K9042C00KA0648G00*Y.K9042C00KA0648G00", "outside base-38"},
      {"blank inside", "MT:Y K9042C00KA0648G00", "outside base-38"},
      {"group above three bytes", "MT:.....42C00KA0648G00", "out of range"},
      {"QR version 1", "MT:Z.K9042C00KA0648G00", "version"},
      {"reserved flow", "MT:Y.K90UBG00KA0648G00", "flow is reserved"},
      {"ten digits", "3497011233", "11 or 21 digits"},
      {"twelve digits", "349701123320", "11 or 21 digits"},
      {"bad check digit", "34970112331", "check digit"},
      {"swapped digits", "34970113232", "check digit"},
      {"long code check digit", "749701123365521327686", "check digit"},
      {"manual version 1", "84970112331", "version"},
      {"short code with vendor flag", "74970112334", "does not match its first digit"},
      {"long code without vendor flag", "349701123365521327683", "does not match its first digit"},
      {"passcode low group above 16 bits", "39999912332", "out of range"},
      {"passcode high group above 13 bits", "34970199992", "out of range"},
      {"vendor above 16 bits", "749701123365536327682", "out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = SetupPayload::setupPayloadWithOnboardingPayload(c.code);
    // Each failure uses code 4 in the MTR domain; only the description tells the cases apart.
    ASSERT_THAT(payload, HasError("MTRErrorDomain", 4));
    EXPECT_THAT(payload.error().localizedDescription(),
                testing::AllOf(testing::StartsWith("Invalid setup payload: "),
                               testing::HasSubstr(std::string(c.words))));
  }
}

TEST(SetupPayloadTest, RefusesForbiddenPasscodesInBothForms) {
  struct Case {
    std::uint32_t passcode;
    std::string_view qr, manual;
  };
  // Each code is otherwise well formed, with a correct check digit.
  const Case cases[] = {
      {0, "MT:Y.K9042C00OC0000000", "34915200008"},
      {11111111, "MT:Y.K9042C00KMSP0Z800", "35191106788"},
      {22222222, "MT:Y.K9042C00GWID1WH00", "35467013565"},
      {33333333, "MT:Y.K9042C00C4912TQ00", "35742920344"},
      {44444444, "MT:Y.K9042C008E.Q2QZ00", "36018827124"},
      {55555555, "MT:Y.K9042C004ORE3N610", "36294733900"},
      {66666666, "MT:Y.K9042C000YH24KF10", "34932240691"},
      {77777777, "MT:Y.K9042C00Y58S4HO10", "35208147474"},
      {88888888, "MT:Y.K9042C00UF-F5EX10", "35484054250"},
      {99999999, "MT:Y.K9042C00QPQ36B420", "35759961037"},
      {12345678, "MT:Y.K9042C004QG46Y900", "35767807533"},
      {87654321, "MT:Y.K9042C00YX018EW10", "36545753496"},
      {100000000, "MT:Y.K9042C0061R36B420", "35760061030"},
      {134217727, "MT:Y.K9042C00WKS18TV20", "36553581917"},
  };
  // Each forbidden passcode is refused in both parsed forms and again when a payload built with it
  // is encoded; since the codes are otherwise valid, the passcode is the only thing that can fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passcode);
    for (std::string_view code : {c.qr, c.manual}) {
      auto payload = SetupPayload::setupPayloadWithOnboardingPayload(code);
      ASSERT_THAT(payload, HasError("MTRErrorDomain", 4)) << code;
      EXPECT_THAT(payload.error().localizedDescription(), testing::HasSubstr("passcode"));
    }
    // 100000000 and 134217727 (2^27 − 1, the largest 27-bit value) lie above 99999999, so the
    // maker must refuse them as well as the repeated-digit and sequence values.
    SetupPayload made(c.passcode, 3840);
    EXPECT_THAT(made.qrCodeString(), HasError("MTRErrorDomain", 4));
    EXPECT_THAT(made.manualEntryCode(), HasError("MTRErrorDomain", 4));
  }
}

TEST(SetupPayloadTest, CodesRoundTrip) {
  const std::string_view codes[] = {
      "MT:Y.K9042C00KA0648G00", "MT:-24J0AFN00KA0648G00",
      "MT:ILS18T5R181DQ36B420", "MT:CS.16F8V14LLVH7SR00",
      "MT:00000CQM00ID0000000", "34970112332",
      "749701123365521327694",  "00000100007",
      "757598610365535655351",  "601234129365521090298",
  };
  for (std::string_view code : codes) {
    SCOPED_TRACE(code);
    auto payload = SetupPayload::setupPayloadWithOnboardingPayload(code);
    ASSERT_THAT(payload, IsOk());
    // The code is re-encoded in its own form, chosen by the "MT:" prefix, so the output has to
    // match the input character for character.
    auto again = code.starts_with("MT:") ? payload->qrCodeString() : payload->manualEntryCode();
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(*again, code);
  }
}

TEST(SetupPayloadTest, MakesCodesFromAPayload) {
  // Passcode 20202021 and discriminator 3840, with the test vendor and product and Bluetooth LE,
  // reproduce the standard's first QR example.
  SetupPayload payload(20202021, 3840);
  payload.setVendorID(0xFFF1);
  payload.setProductID(0x8000);
  payload.setDiscoveryCapabilities(DiscoveryCapabilities::kBLE);
  EXPECT_EQ(payload.qrCodeString().value_or(""), "MT:Y.K9042C00KA0648G00");
  // The manual code keeps only the discriminator's upper four bits and, for the standard flow,
  // neither vendor nor product.
  EXPECT_EQ(payload.manualEntryCode().value_or(""), "34970112332");

  // With the custom flow the manual code grows to 21 digits and carries the vendor and product;
  // the QR read-back keeps the full 3840 and capability 2.
  payload.setCommissioningFlow(CommissioningFlow::custom);
  EXPECT_EQ(payload.manualEntryCode().value_or(""), "749701123365521327687");
  auto parsed =
      SetupPayload::setupPayloadWithOnboardingPayload(payload.qrCodeString().value_or(""));
  ASSERT_THAT(parsed, IsOk());
  expectFields(*parsed, {0xFFF1, 0x8000, kCustom, 2, 3840, false, 20202021});
}

TEST(SetupPayloadTest, ForcedDiscoveryCapabilitiesAreReadBackAndEncoded) {
  auto payload = SetupPayload::setupPayloadWithOnboardingPayload("MT:Y.K9042C00KA0648G00");
  ASSERT_THAT(payload, IsOk());
  // Setting capabilities replaces the parsed ones instead of adding to them: 2 (Bluetooth LE)
  // becomes 4, not 6, and the QR string changes to match.
  payload->setDiscoveryCapabilities(DiscoveryCapabilities::kOnNetwork);
  EXPECT_EQ(payload->discoveryCapabilities(), 4);
  EXPECT_EQ(payload->qrCodeString().value_or(""), "MT:Y.K90AFN00KA0648G00");

  // A manual code says nothing of capabilities until a commissioner forces them.
  auto manual = SetupPayload::setupPayloadWithOnboardingPayload("34970112332");
  ASSERT_THAT(manual, IsOk());
  // A manual code reports kUnknown; setting Bluetooth LE then reads back as 2.
  EXPECT_EQ(manual->discoveryCapabilities(), DiscoveryCapabilities::kUnknown);
  manual->setDiscoveryCapabilities(DiscoveryCapabilities::kBLE);
  EXPECT_EQ(manual->discoveryCapabilities(), 2);
}

TEST(SetupPayloadTest, RefusesToMakeCodesThePayloadCannotHold) {
  auto manual = SetupPayload::setupPayloadWithOnboardingPayload("34970112332");
  ASSERT_THAT(manual, IsOk());
  // A payload parsed from a manual code holds only the 4-bit short discriminator, so it cannot
  // produce a QR code, which needs the full one.
  EXPECT_THAT(manual->qrCodeString(), HasError("MTRErrorDomain", 4));

  // 4096 does not fit in 12 bits (4095 is the largest), so both forms are refused.
  SetupPayload wide(20202021, 4096);
  EXPECT_THAT(wide.qrCodeString(), HasError("MTRErrorDomain", 4));
  EXPECT_THAT(wide.manualEntryCode(), HasError("MTRErrorDomain", 4));
}

}  // namespace
}  // namespace platform::matter
