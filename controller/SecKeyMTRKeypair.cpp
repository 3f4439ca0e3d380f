#include "controller/SecKeyMTRKeypair.h"

#include <algorithm>
#include <utility>

namespace corvana {
namespace {

constexpr std::size_t kCoordinateSize = 32;

// Left-pads an unsigned big-endian number to 32 bytes after dropping its leading zero bytes;
// false when more than 32 bytes remain.
bool appendCoordinate(std::span<const std::uint8_t> number, std::vector<std::uint8_t>& out) {
  auto first = std::find_if(number.begin(), number.end(), [](std::uint8_t b) { return b != 0; });
  auto significant = static_cast<std::size_t>(number.end() - first);
  if (significant > kCoordinateSize) return false;
  out.insert(out.end(), kCoordinateSize - significant, 0x00);
  out.insert(out.end(), first, number.end());
  return true;
}

// Converts an X9.62 DER signature to r ‖ s. Deliberately lenient, reading only what it needs: the
// input is this keypair's own signer's output. Every index is checked against the length before
// it is read. Lengths are single bytes (long-form lengths are not recognised), the sequence's own
// length byte is not examined, and bytes after s are ignored.
std::optional<std::vector<std::uint8_t>> rawFromDer(std::span<const std::uint8_t> der) {
  const std::size_t n = der.size();
  if (n < 2 || der[0] != 0x30) return std::nullopt;
  if (n < 4 || der[2] != 0x02) return std::nullopt;
  const std::size_t rLength = der[3];
  if (rLength < 1 || n < 4 + rLength) return std::nullopt;
  auto r = der.subspan(4, rLength);
  if (n <= 4 + rLength || der[4 + rLength] != 0x02) return std::nullopt;
  if (n <= 5 + rLength) return std::nullopt;
  const std::size_t sLength = der[5 + rLength];
  if (sLength < 1 || n < 6 + rLength + sLength) return std::nullopt;
  auto s = der.subspan(6 + rLength, sLength);
  std::vector<std::uint8_t> raw;
  raw.reserve(2 * kCoordinateSize);
  if (!appendCoordinate(r, raw) || !appendCoordinate(s, raw)) return std::nullopt;
  return raw;
}

}  // namespace

SecKeyMTRKeypair::SecKeyMTRKeypair(platform::security::SecKey privateKey)
    : privateKey_(std::move(privateKey)) {}

std::optional<platform::security::SecKey> SecKeyMTRKeypair::publicKey() const {
  return privateKey_.copyPublicKey();
}

std::optional<std::vector<std::uint8_t>> SecKeyMTRKeypair::publicKeyData() const {
  auto point = privateKey_.copyPublicKey().copyExternalRepresentation();
  if (!point) return std::nullopt;
  return *std::move(point);
}

std::vector<std::uint8_t> SecKeyMTRKeypair::signMessageECDSA_DER(
    std::span<const std::uint8_t> message, std::optional<platform::Error>* error) const {
  auto signature = privateKey_.createSignature(message);
  if (signature && !signature->empty()) return *std::move(signature);
  if (error != nullptr) {
    if (!signature) {
      const platform::Error& cause = signature.error();
      *error = platform::Error::withDescription(
          cause.domain().empty() ? "SecKeyError" : cause.domain(), cause.code(),
          cause.stringValue(platform::Error::kLocalizedDescriptionKey).value_or("Unknown error"));
    } else {
      *error = platform::Error::withDescription(kErrorDomain, kDERSigningFailed,
                                                kDERSigningFailedDescription);
    }
  }
  return {};
}

std::vector<std::uint8_t> SecKeyMTRKeypair::signMessageECDSA_RAW(
    std::span<const std::uint8_t> message, std::optional<platform::Error>* error) const {
  // Only an error the DER signing leaves here counts, not one the caller's location held before.
  if (error != nullptr) error->reset();
  std::vector<std::uint8_t> der = signMessageECDSA_DER(message, error);
  if (error != nullptr && error->has_value()) return {};
  auto raw = rawFromDer(der);
  if (!raw) {
    if (error != nullptr) {
      *error = platform::Error::withDescription(kErrorDomain, kDERToRawConversionFailed,
                                                kDERToRawConversionFailedDescription);
    }
    return {};
  }
  return *std::move(raw);
}

}  // namespace corvana
