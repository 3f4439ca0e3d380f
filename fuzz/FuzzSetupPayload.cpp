// Onboarding payloads as a person types or scans them: QR text and manual pairing codes. A
// payload that parses is written back as the code of its kind and must read back the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/matter/SetupPayload.h"

using platform::matter::SetupPayload;

namespace {

void checkSameFields(const SetupPayload& a, const SetupPayload& b, bool withVendor) {
  corvana::fuzz::check(a.setupPasscode() == b.setupPasscode(), "passcode reads back");
  corvana::fuzz::check(a.discriminator() == b.discriminator(), "discriminator reads back");
  corvana::fuzz::check(a.hasShortDiscriminator() == b.hasShortDiscriminator(),
                       "discriminator length reads back");
  if (!withVendor) return;
  corvana::fuzz::check(a.vendorID() == b.vendorID(), "vendor reads back");
  corvana::fuzz::check(a.productID() == b.productID(), "product reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto payload = SetupPayload::setupPayloadWithOnboardingPayload(text);
  if (!payload) return 0;

  if (!payload->hasShortDiscriminator()) {
    auto qr = payload->qrCodeString();
    corvana::fuzz::check(qr.has_value(), "a parsed QR payload writes as QR text");
    auto again = SetupPayload::setupPayloadWithOnboardingPayload(*qr);
    corvana::fuzz::check(again.has_value(), "written QR text parses");
    checkSameFields(*payload, *again, true);
    corvana::fuzz::check(again->version() == payload->version(), "version reads back");
    corvana::fuzz::check(again->commissioningFlow() == payload->commissioningFlow(),
                         "flow reads back");
    corvana::fuzz::check(again->discoveryCapabilities() == payload->discoveryCapabilities(),
                         "capabilities read back");
  }

  // Any payload has a manual code, which carries the passcode and the upper four bits of the
  // discriminator, and vendor and product for the custom flow only.
  auto manual = payload->manualEntryCode();
  corvana::fuzz::check(manual.has_value(), "a parsed payload writes as a manual code");
  auto again = SetupPayload::setupPayloadWithOnboardingPayload(*manual);
  corvana::fuzz::check(again.has_value(), "written manual code parses");
  corvana::fuzz::check(again->setupPasscode() == payload->setupPasscode(),
                       "passcode reads back from the manual code");
  const std::uint16_t upperBits = payload->hasShortDiscriminator()
                                      ? payload->discriminator()
                                      : static_cast<std::uint16_t>(payload->discriminator() >> 8);
  corvana::fuzz::check(again->hasShortDiscriminator() && again->discriminator() == upperBits,
                       "short discriminator reads back from the manual code");
  if (payload->commissioningFlow() == platform::matter::CommissioningFlow::custom) {
    corvana::fuzz::check(
        again->vendorID() == payload->vendorID() && again->productID() == payload->productID(),
        "vendor and product read back from a long manual code");
  }
  return 0;
}
