#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"

// A keyed archive of a value tree (text, integer, real, boolean, bytes, array, dictionary), kept
// as a binary property list in the keyed-archiver layout: "$archiver", "$version", "$top" with a
// "root" reference, and "$objects" whose arrays and dictionaries refer to their members by UID.
// Reading accepts only those value kinds and the NSArray and NSDictionary classes (and their
// mutable forms), so an archive can never make the reader build anything else. An unsigned integer
// above the signed 64-bit range is kept as a 16-byte integer, as the keyed archiver keeps one.
//
// Stateless; safe to call from any thread.
namespace platform::foundation {

// Returns the archive of `value`. Fails with kArchiveInvalidValue (kKeyedArchiveErrorDomain) when a
// text or key is not valid UTF-8 or holds NUL, or the value nests deeper than 512 levels: the
// archive would not read back the same.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> archivedData(
    const PropertyList& value);

// Returns the value tree of an archive, exactly as archivedData took it. Returns nothing for empty,
// damaged or foreign bytes, classes outside the allow-list, references out of range, and objects
// referred to from two places (which is how cycles would be built).
std::optional<PropertyList> unarchivedValue(std::span<const std::uint8_t> bytes);

}  // namespace platform::foundation
