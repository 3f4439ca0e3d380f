#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

// Internal to platform/foundation: what PropertyListSerialization.cpp and KeyedArchive.cpp share on
// top of libplist. Other folders use those two headers instead. Nodes are libplist's plist_t,
// passed as void* so that this header needs no libplist include.
namespace platform::foundation::plistsupport {

// Deepest nesting of arrays and dictionaries read or written. libplist recurses once per level
// when it reads a binary list, writes or frees a tree, so deeper input could exhaust the stack.
inline constexpr int kMaxDepth = 512;

struct NodeDeleter {
  void operator()(void* node) const;
};
// An owned libplist node tree.
using NodePtr = std::unique_ptr<void, NodeDeleter>;

// Parses an XML or binary property list. Returns null for anything damaged, foreign, nested deeper
// than kMaxDepth, or (binary) expanding to an unreasonable number of nodes through shared
// references; the shape is checked before libplist sees the bytes.
NodePtr parse(std::span<const std::uint8_t> bytes);

// Returns a new integer node holding `value`. One above the signed 64-bit range is marked unsigned,
// so that the binary writer stores it as a 16-byte integer and the XML writer without a sign.
void* newUnsignedIntegerNode(std::uint64_t value);

// Returns whether an integer node holds an unsigned value above the signed 64-bit range (read from
// a 16-byte binary integer or from unsigned XML digits) rather than a negative one.
bool isUnsignedAboveSignedRange(void* node);

// How text will be stored, which decides what it may hold.
enum class TextTarget {
  kXml,     // XML 1.0 characters only: no NUL, no C0 control but tab, LF and CR, no U+FFFE/U+FFFF
  kBinary,  // anything but NUL, which libplist's C strings cannot carry
};

// Returns why `text` cannot be stored exactly in `target`, or nothing when it can. Text must be
// valid UTF-8 in both.
std::optional<std::string_view> textProblem(std::string_view text, TextTarget target);

}  // namespace platform::foundation::plistsupport
