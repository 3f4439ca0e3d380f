#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace platform::matter {

// A value a controller hands its storage delegate: text, a number, bytes, or an array or
// dictionary of such values. The delegate persists it however it likes and must give back an
// equal value.
//
// A plain value: copy it freely.
struct StorageValue {
  using Array = std::vector<StorageValue>;
  using Dictionary = std::map<std::string, StorageValue>;
  using Data = std::vector<std::uint8_t>;

  std::variant<std::string, std::int64_t, std::uint64_t, double, bool, Data, Array, Dictionary>
      value;

  friend bool operator==(const StorageValue&, const StorageValue&) = default;
};

}  // namespace platform::matter
