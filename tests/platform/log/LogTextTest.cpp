#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/log/LogText.h"

namespace platform::log {
namespace {

using namespace std::string_literals;

TEST(LogTextTest, EscapesControlsBackslashesSeparatorsAndReorderingMarksOnly) {
  // One row of the table: a label for failure messages, the raw input and the exact escaped text
  // expected.
  struct Case {
    const char* name;
    // A std::string rather than a C string, so the "nul" row built with the s suffix keeps its
    // embedded zero byte and the byte after it.
    std::string text;
    // The expected output, written with doubled backslashes, so "a\\\\b" is the four characters a,
    // \, \, b.
    std::string logged;
  };
  // Characters are written as their UTF-8 bytes, so that the table does not depend on how the
  // compiler encodes a literal.
  const Case cases[] = {
      {"plain", "Hub One", "Hub One"},
      {"empty", "", ""},
      {"backslash", "a\\b", "a\\\\b"},
      {"a forged escape stays visible", "\\x1b", "\\\\x1b"},
      {"nul", "a\0b"s, "a\\x00b"},
      {"line breaks and tab", "a\r\n\tb", "a\\x0d\\x0a\\x09b"},
      {"escape, bell, backspace", "\x1b[31m\x07\x08", "\\x1b[31m\\x07\\x08"},
      {"last of the first controls", "\x1f", "\\x1f"},
      {"delete", "\x7f", "\\x7f"},
      {"first printable and tilde", " ~", " ~"},
      {"first second-set control", "\xc2\x80", "\\u0080"},
      {"next line", "a\xc2\x85z", "a\\u0085z"},
      {"control sequence introducer",
       "\xc2\x9b"
       "2J",
       "\\u009b2J"},
      {"last second-set control", "\xc2\x9f", "\\u009f"},
      {"no-break space is text", "\xc2\xa0", "\xc2\xa0"},
      {"Arabic semicolon is text", "\xd8\x9b", "\xd8\x9b"},
      {"Arabic letter mark", "\xd8\x9c", "\\u061c"},
      {"left-to-right mark", "\xe2\x80\x8e", "\\u200e"},
      {"right-to-left mark", "\xe2\x80\x8f", "\\u200f"},
      {"zero-width joiner is text", "\xe2\x80\x8d", "\xe2\x80\x8d"},
      {"hyphenation point is text", "\xe2\x80\xa7", "\xe2\x80\xa7"},
      {"line separator", "a\xe2\x80\xa8z", "a\\u2028z"},
      {"paragraph separator", "a\xe2\x80\xa9z", "a\\u2029z"},
      {"left-to-right embedding", "\xe2\x80\xaa", "\\u202a"},
      {"right-to-left override", "evil\xe2\x80\xaetxt.exe", "evil\\u202etxt.exe"},
      {"narrow no-break space is text", "\xe2\x80\xaf", "\xe2\x80\xaf"},
      {"left-to-right isolate", "\xe2\x81\xa6", "\\u2066"},
      {"pop directional isolate", "\xe2\x81\xa9", "\\u2069"},
      {"word joiner and inhibit-swapping are text", "\xe2\x81\xa0\xe2\x81\xaa",
       "\xe2\x81\xa0\xe2\x81\xaa"},
      {"accents, CJK and emoji", "Caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x93\xa1",
       "Caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x93\xa1"},
      {"stray second-set byte", "a\x85z", "a\\x85z"},
      {"stray continuation byte",
       "\x9b"
       "2J",
       "\\x9b2J"},
      {"lead byte cut short at the end", "a\xe2\x80", "a\\xe2\\x80"},
      {"lead byte before plain text", "\xc2z", "\\xc2z"},
      {"overlong next line", "\xc0\x85", "\\xc0\\x85"},
      {"overlong escape", "\xe0\x80\x9b", "\\xe0\\x80\\x9b"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past the last code point", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"invalid bytes", "\xfe\xff", "\\xfe\\xff"},
  };
  // Each row is checked independently, and because EXPECT_EQ does not stop the loop, one run
  // reports every failing row.
  for (const Case& c : cases) {
    // Tags any failure inside this iteration with the row's name, since the compared strings alone
    // are often unreadable control bytes.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapedForLog(c.text), c.logged);
  }
}

}  // namespace
}  // namespace platform::log
