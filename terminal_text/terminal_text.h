/*
 * terminal_text.h - bytes from input files written so that they cannot drive
 * a terminal: the one rule of every message that echoes a name or a line
 * (the ray tracer's, the mesh tools' and the PLY reader's `ply:` lines).
 *
 * Header-only and static inline, so that the modules that print names and
 * lines from their input (the object module plymodel_object among them)
 * gain no external symbol and need nothing beyond fwrite.
 *
 * A byte is written as the four characters \xHH (lower-case hex) when it is
 * part of
 *   - a C0 control character 0x00-0x1f other than tab, or DEL 0x7f; newline
 *     and carriage return included, so a name stays on its line and nothing
 *     sends the cursor back over a message. The one exception is the end of
 *     an echoed line (put_terminal_line): its last newline, with a carriage
 *     return right before it, goes out as it is;
 *   - a C1 control character, U+0080-U+009F: encoded in UTF-8 (c2 80 to
 *     c2 9f, both bytes escaped), or a raw byte 0x80-0x9f that is not part
 *     of a valid UTF-8 sequence (a CSI to a terminal that takes 8-bit
 *     controls);
 *   - a byte-order mark, U+FEFF (ef bb bf), which a terminal shows as
 *     nothing.
 * Every other byte is written unchanged: printable ASCII, tab, valid UTF-8,
 * and the bytes 0xa0-0xff outside valid UTF-8, which no terminal takes as a
 * control. Nothing is cut: a name or line is written whole, however long.
 */
#ifndef TERMINAL_TEXT_H
#define TERMINAL_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

/*
 * terminal_unit - the length (1 to 4) of the character that starts at s:
 * a valid UTF-8 sequence (no overlong form, no surrogate, at most U+10FFFF)
 * or else the single byte s[0]. *escape is set to 1 when the character is
 * written as \xHH per byte (see the file comment), else 0.
 *   left: bytes available at s, at least 1. A byte is looked at only after
 *         the bytes before it were a lead or continuation byte, so a
 *         NUL-terminated string may pass SIZE_MAX and is never read beyond
 *         its NUL.
 */
static inline size_t terminal_unit(const unsigned char *s, size_t left, int *escape) {
  const unsigned char c = s[0];
  if (c < 0x80) {
    *escape = (c < 0x20 && c != '\t') || c == 0x7f;
    return 1;
  }
  /* The sequence length and the range of the second byte that keep it
   * valid, by lead byte. */
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    if (c == 0xe0) low = 0xa0;  /* below: overlong */
    if (c == 0xed) high = 0x9f; /* above: surrogates */
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    if (c == 0xf0) low = 0x90;  /* below: overlong */
    if (c == 0xf4) high = 0x8f; /* above: beyond U+10FFFF */
  }
  int valid = length > 0 && left >= length && s[1] >= low && s[1] <= high;
  for (size_t k = 2; valid && k < length; k++) valid = s[k] >= 0x80 && s[k] <= 0xbf;
  if (!valid) {
    *escape = c <= 0x9f; /* a raw C1 byte */
    return 1;
  }
  *escape = (c == 0xc2 && s[1] <= 0x9f) || (c == 0xef && s[1] == 0xbb && s[2] == 0xbf);
  return length;
}

/* Where escaped text goes: n bytes at bytes, handed to a stream or a
 * buffer that to names. */
typedef void (*terminal_sink)(const char *bytes, size_t n, void *to);

/*
 * terminal_text_to - the n bytes at s, escaped as the file comment says,
 * handed to sink in runs (an unchanged run, then each escape). With to_nul
 * set, the text also ends at its first NUL byte (n may then be SIZE_MAX).
 */
static inline void terminal_text_to(const char *s, size_t n, int to_nul, terminal_sink sink, void *to) {
  static const char hex[] = "0123456789abcdef";
  const unsigned char *u = (const unsigned char *)s;
  size_t run = 0; /* start of the bytes not yet handed on */
  size_t i = 0;
  while (i < n && !(to_nul && u[i] == '\0')) {
    int escape;
    const size_t length = terminal_unit(u + i, n - i, &escape);
    if (escape) {
      if (i > run) sink(s + run, i - run, to);
      for (size_t k = i; k < i + length; k++) {
        const char escaped[4] = {'\\', 'x', hex[u[k] >> 4], hex[u[k] & 15]};
        sink(escaped, 4, to);
      }
      run = i + length;
    }
    i += length;
  }
  if (i > run) sink(s + run, i - run, to);
}

/* The sink of a stdio stream: to is the FILE *. */
static inline void terminal_sink_file(const char *bytes, size_t n, void *to) { fwrite(bytes, 1, n, (FILE *)to); }

/* put_terminal_text - the n bytes at s (NUL bytes included) written to f by
 * the rule of the file comment: a text inside a message, such as a word or
 * a path of given length. */
static inline void put_terminal_text(const char *s, size_t n, FILE *f) {
  terminal_text_to(s, n, 0, terminal_sink_file, f);
}

/* put_terminal_name - put_terminal_text of the NUL-terminated string s (a
 * file name, an element name), in one pass (no strlen, which the object
 * modules do not link). */
static inline void put_terminal_name(const char *s, FILE *f) { terminal_text_to(s, SIZE_MAX, 1, terminal_sink_file, f); }

/* put_terminal_line - the n bytes of one line as read (NUL bytes included)
 * written to f: put_terminal_text of the line, but its ending, a last
 * newline or carriage return and newline, written as it is, so an echoed
 * line ends where the input's line ended. */
static inline void put_terminal_line(const char *s, size_t n, FILE *f) {
  size_t body = n;
  if (body > 0 && s[body - 1] == '\n') {
    body--;
    if (body > 0 && s[body - 1] == '\r') body--;
  }
  put_terminal_text(s, body, f);
  fwrite(s + body, 1, n - body, f);
}

#endif /* TERMINAL_TEXT_H */
