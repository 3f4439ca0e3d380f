#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace platform::matter {

// How a device asks to be commissioned, as its setup payload says.
enum class CommissioningFlow : std::uint8_t { standard = 0, userActionRequired = 1, custom = 2 };

// Bits of a setup payload's discovery capabilities: how a commissioner can reach the device before
// it is on a fabric. Bits above these are carried as they are; zero means the payload does not
// say, which is always so for a manual pairing code.
struct DiscoveryCapabilities {
  static constexpr std::uint8_t kUnknown = 0;
  static constexpr std::uint8_t kSoftAP = 1 << 0;
  static constexpr std::uint8_t kBLE = 1 << 1;
  static constexpr std::uint8_t kOnNetwork = 1 << 2;
};

// The onboarding information a Matter device shows as a QR code ("MT:" followed by base-38 text)
// or as a manual pairing code (11 or 21 digits): what a commissioner needs to find the device and
// to open its first secure session.
//
//   auto payload = SetupPayload::setupPayloadWithOnboardingPayload("MT:Y.K9042C00KA0648G00");
//   if (payload) payload->setDiscoveryCapabilities(DiscoveryCapabilities::kOnNetwork);
//
// A plain value: copy it freely. It is not synchronised, so a copy must not be modified on one
// queue while another reads it.
class SetupPayload {
 public:
  // Makes a payload for `setupPasscode` and a 12-bit `discriminator`: version 0, vendor and product
  // 0, standard flow, no discovery capabilities. Nothing is checked until a code is produced.
  SetupPayload(std::uint32_t setupPasscode, std::uint16_t discriminator);

  // Parses QR text ("MT:...", whose trailing extension data is ignored) or a manual pairing code
  // (digits only, no separators or blanks). Fails with kMTRErrorDomain and
  // MTRErrorCode::kInvalidArgument, and a description of what is wrong, for anything else: another
  // prefix, a character outside base-38, a length that does not decode, a bad check digit, a
  // passcode the standard forbids, an unknown payload version or a reserved commissioning flow.
  [[nodiscard]] static std::expected<SetupPayload, Error> setupPayloadWithOnboardingPayload(
      std::string_view onboardingPayload);

  std::uint8_t version() const { return version_; }
  std::uint16_t vendorID() const { return vendorID_; }
  std::uint16_t productID() const { return productID_; }
  CommissioningFlow commissioningFlow() const { return commissioningFlow_; }
  std::uint8_t discoveryCapabilities() const { return discoveryCapabilities_; }
  // Returns the 12-bit discriminator, or only its upper four bits when hasShortDiscriminator()
  // (all that a manual pairing code carries).
  std::uint16_t discriminator() const { return discriminator_; }
  bool hasShortDiscriminator() const { return hasShortDiscriminator_; }
  std::uint32_t setupPasscode() const { return setupPasscode_; }

  void setVendorID(std::uint16_t vendorID) { vendorID_ = vendorID; }
  void setProductID(std::uint16_t productID) { productID_ = productID; }
  void setCommissioningFlow(CommissioningFlow flow) { commissioningFlow_ = flow; }
  // Replaces the capabilities; a commissioner sets them to the one transport it means to use, and
  // discovery then looks for the device there only.
  void setDiscoveryCapabilities(std::uint8_t capabilities) {
    discoveryCapabilities_ = capabilities;
  }

  // Returns the QR text of this payload, without extension data. Fails with kInvalidArgument when
  // the payload cannot be a QR code: a short discriminator, a discriminator above 12 bits or a
  // forbidden passcode.
  [[nodiscard]] std::expected<std::string, Error> qrCodeString() const;

  // Returns the manual pairing code: 21 digits, with vendor and product, for the custom flow,
  // else 11. Fails with kInvalidArgument for a discriminator above 12 bits or a forbidden passcode.
  [[nodiscard]] std::expected<std::string, Error> manualEntryCode() const;

 private:
  SetupPayload() = default;

  std::uint8_t version_ = 0;
  std::uint16_t vendorID_ = 0;
  std::uint16_t productID_ = 0;
  CommissioningFlow commissioningFlow_ = CommissioningFlow::standard;
  std::uint8_t discoveryCapabilities_ = DiscoveryCapabilities::kUnknown;
  std::uint16_t discriminator_ = 0;
  bool hasShortDiscriminator_ = false;
  std::uint32_t setupPasscode_ = 0;
};

}  // namespace platform::matter
