// Text from input files as the echo writes it: which bytes become \xHH.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal_text.h"

namespace {

using namespace std::string_literals;

// What put_terminal_text (or, with name set, put_terminal_name) writes for s.
std::string written(const std::string &s, bool name) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buffer, &size);
  if (f == nullptr) return "open_memstream failed";
  // The name form gets only a pointer, so its NUL alone marks the end; the text form gets a
  // length, so NUL bytes inside s are passed on as data.
  if (name)
    put_terminal_name(s.c_str(), f);
  else
    put_terminal_text(s.data(), s.size(), f);
  // Closing the stream brings buffer and size up to date, so neither may be read earlier. The
  // buffer outlives the stream and has to be freed separately.
  fclose(f);
  // Built with an explicit length so that a raw NUL in the output would show up in the comparison
  // instead of cutting the string short.
  std::string out(buffer, size);
  free(buffer);
  return out;
}

// Each case as text and, when it holds no NUL byte, as a name: both write
// the same.
TEST(TerminalText, EscapesControlsHiddenCharactersAndLoneCarriageReturns) {
  // Literals such as "\x9b" "31m" are split because a hex escape takes every hex digit that
  // follows it, here the 3 and the 1 too.
  const struct {
    const char *name;
    std::string in, out;
  } cases[] = {
      {"printable ASCII", "sphere 0 0 0 1 // \\x1b", "sphere 0 0 0 1 // \\x1b"},
      {"tab and newline", "a\tb\n", "a\tb\n"},
      {"C0 controls and DEL", "\x1b[2J\x07\x08\x0b\x0c\x01\x1f\x7f", "\\x1b[2J\\x07\\x08\\x0b\\x0c\\x01\\x1f\\x7f"},
      {"NUL", "a\0b"s, "a\\x00b"},
      {"carriage return inside a line", "Ignoring\rsphere", "Ignoring\\x0dsphere"},
      {"carriage return at the end", "name\r", "name\\x0d"},
      {"CRLF line ending", "line\r\n", "line\r\n"},
      {"two carriage returns, one before the newline", "a\r\r\nb\n\r", "a\\x0d\r\nb\n\\x0d"},
      {"C1 in UTF-8: CSI, first and last", "\xc2\x9b" "31m \xc2\x80 \xc2\x9f", "\\xc2\\x9b31m \\xc2\\x80 \\xc2\\x9f"},
      {"C1 as raw bytes", "\x9b" "31m \x80 \x9f", "\\x9b31m \\x80 \\x9f"},
      {"byte-order mark, at the start and inside", "\xef\xbb\xbfmaterial 1 \xef\xbb\xbf",
       "\\xef\\xbb\\xbfmaterial 1 \\xef\\xbb\\xbf"},
      {"UTF-8 with continuation bytes 0x80-0x9f", "\xe2\x82\xac \xf0\x9f\x98\x80 \xe6\x97\xa5 \xc3\xa9",
       "\xe2\x82\xac \xf0\x9f\x98\x80 \xe6\x97\xa5 \xc3\xa9"},
      {"UTF-8 next to the controls: U+00A0, U+00BF, U+FEFE, U+FFFF", "\xc2\xa0 \xc2\xbf \xef\xbb\xbe \xef\xbf\xbf",
       "\xc2\xa0 \xc2\xbf \xef\xbb\xbe \xef\xbf\xbf"},
      {"invalid bytes 0xa0-0xff stay", "caf\xe9 \xa0\xff\xfe", "caf\xe9 \xa0\xff\xfe"},
      {"lead byte without its continuation", "\xc2" "A \xe2\x82 \xf0\x9f\x98", "\xc2" "A \xe2\\x82 \xf0\\x9f\\x98"},
      {"sequence cut by the end", "x\xe2\x82", "x\xe2\\x82"},
      {"overlong ESC and CSI", "\xc0\x9b \xe0\x82\x9b \xc1\xbf", "\xc0\\x9b \xe0\\x82\\x9b \xc1\xbf"},
      {"surrogate and beyond U+10FFFF", "\xed\xa0\x80 \xf4\x90\x80\x80", "\xed\xa0\\x80 \xf4\\x90\\x80\\x80"},
      {"C1 lead byte then a control", "\xc2\x1b", "\xc2\\x1b"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(c.in, false), c.out);
    // As a name, "a\0b" would end after the a and could not match the expected "a\\x00b".
    if (c.in.find('\0') == std::string::npos) {
      EXPECT_EQ(written(c.in, true), c.out);
    }
  }
}

// A name ends at its NUL, also inside a sequence that would continue.
TEST(TerminalText, NameEndsAtItsNul) {
  EXPECT_EQ(written("ab\0\x1b"s, true), "ab");
  // The lead byte 0xe2 announces two more bytes, but the NUL comes first: nothing after it may be
  // read, and 0xe2 stays raw.
  EXPECT_EQ(written("\xe2\0\x82\xac"s, true), "\xe2");
  // With a length, the same NUL is escaped and breaks the sequence: 0x82 is now a lone byte in
  // 0x80-0x9f and is escaped, while 0xac lies above that range and stays.
  EXPECT_EQ(written("\xe2\0\x82\xac"s, false), "\xe2\\x00\\x82\xac");
}

}  // namespace
