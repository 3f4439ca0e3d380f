// Property lists (XML or binary) from files another process or an older version wrote. A value
// that reads is written back as XML, which must read back the same value.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/FuzzCheck.h"
#include "fuzz/PropertyListEquality.h"
#include "platform/foundation/PropertyListSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace foundation = platform::foundation;
  auto value = foundation::propertyListFromData(std::span(data, size));
  if (!value) return 0;
  auto xml = foundation::xmlDataFromPropertyList(*value);
  // The writer refuses text XML cannot carry (which a binary list can hold); nothing to compare.
  if (!xml) return 0;
  auto again = foundation::propertyListFromData(*xml);
  corvana::fuzz::check(again && corvana::fuzz::sameValue(*again, *value),
                       "a property list written as XML reads back the same");
  return 0;
}
