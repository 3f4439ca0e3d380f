#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace platform::jsruntime {

// One declared argument of a native function: its name (used in refusal messages), the
// JavaScript type it must have, and whether it may be left out or passed as null/undefined.
//
//   {Argument::text("qrOrManualCode"), Argument::object("options", Argument::kOptional)}
//
// The module host converts every call against these before the function body runs, so a body
// can read its arguments without checking their types again.
struct Argument {
  enum class Type {
    kText,     // a JavaScript string
    kNumber,   // a JavaScript number (integer or not; never a boolean)
    kBoolean,  // true or false
    kObject,   // a plain object: text keys to values
    kArray,    // an array
  };
  static constexpr bool kOptional = true;

  std::string name;
  Type type;
  bool optional = false;

  static Argument text(std::string name, bool optional = false) {
    return {std::move(name), Type::kText, optional};
  }
  static Argument number(std::string name, bool optional = false) {
    return {std::move(name), Type::kNumber, optional};
  }
  static Argument boolean(std::string name, bool optional = false) {
    return {std::move(name), Type::kBoolean, optional};
  }
  static Argument object(std::string name, bool optional = false) {
    return {std::move(name), Type::kObject, optional};
  }
  static Argument array(std::string name, bool optional = false) {
    return {std::move(name), Type::kArray, optional};
  }
};

// Returns "text", "number", "boolean", "object" or "array".
std::string_view toString(Argument::Type type);

}  // namespace platform::jsruntime
