/*
 * Checks base64 encoding and decoding against the standard vectors in both directions, plus a
 * round trip of every byte value. Decoding must return nullopt for anything but strict, padded,
 * standard-alphabet input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Base64.h"

namespace platform::foundation {
namespace {

// Copies the characters as bytes, so vectors can be compared with decoded output.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Base64Test, RoundTripsTheStandardVectors) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(base64Encode(bytes(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), bytes(plain));
  }
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  // 256 is one more than a multiple of 3, so the last group is encoded with two "=" of padding.
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(Base64Test, RefusesAnythingButStrictBase64) {
  // Covers lengths that are not a multiple of 4, whitespace and line breaks, "=" placed early or
  // repeated too often, the URL-safe characters, and padding in the middle.
  for (const char* text : {"Zm9", "Zm9vY", "Zm9v\n", " Zm9v", "Zm 9v", "Zm9v\r\nYmFy", "Zm=v",
                           "=Zm9", "Z===", "====", "Zm9-", "Zm9_", "Zg==Zg=="}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64Decode(text), std::nullopt);
  }
}

}  // namespace
}  // namespace platform::foundation
