#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What every fuzz target shares: the libFuzzer entry point each one defines, and the check that
// turns a broken property into a crash, which both libFuzzer and the plain replay driver report
// with the input that caused it.

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace corvana::fuzz {

// Aborts, naming the property, when `holds` is false. Used for what must be true of every input
// (a value written out reads back the same), never for what the input decides.
inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", property);
  std::abort();
}

}  // namespace corvana::fuzz
