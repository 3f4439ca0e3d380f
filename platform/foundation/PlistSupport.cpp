#include "platform/foundation/PlistSupport.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::foundation::plistsupport {
namespace {

// Most nodes a binary list may expand to. Binary lists can share an object between parents, so a
// small file can describe a huge tree; libplist copies shared objects while reading.
constexpr std::uint64_t kMaxBinaryNodes = 1u << 20;

constexpr std::string_view kBinaryMagic = "bplist00";

std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | p[i];
  return value;
}

// Walks the object graph of a binary list from its top object, checking every offset, reference
// and text it meets and giving up past kMaxDepth or kMaxBinaryNodes.
bool binaryShapeIsSafe(std::span<const std::uint8_t> data) {
  constexpr std::size_t kTrailerSize = 32;
  if (data.size() < kBinaryMagic.size() + kTrailerSize) return false;
  const std::uint8_t* trailer = data.data() + data.size() - kTrailerSize;
  const std::size_t offsetSize = trailer[6];
  const std::size_t refSize = trailer[7];
  const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
  const std::uint64_t top = readBigEndian(trailer + 16, 8);
  const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
  const std::uint64_t objectsEnd = data.size() - kTrailerSize;
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
  if (objectCount == 0 || top >= objectCount) return false;
  if (tableOffset < kBinaryMagic.size() || tableOffset > objectsEnd) return false;
  if (objectCount > (objectsEnd - tableOffset) / offsetSize) return false;

  struct Pending {
    std::uint64_t index;
    int depth;
  };
  std::vector<Pending> stack{{top, 1}};
  std::uint64_t budget = kMaxBinaryNodes;
  while (!stack.empty()) {
    Pending item = stack.back();
    stack.pop_back();
    if (item.depth > kMaxDepth || budget-- == 0) return false;
    std::uint64_t offset =
        readBigEndian(data.data() + tableOffset + item.index * offsetSize, offsetSize);
    if (offset < kBinaryMagic.size() || offset >= tableOffset) return false;
    const std::uint8_t marker = data[offset];
    const int type = marker >> 4;
    const bool isArrayOrSet = type == 0xA || type == 0xC;
    const bool isText = type == 0x5 || type == 0x6 || type == 0x7;
    if (!isArrayOrSet && !isText && type != 0xD) continue;  // other scalars hold nothing to check

    std::uint64_t position = offset + 1;
    std::uint64_t count = marker & 0x0F;
    if (count == 0x0F) {  // the count follows as an integer object
      if (position >= tableOffset || (data[position] >> 4) != 0x1) return false;
      const std::size_t countSize = std::size_t{1} << (data[position] & 0x0F);
      if (countSize > 8 || position + 1 + countSize > tableOffset) return false;
      count = readBigEndian(data.data() + position + 1, countSize);
      position += 1 + countSize;
    }
    if (isText) {
      // libplist aborts on text holding NUL (it checks its length against strlen), so such text
      // must never reach it. UTF-16 text (type 6) counts two-byte units.
      const std::uint64_t unit = type == 0x6 ? 2 : 1;
      if (count > (tableOffset - position) / unit) return false;
      for (std::uint64_t k = 0; k < count; ++k) {
        if (readBigEndian(data.data() + position + k * unit, unit) == 0) return false;
      }
      continue;
    }
    const std::uint64_t available = (tableOffset - position) / refSize;
    const std::uint64_t refCount = isArrayOrSet ? count : count * 2;
    if (count > available || refCount > available) return false;
    for (std::uint64_t i = 0; i < refCount; ++i) {
      std::uint64_t ref = readBigEndian(data.data() + position + i * refSize, refSize);
      if (ref >= objectCount) return false;
      stack.push_back({ref, item.depth + 1});
    }
  }
  return true;
}

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == ':' || c == '.';
}

// Counts the nesting of <array> and <dict> elements without parsing the XML. Comments and CDATA
// sections are skipped so that tags inside them cannot hide real nesting; anything the count gets
// wrong errs towards refusing the file.
bool xmlShapeIsSafe(std::span<const std::uint8_t> data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // XML never holds NUL, and libplist would abort on text that does (see binaryShapeIsSafe).
  if (text.find('\0') != std::string_view::npos) return false;
  int depth = 0;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    if (startsWith(text, i, "<!--") || startsWith(text, i, "<![CDATA[")) {
      const bool comment = text[i + 2] == '-';
      std::size_t end = text.find(comment ? "-->" : "]]>", i + 4);
      if (end == std::string_view::npos) return false;
      i = end + 3;
      continue;
    }
    const bool closing = startsWith(text, i, "</");
    std::size_t nameStart = i + (closing ? 2 : 1);
    std::size_t nameLength = 0;
    if (startsWith(text, nameStart, "array")) {
      nameLength = 5;
    } else if (startsWith(text, nameStart, "dict")) {
      nameLength = 4;
    }
    std::size_t nameEnd = nameStart + nameLength;
    if (nameLength == 0 || (nameEnd < text.size() && isNameChar(text[nameEnd]))) {
      i = nameStart;
      continue;
    }
    std::size_t tagEnd = text.find('>', nameEnd);
    if (tagEnd == std::string_view::npos) return false;
    if (closing) {
      if (--depth < 0) return false;
    } else if (text[tagEnd - 1] != '/' && ++depth > kMaxDepth) {
      return false;
    }
    i = tagEnd + 1;
  }
  return true;
}

// Decodes one UTF-8 sequence at `text[i]`, strictly (no overlong forms, surrogates or values past
// U+10FFFF). Returns the code point and advances `i`, or returns nothing.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  i += length;
  return value;
}

}  // namespace

void NodeDeleter::operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }

NodePtr parse(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > UINT32_MAX) return nullptr;
  const bool binary = bytes.size() >= kBinaryMagic.size() &&
                      std::memcmp(bytes.data(), kBinaryMagic.data(), kBinaryMagic.size()) == 0;
  if (binary ? !binaryShapeIsSafe(bytes) : !xmlShapeIsSafe(bytes)) return nullptr;
  plist_t root = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::uint32_t>(bytes.size()), &root);
  return NodePtr(root);
}

// libplist marks an integer unsigned only when it reads one: from XML digits above the signed range
// or from a 16-byte binary integer. Its writers then keep the mark, and its XML writer shows it.
void* newUnsignedIntegerNode(std::uint64_t value) {
  if (value <= static_cast<std::uint64_t>(INT64_MAX)) return plist_new_uint(value);
  const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><integer>" +
                          std::to_string(value) + "</integer></plist>";
  plist_t node = nullptr;
  plist_from_xml(xml.c_str(), static_cast<std::uint32_t>(xml.size()), &node);
  return node;
}

bool isUnsignedAboveSignedRange(void* node) {
  std::uint64_t value = 0;
  plist_get_uint_val(static_cast<plist_t>(node), &value);
  if (value <= static_cast<std::uint64_t>(INT64_MAX)) return false;
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(static_cast<plist_t>(node), &xml, &length);
  if (xml == nullptr) return false;
  const bool negative = std::string_view(xml, length).find("<integer>-") != std::string_view::npos;
  plist_to_xml_free(xml);
  return !negative;
}

std::optional<std::string_view> textProblem(std::string_view text, TextTarget target) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::optional<char32_t> c = nextCodePoint(text, i);
    if (!c) return "text is not valid UTF-8";
    if (*c == 0) return "text holds a NUL character";
    if (target == TextTarget::kXml) {
      if (*c < 0x20 && *c != '\t' && *c != '\n' && *c != '\r') {
        return "text holds a control character XML cannot carry";
      }
      if (*c == 0xFFFE || *c == 0xFFFF) return "text holds a noncharacter XML cannot carry";
    }
  }
  return std::nullopt;
}

}  // namespace platform::foundation::plistsupport
