#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform::foundation {

// A property-list value: text, integer, real, boolean, bytes, array or dictionary, nested to any
// depth. An integer is signed unless it lies above the signed 64-bit range: each number has one
// form, so a tree reads back from either serializer exactly as it was written. A plain value type
// (copy it freely, share it read-only between threads).
//
//   PropertyList::Dictionary handoff{{"payload", "MT:Y.K9042C00KA0648G00"},
//                                    {"extensionInvoked", "true"}};
//   if (const std::string* payload = PropertyList(handoff).find("payload")->getIf<std::string>())
//   ...
//
// Text is UTF-8. The serializers refuse text they cannot carry (see PropertyListSerialization.h
// and KeyedArchive.h) rather than write something that reads back different.
class PropertyList {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Array = std::vector<PropertyList>;
  using Dictionary = std::map<std::string, PropertyList>;
  using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, Bytes, Array,
                             Dictionary>;

  // An empty dictionary, the usual top level of a property list.
  PropertyList() : value_(Dictionary{}) {}
  PropertyList(std::string text) : value_(std::move(text)) {}
  PropertyList(const char* text) : value_(std::string(text)) {}
  PropertyList(std::int64_t integer) : value_(integer) {}
  PropertyList(int integer) : value_(static_cast<std::int64_t>(integer)) {}
  // Within the signed range the value is kept as the signed kind.
  PropertyList(std::uint64_t integer) : value_(std::in_place_type<std::uint64_t>, integer) {
    if (integer <= static_cast<std::uint64_t>(INT64_MAX)) {
      value_.emplace<std::int64_t>(static_cast<std::int64_t>(integer));
    }
  }
  PropertyList(double real) : value_(real) {}
  PropertyList(bool boolean) : value_(boolean) {}
  PropertyList(Bytes bytes) : value_(std::move(bytes)) {}
  PropertyList(Array array) : value_(std::move(array)) {}
  PropertyList(Dictionary dictionary) : value_(std::move(dictionary)) {}

  const Value& value() const { return value_; }

  // Returns the value as a T (one of Value's alternatives), or nullptr when it holds another kind.
  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(&value_);
  }

  // Returns the value under `key` when this is a dictionary that has it, else nullptr.
  const PropertyList* find(const std::string& key) const {
    const Dictionary* dictionary = getIf<Dictionary>();
    if (dictionary == nullptr) return nullptr;
    auto it = dictionary->find(key);
    return it == dictionary->end() ? nullptr : &it->second;
  }

  // Deep equality; reals compare as doubles, so NaN never equals anything.
  bool operator==(const PropertyList& other) const = default;

 private:
  Value value_;
};

}  // namespace platform::foundation
