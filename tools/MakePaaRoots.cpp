// Writes the app's attestation trust-root file: the root certificate of the simulated world's
// test product attestation authority, in the format the app reads ("# Roots: N", then PEM
// blocks).
//
//   corvana-make-paa-roots resources/dcl-paa-roots.pem

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/matter/sim/TestAttestationAuthority.h"

namespace {

// PEM bodies are cut into lines of 64 base64 characters.
constexpr std::size_t kPemLineLength = 64;

// Every 3 bytes become 4 characters. A final group of one byte gets "==", and of two bytes "=".
// For example {0xFF} makes group 0xFF0000, indices 63 and 48, giving "/w==".
std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    text += kAlphabet[(group >> 18) & 0x3F];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 0x3F] : '=';
    text += i + 2 < bytes.size() ? kAlphabet[group & 0x3F] : '=';
  }
  return text;
}

// 100 DER bytes give 34 groups, so 136 characters, written as lines of 64, 64 and 8.
std::string pem(const std::vector<std::uint8_t>& der) {
  std::string encoded = base64(der);
  std::string text = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t i = 0; i < encoded.size(); i += kPemLineLength)
    text += encoded.substr(i, kPemLineLength) + "\n";
  return text + "-----END CERTIFICATE-----\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  // The count in "# Roots: 1" must match the number of PEM blocks that follow, here one.
  std::string text =
      "# Roots: 1\n"
      "# Product attestation authority roots trusted by the app.\n"
      "# Corvana Test PAA: the simulated world's test authority (made by "
      "corvana-make-paa-roots).\n" +
      pem(platform::matter::sim::testProductAttestationAuthorityCertificate());
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  // close flushes the stream, so a failed open, write or flush all show up in this one check.
  if (!file) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
