// Text from input files as the echoes write it (terminal_text.h): which
// bytes become \xHH, for a name, a text of given length and an echoed line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal_text.h"

namespace {

using namespace std::string_literals;

enum form { TEXT, NAME, LINE };

// What put_terminal_text, put_terminal_name or put_terminal_line writes for s.
std::string written(const std::string &s, form as) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buffer, &size);
  if (f == nullptr) return "open_memstream failed";
  if (as == NAME)
    put_terminal_name(s.c_str(), f);
  else if (as == LINE)
    put_terminal_line(s.data(), s.size(), f);
  else
    put_terminal_text(s.data(), s.size(), f);
  fclose(f);
  std::string out(buffer, size);
  free(buffer);
  return out;
}

// Each case as text, as a line and, when it holds no NUL byte, as a name:
// all three write the same, but for the end of a line (next test).
TEST(TerminalText, EscapesControlsHiddenCharactersAndLineBreaks) {
  const struct {
    const char *name;
    std::string in, out;
  } cases[] = {
      {"printable ASCII", "sphere 0 0 0 1 // \\x1b", "sphere 0 0 0 1 // \\x1b"},
      {"tab", "a\tb", "a\tb"},
      {"C0 controls and DEL", "\x1b[2J\x07\x08\x0b\x0c\x01\x1f\x7f", "\\x1b[2J\\x07\\x08\\x0b\\x0c\\x01\\x1f\\x7f"},
      {"NUL", "a\0b"s, "a\\x00b"},
      {"newline and carriage return inside", "a\nb\rc\r\nd", "a\\x0ab\\x0dc\\x0d\\x0ad"},
      {"carriage return at the end", "name\r", "name\\x0d"},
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
      {"a megabyte, written whole", std::string(1 << 20, 'w') + "\x1b", std::string(1 << 20, 'w') + "\\x1b"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(written(c.in, TEXT) == c.out) << written(c.in, TEXT);
    EXPECT_TRUE(written(c.in, LINE) == c.out);
    if (c.in.find('\0') == std::string::npos) {
      EXPECT_TRUE(written(c.in, NAME) == c.out);
    }
  }
}

// A line keeps its own ending, a last newline or CRLF; nothing else of it
// breaks the line, and a text or name shows that ending too.
TEST(TerminalText, LineKeepsOnlyItsEnding) {
  const struct {
    std::string in, line, text;
  } cases[] = {
      {"line\n", "line\n", "line\\x0a"},
      {"line\r\n", "line\r\n", "line\\x0d\\x0a"},
      {"a\r\r\n", "a\\x0d\r\n", "a\\x0d\\x0d\\x0a"},
      {"a\nb\n", "a\\x0ab\n", "a\\x0ab\\x0a"},
      {"\n", "\n", "\\x0a"},
      {"\r\n", "\r\n", "\\x0d\\x0a"},
      {"a\n\r", "a\\x0a\\x0d", "a\\x0a\\x0d"},
      {"", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(written(c.in, LINE), c.line);
    EXPECT_EQ(written(c.in, TEXT), c.text);
    EXPECT_EQ(written(c.in, NAME), c.text);
  }
}

// A name ends at its NUL, also inside a sequence that would continue.
TEST(TerminalText, NameEndsAtItsNul) {
  EXPECT_EQ(written("ab\0\x1b"s, NAME), "ab");
  EXPECT_EQ(written("\xe2\0\x82\xac"s, NAME), "\xe2");
  EXPECT_EQ(written("\xe2\0\x82\xac"s, TEXT), "\xe2\\x00\\x82\xac");
}

}  // namespace
