#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"

// Property lists to and from bytes. Stateless; safe to call from any thread.
namespace platform::foundation {

// Returns `value` as an XML property list (UTF-8). Fails with kPropertyListWriteInvalid
// (kPropertyListErrorDomain) when a text or dictionary key is not valid UTF-8 or holds a character
// XML 1.0 cannot carry (NUL, a control character other than tab, LF and CR, U+FFFE, U+FFFF), or
// when the value nests deeper than 512 levels. Nothing is written in that case, so a caller never
// stores a file that reads back different. Characters such as & < > are escaped.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> xmlDataFromPropertyList(
    const PropertyList& value);

// Reads a property list in any format (XML or binary). Returns nothing for empty, damaged or
// foreign bytes, for nesting deeper than 512 levels, and for kinds PropertyList does not hold
// (dates, UIDs): callers treat all of these as "no value". Never crashes on hostile input.
std::optional<PropertyList> propertyListFromData(std::span<const std::uint8_t> bytes);

}  // namespace platform::foundation
