/*
 * Loads the bundled "dcl-paa-roots.pem" and decodes its certificate blocks into DER byte arrays,
 * in file order. load finds and reads the resource and requires valid UTF-8. parse then splits the
 * text into non-empty lines, trims them, and walks them with one open-block flag and a base64
 * buffer. Outside a block only comment lines are allowed, and a "# Roots: N" comment must declare
 * exactly the number of blocks decoded. Any structural fault fails the whole load with a
 * malformed-file error.
 */
#include "controller/PaaSnapshot.h"

#include <charconv>
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/Locations.h"
#include "platform/foundation/Unicode.h"

namespace corvana {
namespace {

using Roots = std::vector<std::vector<std::uint8_t>>;

constexpr std::string_view kBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndMarker = "-----END CERTIFICATE-----";
constexpr std::string_view kRootsHeader = "# Roots:";

// The platform's code for a file whose bytes are not text in the encoding asked for.
constexpr std::int64_t kFileReadInapplicableStringEncoding = 261;

// Returns the length of the line break at `text[i]`, or 0: LF, VT, FF, CR, CR LF, and in UTF-8
// U+0085 (next line), U+2028 and U+2029 (line and paragraph separators).
std::size_t lineBreakAt(std::string_view text, std::size_t i) {
  // CR LF counts as one break of length 2, so no empty line appears between the two characters.
  switch (text[i]) {
    case '\n':
    case '\v':
    case '\f':
      return 1;
    case '\r':
      return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    default:
      break;
  }
  if (text.substr(i, 2) == "\xC2\x85") return 2;
  if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") return 3;
  return 0;
}

// Empty lines are dropped and a last line without a break is kept: "a\r\n\nb" gives ["a", "b"].
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t length = lineBreakAt(text, i)) {
      if (i > start) lines.push_back(text.substr(start, i - start));
      i += length;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Parses a decimal integer with an optional leading sign and digits only.
std::optional<long long> parseCount(std::string_view text) {
  // Only one sign is taken. A second sign, as in "+-5", is rejected by the check that follows.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  unsigned long long magnitude = 0;
  // The magnitude must fill the whole text, so "3 roots" is rejected. A value too large for
  // unsigned long long also fails here.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr unsigned long long kMax = 9223372036854775807ull;
  // The negative range reaches one further: "-9223372036854775808" is accepted, while
  // "9223372036854775808" is rejected.
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  // The value is built as -kMax - 1, because negating kMax + 1 as a long long would overflow.
  if (negative)
    return magnitude == kMax + 1 ? -static_cast<long long>(kMax) - 1
                                 : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}

}  // namespace

platform::Error PaaSnapshot::malformed(std::string_view reason) {
  return platform::Error::withDescription(kErrorDomain, kMalformedCode,
                                          "Malformed dcl-paa-roots.pem: " + std::string(reason));
}

std::expected<Roots, platform::Error> PaaSnapshot::load() {
  auto path = platform::foundation::pathForResource(kResourceName, kResourceType);
  if (!path) {
    return std::unexpected(platform::Error::withDescription(
        kErrorDomain, kMissingCode, "Missing dcl-paa-roots.pem in app bundle"));
  }
  auto bytes = platform::foundation::readFile(*path);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  // The view borrows the read bytes without copying them. It stays valid because parse returns
  // before `bytes` is destroyed.
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!platform::foundation::isValidUTF8(text)) {
    return std::unexpected(platform::Error::withDescription(
        platform::foundation::kFileErrorDomain, kFileReadInapplicableStringEncoding,
        "The file \u201C" + path->filename().string() +
            "\u201D couldn\u2019t be opened using text encoding Unicode (UTF-8).",
        {{platform::foundation::kFilePathKey, path->string()}}));
  }
  return parse(text);
}

std::expected<Roots, platform::Error> PaaSnapshot::parse(std::string_view text) {
  Roots roots;
  bool blockOpen = false;
  std::string base64;
  std::optional<long long> declaredCount;
  for (std::string_view rawLine : nonEmptyLines(text)) {
    std::string_view line = trimSpacesAndTabs(rawLine);
    if (line.empty()) continue;
    if (line == kBeginMarker) {
      if (blockOpen) return std::unexpected(malformed("BEGIN inside an open block"));
      blockOpen = true;
      // The buffer is cleared on BEGIN because END leaves the previous block's text behind.
      base64.clear();
    } else if (line == kEndMarker) {
      if (!blockOpen) return std::unexpected(malformed("END without BEGIN"));
      // An empty decode is rejected too, so a BEGIN line followed directly by END fails. The block
      // number in the message counts from 1.
      auto der = platform::foundation::base64Decode(base64);
      if (!der || der->empty()) {
        return std::unexpected(
            malformed("block " + std::to_string(roots.size() + 1) + " is not valid base64"));
      }
      roots.push_back(*std::move(der));
      blockOpen = false;
    } else if (blockOpen) {
      if (line.starts_with('#')) return std::unexpected(malformed("comment inside a block"));
      // Trimmed lines are joined with no separator, so the decoder sees a single base64 run.
      base64 += line;
    } else {
      if (!line.starts_with('#')) {
        return std::unexpected(malformed("unexpected text outside a certificate block"));
      }
      // A later header replaces an earlier one, even with an invalid count, so the last "# Roots:"
      // line decides.
      if (line.starts_with(kRootsHeader)) {
        declaredCount = parseCount(trimSpacesAndTabs(line.substr(kRootsHeader.size())));
      }
    }
  }
  // The checks run in a fixed order. With "# Roots: 3" and two blocks, the error reads "header
  // declares 3 roots but 2 decoded". A negative count can never match.
  if (blockOpen) return std::unexpected(malformed("block open at end of file"));
  if (roots.empty()) return std::unexpected(malformed("no certificates"));
  if (!declaredCount) return std::unexpected(malformed("missing or invalid '# Roots: N' header"));
  if (*declaredCount != static_cast<long long>(roots.size())) {
    return std::unexpected(malformed("header declares " + std::to_string(*declaredCount) +
                                     " roots but " + std::to_string(roots.size()) + " decoded"));
  }
  return roots;
}

}  // namespace corvana
