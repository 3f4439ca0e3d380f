/*
 * Checks decodeStreamChunk, which turns each byte chunk into text and keeps in `carried` the bytes
 * of a UTF-8 character cut off at the chunk's end, so the next call can finish it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/HubSseStreamDelegate.h"

namespace corvana {
namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(HubSseStreamDelegateTest, CarriesACharacterSplitAcrossChunksIntoTheNextOne) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> chunks;
    std::vector<std::string> texts;
  };
  // In the invalid cases the expected text of the whole chunk is empty, not only the bad bytes:
  // the 'a' before 0xFF is lost too.
  const Case cases[] = {
      {"euro split after two bytes",
       {bytes({'a', 0xE2, 0x82}), bytes({0xAC, 'b'})},
       {"a",
        "\xE2\x82\xAC"
        "b"}},
      {"euro split after one byte", {bytes({0xE2}), bytes({0x82, 0xAC})}, {"", "\xE2\x82\xAC"}},
      {"four bytes over three chunks",
       {bytes({0xF0, 0x9F}), bytes({0x98}), bytes({0x80})},
       {"", "", "\xF0\x9F\x98\x80"}},
      {"whole characters", {bytes({0xC3, 0xA9}), bytes({'x'})}, {"\xC3\xA9", "x"}},
      {"invalid byte", {bytes({'a', 0xFF}), bytes({'b'})}, {"", "b"}},
      {"impossible start is not carried", {bytes({'a', 0xE0, 0x80}), bytes({0x80})}, {"", ""}},
      {"carried bytes that do not continue", {bytes({0xE2, 0x82}), bytes({'a'})}, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One carried buffer per case, passed to each of its chunks in order.
    std::vector<std::uint8_t> carried;
    std::vector<std::string> texts;
    for (const auto& chunk : c.chunks) texts.push_back(decodeStreamChunk(carried, chunk));
    EXPECT_EQ(texts, c.texts);
  }
}

}  // namespace
}  // namespace corvana
