// Keyed archives from files another process wrote (the App Group hand-off keeps values so). A
// value tree that reads is archived again, and that archive must read back the same tree.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/FuzzCheck.h"
#include "fuzz/PropertyListEquality.h"
#include "platform/foundation/KeyedArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace foundation = platform::foundation;
  auto value = foundation::unarchivedValue(std::span(data, size));
  if (!value) return 0;
  auto archive = foundation::archivedData(*value);
  // The writer refuses text it cannot carry; nothing to compare then.
  if (!archive) return 0;
  auto again = foundation::unarchivedValue(*archive);
  corvana::fuzz::check(again && corvana::fuzz::sameValue(*again, *value),
                       "an archived value reads back the same");
  return 0;
}
