// Hex text as it arrives from JavaScript (datasets, identifiers). Text that parses must write back
// as canonical hex that reads back the same bytes; and any bytes written as hex read back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "shared/Hex.h"

namespace {

std::string hexOf(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::string& pair : corvana::hexByteStrings(bytes)) {
    corvana::fuzz::check(pair.size() == 2, "two digits per byte");
    text += pair;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = corvana::dataFromHexString(text)) {
    auto again = corvana::dataFromHexString(hexOf(*bytes));
    corvana::fuzz::check(again && *again == *bytes, "parsed hex writes back the same bytes");
  }

  const std::span<const std::uint8_t> raw(data, size);
  auto back = corvana::dataFromHexString(hexOf(raw));
  corvana::fuzz::check(back && std::equal(back->begin(), back->end(), raw.begin(), raw.end()),
                       "any bytes written as hex read back");
  return 0;
}
