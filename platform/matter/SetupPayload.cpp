/*
 * Parses and produces the two printed forms of a Matter setup payload. QR text is "MT:" plus
 * base-38 text of an 88-bit field layout, packed least significant bit first, which BitReader
 * reads and BitWriter writes. Manual pairing codes are decimal digit groups closed by a Verhoeff
 * check digit. Parsing fills a default-constructed SetupPayload field by field and stops at the
 * first failed check; every failure comes from invalid() as MTRErrorDomain kInvalidArgument. Both
 * encoders check the discriminator and passcode again before writing, so a payload made with the
 * public constructor is checked only when a code is produced.
 */
#include "platform/matter/SetupPayload.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/matter/Errors.h"

namespace platform::matter {
namespace {

// Matched case-sensitively at the very start of the input; the base-38 text follows it directly.
constexpr std::string_view kQRCodePrefix = "MT:";

// The base-38 alphabet of QR payloads: only characters that a QR code's alphanumeric mode holds.
constexpr std::string_view kBase38Alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";

// Bit layout of a QR payload, least significant bit first; 88 bits, so 11 bytes.
constexpr int kVersionBits = 3;
constexpr int kVendorIDBits = 16;
constexpr int kProductIDBits = 16;
constexpr int kCommissioningFlowBits = 2;
constexpr int kDiscoveryCapabilitiesBits = 8;
constexpr int kDiscriminatorBits = 12;
constexpr int kPasscodeBits = 27;
constexpr int kPaddingBits = 4;
// 3 + 16 + 16 + 2 + 8 + 12 + 27 + 4 = 88 bits; the padding rounds the fields up to whole bytes.
constexpr std::size_t kQRPayloadBytes =
    (kVersionBits + kVendorIDBits + kProductIDBits + kCommissioningFlowBits +
     kDiscoveryCapabilitiesBits + kDiscriminatorBits + kPasscodeBits + kPaddingBits) /
    8;
static_assert(kQRPayloadBytes == 11);

// Manual pairing codes carry only the upper four bits of the discriminator.
constexpr int kShortDiscriminatorShift = kDiscriminatorBits - 4;
// 4095. Both encoders refuse a larger discriminator rather than let BitWriter cut it to 12 bits.
constexpr std::uint16_t kMaxDiscriminator = (1u << kDiscriminatorBits) - 1;

// Manual pairing code: a first digit holding the version bit, the vendor-and-product flag and
// two discriminator bits; five digits holding the passcode's low 14 bits and two more
// discriminator bits; four digits holding the passcode's high 13 bits; for the long form, the
// vendor and product ids in five digits each; last, a Verhoeff check digit over all the others.
constexpr std::size_t kManualCodeLength = 11;
constexpr std::size_t kLongManualCodeLength = 21;
constexpr int kManualPasscodeLowBits = 14;
// Bits of the first manual digit: 4 marks the long form and 8 the version bit, which parsing
// refuses. Bits 0 and 1 hold the top two bits of the short discriminator, so an encoded first
// digit is at most 7.
constexpr std::uint32_t kManualVidPidFlag = 1u << 2;
constexpr std::uint32_t kManualVersionFlag = 1u << 3;

// Fits the 27 passcode bits (2^27 is 134217728); its top 13 bits, at most 6103, fit the four-digit
// manual group.
constexpr std::uint32_t kMaxSetupPasscode = 99999998;

constexpr const char* kDescriptionPrefix = "Invalid setup payload: ";

// Every parse or encode failure is built here, so all share MTRErrorDomain, kInvalidArgument and
// the description prefix.
Error invalid(std::string_view reason) {
  return Error::withDescription(kMTRErrorDomain, MTRErrorCode::kInvalidArgument,
                                std::string(kDescriptionPrefix) + std::string(reason));
}

// Passcodes that are trivially guessed are refused by the standard even though they fit.
bool isValidSetupPasscode(std::uint32_t passcode) {
  // Zero and anything above the maximum are refused before the pattern checks.
  if (passcode == 0 || passcode > kMaxSetupPasscode) return false;
  if (passcode == 12345678 || passcode == 87654321) return false;
  return passcode % 11111111 != 0;  // 11111111 ... 88888888; 99999999 is already too big
}

class BitWriter {
 public:
  // Writes the low `bits` bits of value at the running position, least significant first; higher
  // bits of value are dropped. Bits are only ORed in, so each position must be written once, and
  // all calls together must stay within the 88 bits of the array.
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++position_) {
      if ((value >> i) & 1u)
        bytes_[position_ / 8] |= static_cast<std::uint8_t>(1u << (position_ % 8));
    }
  }
  const std::array<std::uint8_t, kQRPayloadBytes>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, kQRPayloadBytes> bytes_{};
  std::size_t position_ = 0;
};

class BitReader {
 public:
  explicit BitReader(const std::uint8_t* bytes) : bytes_(bytes) {}
  // Reads `bits` bits from the running position into the low bits of the result, mirroring
  // BitWriter. There is no bounds check: the caller must hold at least kQRPayloadBytes bytes.
  std::uint32_t take(int bits) {
    std::uint32_t value = 0;
    for (int i = 0; i < bits; ++i, ++position_) {
      value |= static_cast<std::uint32_t>((bytes_[position_ / 8] >> (position_ % 8)) & 1u) << i;
    }
    return value;
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t position_ = 0;
};

// Base-38 packs 3 bytes into 5 characters, a trailing 2 bytes into 4 and a trailing byte into 2,
// little-endian in both the bytes and the digits.
int base38CharsFor(std::size_t bytes) { return bytes == 3 ? 5 : bytes == 2 ? 4 : 2; }

// For the 11-byte payload this makes three 3-byte chunks and a 2-byte tail: 5 + 5 + 5 + 4 = 19
// characters.
std::string base38Encode(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t chunk = size - i < 3 ? size - i : 3;
    std::uint32_t value = 0;
    for (std::size_t j = 0; j < chunk; ++j)
      value |= static_cast<std::uint32_t>(bytes[i + j]) << (8 * j);
    for (int k = 0; k < base38CharsFor(chunk); ++k) {
      text.push_back(kBase38Alphabet[value % 38]);
      value /= 38;
    }
  }
  return text;
}

std::expected<std::vector<std::uint8_t>, Error> base38Decode(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  // Splits the text into groups of five; only a final group of 4 or 2 is allowed, so 19 characters
  // decode to 11 bytes while 18, ending in a group of 3, fail.
  for (std::size_t i = 0; i < text.size(); i += 5) {
    const std::string_view chunk = text.substr(i, 5);
    std::size_t chunkBytes = 0;
    switch (chunk.size()) {
      case 5:
        chunkBytes = 3;
        break;
      case 4:
        chunkBytes = 2;
        break;
      case 2:
        chunkBytes = 1;
        break;
      default:
        return std::unexpected(invalid("the QR code's length does not decode"));
    }
    std::uint64_t value = 0;
    std::uint64_t weight = 1;
    for (char c : chunk) {
      const std::size_t digit = kBase38Alphabet.find(c);
      if (digit == std::string_view::npos) {
        return std::unexpected(invalid("the QR code holds a character outside base-38"));
      }
      value += digit * weight;
      weight *= 38;
    }
    // Five digits can reach 38^5 - 1 = 79235167, above the 24 bits of three bytes, so an oversized
    // group is refused here instead of being truncated.
    if (value >> (8 * chunkBytes) != 0) {
      return std::unexpected(invalid("the QR code holds a base-38 group out of range"));
    }
    for (std::size_t j = 0; j < chunkBytes; ++j)
      bytes.push_back(static_cast<std::uint8_t>(value >> (8 * j)));
  }
  return bytes;
}

// The Verhoeff scheme catches every single-digit error and every swap of adjacent digits.
constexpr std::uint8_t kVerhoeffMultiply[10][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
    {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
    {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
constexpr std::uint8_t kVerhoeffPermute[8][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
    {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
    {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
constexpr std::uint8_t kVerhoeffInverse[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

// Digits are taken from the rightmost at position i + 1, because the appended check digit takes
// position 0; the result is the inverse of the final state.
char verhoeffCheckDigit(std::string_view digits) {
  std::uint8_t check = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const int digit = digits[digits.size() - 1 - i] - '0';
    check = kVerhoeffMultiply[check][kVerhoeffPermute[(i + 1) % 8][digit]];
  }
  return static_cast<char>('0' + kVerhoeffInverse[check]);
}

// Expects digits only; callers pass groups of at most five digits that isAllDigits already
// accepted, so the value cannot overflow.
std::uint32_t decimal(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  return value;
}

// Pads with leading zeros to `width`. Each caller's value fits its width: first digit at most 7,
// middle group at most 65535, last group at most 6103, ids at most 65535.
void appendPadded(std::string& text, std::uint32_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  text.append(width - digits.size(), '0');
  text += digits;
}

// Empty text does not count as digits, so an empty payload reaches the final "neither" error.
bool isAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

SetupPayload::SetupPayload(std::uint32_t setupPasscode, std::uint16_t discriminator)
    : discriminator_(discriminator), setupPasscode_(setupPasscode) {}

std::expected<SetupPayload, Error> SetupPayload::setupPayloadWithOnboardingPayload(
    std::string_view onboardingPayload) {
  SetupPayload payload;
  if (onboardingPayload.starts_with(kQRCodePrefix)) {
    auto bytes = base38Decode(onboardingPayload.substr(kQRCodePrefix.size()));
    if (!bytes) return std::unexpected(std::move(bytes).error());
    // Anything past the fixed fields is optional extension data, which nothing here reads.
    if (bytes->size() < kQRPayloadBytes) {
      return std::unexpected(invalid("the QR code is too short"));
    }
    BitReader reader(bytes->data());
    payload.version_ = static_cast<std::uint8_t>(reader.take(kVersionBits));
    payload.vendorID_ = static_cast<std::uint16_t>(reader.take(kVendorIDBits));
    payload.productID_ = static_cast<std::uint16_t>(reader.take(kProductIDBits));
    const std::uint32_t flow = reader.take(kCommissioningFlowBits);
    payload.discoveryCapabilities_ =
        static_cast<std::uint8_t>(reader.take(kDiscoveryCapabilitiesBits));
    payload.discriminator_ = static_cast<std::uint16_t>(reader.take(kDiscriminatorBits));
    payload.setupPasscode_ = reader.take(kPasscodeBits);
    // Version and flow are checked only after every field is read; any failure discards the partly
    // filled payload.
    if (payload.version_ != 0) {
      return std::unexpected(invalid("the payload version is not supported"));
    }
    // The flow has 2 bits, so 3, the one value above custom, is the reserved one.
    if (flow > std::to_underlying(CommissioningFlow::custom)) {
      return std::unexpected(invalid("the commissioning flow is reserved"));
    }
    payload.commissioningFlow_ = static_cast<CommissioningFlow>(flow);
  } else if (isAllDigits(onboardingPayload)) {
    const std::string_view code = onboardingPayload;
    if (code.size() != kManualCodeLength && code.size() != kLongManualCodeLength) {
      return std::unexpected(invalid("a manual pairing code has 11 or 21 digits"));
    }
    const std::string_view body = code.substr(0, code.size() - 1);
    // The check digit is verified over the first 10 or 20 digits before any group is decoded.
    if (verhoeffCheckDigit(body) != code.back()) {
      return std::unexpected(invalid("the manual pairing code's check digit does not match"));
    }
    // Groups are digit 0, digits 1 to 5 and digits 6 to 9; in the long form the ids follow at 10
    // to 14 and 15 to 19.
    const std::uint32_t first = decimal(body.substr(0, 1));
    const std::uint32_t middle = decimal(body.substr(1, 5));
    const std::uint32_t last = decimal(body.substr(6, 4));
    if (first & kManualVersionFlag) {
      return std::unexpected(invalid("the payload version is not supported"));
    }
    const bool longForm = (first & kManualVidPidFlag) != 0;
    if (longForm != (code.size() == kLongManualCodeLength)) {
      return std::unexpected(
          invalid("the manual pairing code's length does not match its first digit"));
    }
    // Five digits can reach 99999, but a valid middle group is at most 65535 (two discriminator
    // bits over 14 passcode bits), and the last group holds 13 bits, below 8192.
    if (middle > 0xFFFF || last >= (1u << (kPasscodeBits - kManualPasscodeLowBits))) {
      return std::unexpected(invalid("the manual pairing code holds a group out of range"));
    }
    payload.hasShortDiscriminator_ = true;
    // Example: first 1, middle 18080 and last 6 give discriminator (1 << 2) | (18080 >> 14) = 5
    // and passcode (6 << 14) | (18080 & 16383) = 98304 + 1696 = 100000.
    payload.discriminator_ =
        static_cast<std::uint16_t>(((first & 0x3) << 2) | (middle >> kManualPasscodeLowBits));
    payload.setupPasscode_ =
        (last << kManualPasscodeLowBits) | (middle & ((1u << kManualPasscodeLowBits) - 1));
    if (longForm) {
      const std::uint32_t vendor = decimal(body.substr(10, 5));
      const std::uint32_t product = decimal(body.substr(15, 5));
      if (vendor > 0xFFFF || product > 0xFFFF) {
        return std::unexpected(invalid("the manual pairing code holds a group out of range"));
      }
      payload.vendorID_ = static_cast<std::uint16_t>(vendor);
      payload.productID_ = static_cast<std::uint16_t>(product);
      // Only devices with a custom flow print their vendor and product in the manual code.
      payload.commissioningFlow_ = CommissioningFlow::custom;
    }
  } else {
    return std::unexpected(invalid("neither a QR code (\"MT:\") nor a manual pairing code"));
  }
  // Applies to both forms, after every field has been read.
  if (!isValidSetupPasscode(payload.setupPasscode_)) {
    return std::unexpected(invalid("the setup passcode is not allowed"));
  }
  return payload;
}

std::expected<std::string, Error> SetupPayload::qrCodeString() const {
  // A parsed manual code knows only four discriminator bits, and the QR layout needs all twelve.
  if (hasShortDiscriminator_) {
    return std::unexpected(invalid("a QR code needs the full discriminator"));
  }
  if (discriminator_ > kMaxDiscriminator) {
    return std::unexpected(invalid("the discriminator does not fit in 12 bits"));
  }
  if (!isValidSetupPasscode(setupPasscode_)) {
    return std::unexpected(invalid("the setup passcode is not allowed"));
  }
  BitWriter writer;
  writer.put(version_, kVersionBits);
  writer.put(vendorID_, kVendorIDBits);
  writer.put(productID_, kProductIDBits);
  writer.put(std::to_underlying(commissioningFlow_), kCommissioningFlowBits);
  writer.put(discoveryCapabilities_, kDiscoveryCapabilitiesBits);
  writer.put(discriminator_, kDiscriminatorBits);
  writer.put(setupPasscode_, kPasscodeBits);
  // Zero padding completes the 88 bits, so the result is "MT:" plus 19 base-38 characters.
  writer.put(0, kPaddingBits);
  return std::string(kQRCodePrefix) + base38Encode(writer.bytes().data(), writer.bytes().size());
}

std::expected<std::string, Error> SetupPayload::manualEntryCode() const {
  // A short discriminator is itself the four bits the code carries, so it must be at most 0xF. A
  // full one is shifted down by 8, so 0x500 becomes 5.
  if (discriminator_ > (hasShortDiscriminator_ ? 0xF : kMaxDiscriminator)) {
    return std::unexpected(invalid("the discriminator does not fit in 12 bits"));
  }
  if (!isValidSetupPasscode(setupPasscode_)) {
    return std::unexpected(invalid("the setup passcode is not allowed"));
  }
  const std::uint32_t shortDiscriminator =
      hasShortDiscriminator_ ? discriminator_ : discriminator_ >> kShortDiscriminatorShift;
  // The long form depends on the flow alone. Parsing a 21-digit code sets the custom flow, so a
  // parsed code encodes again at its own length.
  const bool longForm = commissioningFlow_ == CommissioningFlow::custom;
  const std::uint32_t lowMask = (1u << kManualPasscodeLowBits) - 1;

  std::string code;
  // Example: short discriminator 5 and passcode 100000 give first digit 1, middle (1 << 14) | 1696
  // = 18080 and last 6, so the body before the check digit is 1180800006.
  appendPadded(code, (shortDiscriminator >> 2) | (longForm ? kManualVidPidFlag : 0), 1);
  appendPadded(
      code, ((shortDiscriminator & 0x3) << kManualPasscodeLowBits) | (setupPasscode_ & lowMask), 5);
  appendPadded(code, setupPasscode_ >> kManualPasscodeLowBits, 4);
  if (longForm) {
    appendPadded(code, vendorID_, 5);
    appendPadded(code, productID_, 5);
  }
  // The check digit covers every digit before it, including the ids in the long form.
  code.push_back(verhoeffCheckDigit(code));
  return code;
}

}  // namespace platform::matter
