/*
 * Implements the UTF-8 text helpers on ICU. Trimming walks code points with U8_NEXT and keeps the
 * span from the first kept code point to the end of the last one. The grapheme prefix and count
 * both go through one character break iterator per thread, which is attached to the text for a
 * single call and then detached. Validity checking and lossy decoding walk code points, and
 * lower-casing opens a case map for each call.
 */
#include "platform/foundation/Unicode.h"

#include <unicode/ubrk.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace platform::foundation {
namespace {

// Finds the byte range from the first code point not trimmed to the end of the last one. For "  ab
// " with spaces trimmed, keepStart is 2 and keepEnd is 4, which gives "ab". Empty or all-trimmed
// text gives an empty string.
template <typename Predicate>
std::string trimming(std::string_view text, Predicate shouldTrim) {
  const char* s = text.data();
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  std::int64_t keepStart = -1;
  std::int64_t keepEnd = 0;
  std::int64_t i = 0;
  while (i < length) {
    const std::int64_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // An ill-formed sequence (c < 0) is never trimmed.
    if (c >= 0 && shouldTrim(c)) continue;
    if (keepStart < 0) keepStart = start;
    // keepEnd moves past every kept code point, so trimmed code points between kept ones stay
    // inside the range.
    keepEnd = i;
  }
  if (keepStart < 0) return {};
  return std::string(text.substr(keepStart, keepEnd - keepStart));
}

struct BreakIteratorCloser {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// A character break iterator for this thread: opening one loads rules, so each thread keeps its
// own rather than opening one per call or sharing one under a lock.
UBreakIterator* characterBreaks() {
  // The initializer runs once per thread. If opening fails, the pointer stays null for that
  // thread, and every call made on it takes the byte-per-character fallback.
  thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* opened = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    return std::unique_ptr<UBreakIterator, BreakIteratorCloser>(U_SUCCESS(status) ? opened
                                                                                  : nullptr);
  }();
  return iterator.get();
}

// Calls `onBoundary(offset)` for each grapheme boundary after the start of `text`, in order,
// until it returns false. Offsets are byte offsets into `text`.
template <typename OnBoundary>
void forEachGraphemeBoundary(std::string_view text, OnBoundary onBoundary) {
  // Empty text has no boundary after its start, so the callback is never called and the count
  // comes out as zero.
  if (text.empty()) return;
  UBreakIterator* breaks = characterBreaks();
  UErrorCode status = U_ZERO_ERROR;
  UText* utext =
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  if (breaks != nullptr && U_SUCCESS(status)) ubrk_setUText(breaks, utext, &status);
  if (breaks == nullptr || U_FAILURE(status)) {
    // ICU's data is missing: fall back to one character per byte rather than lose text.
    for (std::size_t i = 1; i <= text.size() && onBoundary(i); ++i) {
    }
  } else {
    // ubrk_first puts the iterator at offset 0, and each ubrk_next then gives the end of the next
    // cluster, so "ab" gives 1 and then 2.
    ubrk_first(breaks);
    for (std::int32_t at = ubrk_next(breaks); at != UBRK_DONE; at = ubrk_next(breaks)) {
      if (!onBoundary(static_cast<std::size_t>(at))) break;
    }
    // Detach the text so the iterator keeps no pointer into it.
    UErrorCode ignored = U_ZERO_ERROR;
    ubrk_setText(breaks, nullptr, 0, &ignored);
  }
  // The UText is closed only after the iterator has been detached from it.
  utext_close(utext);
}

}  // namespace

std::string trimmingWhitespacesAndNewlines(std::string_view text) {
  // White_Space includes CR and LF, so line breaks are trimmed here too.
  return trimming(text, [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; });
}

std::string trimmingWhitespaces(std::string_view text) {
  // Tab is tested on its own because its general category is a control, not Zs.
  return trimming(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

// Records each boundary as the new end until `count` boundaries have been seen. For "e" followed
// by a combining acute and then "x", a count of 1 stops after the mark, keeping both of the first
// two code points. A count larger than the cluster count keeps the whole text, and a count of 0
// gives empty text without touching the iterator.
std::string prefixGraphemeClusters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  std::size_t taken = 0;
  if (count > 0) {
    forEachGraphemeBoundary(text, [&](std::size_t boundary) {
      end = boundary;
      return ++taken < count;
    });
  }
  return std::string(text.substr(0, end));
}

std::size_t graphemeClusterCount(std::string_view text) {
  std::size_t count = 0;
  // Each boundary after the start closes one cluster, so the number of boundaries is the number of
  // clusters.
  forEachGraphemeBoundary(text, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

bool isValidUTF8(std::string_view bytes) {
  const char* s = bytes.data();
  const std::int64_t length = static_cast<std::int64_t>(bytes.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT gives a negative value for any ill-formed sequence, so the first one ends the check.
    if (c < 0) return false;
  }
  return true;
}

std::string decodingUTF8Lossy(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* s = bytes.data();
  const std::int64_t length = static_cast<std::int64_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c;
    // U8_NEXT_OR_FFFD turns each ill-formed subsequence into U+FFFD and moves past it, so
    // re-encoding every code point gives well-formed output. U+FFFD takes three bytes, so the
    // output can grow past the reserved size.
    U8_NEXT_OR_FFFD(s, i, length, c);
    std::uint8_t encoded[U8_MAX_LENGTH];
    std::int32_t n = 0;
    // The buffer holds U8_MAX_LENGTH bytes, the longest encoding of any code point, so the
    // unchecked append stays inside it.
    U8_APPEND_UNSAFE(encoded, n, c);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
  }
  return out;
}

std::string lowercased(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  if (U_FAILURE(status)) return std::string(text);
  // ICU takes an int32_t length, so text longer than INT32_MAX bytes is lowered only up to that
  // length.
  const std::int32_t length =
      static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  // Lowering may lengthen the text, so 16 spare bytes cover small growth. When more is needed, ICU
  // reports overflow along with the needed size, and the call is repeated into a buffer of exactly
  // that size.
  std::string out(static_cast<std::size_t>(length) + 16, '\0');
  status = U_ZERO_ERROR;
  std::int32_t needed = ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()),
                                             text.data(), length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    needed = ucasemap_utf8ToLower(map, out.data(), needed, text.data(), length, &status);
  }
  ucasemap_close(map);
  // On failure, the input is returned unchanged rather than a partial result.
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::string(text);
  // `needed` is the lowered length, which may be shorter than the first buffer, so any unused
  // spare bytes are cut off.
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

}  // namespace platform::foundation
