/*
 * terminal_text.h - bytes from input files written so that they cannot drive
 * a terminal.
 *
 * Header-only and static inline, as fatal.h, so that the modules that print
 * names and lines from their input (the object module plymodel_object among
 * them) gain no external symbol and need nothing beyond fwrite.
 *
 * A byte is written as the four characters \xHH (lower-case hex) when it is
 * part of
 *   - a C0 control character 0x00-0x1f other than tab and newline, or DEL
 *     0x7f; a carriage return only when a newline does not follow it, so a
 *     CRLF line ending stays as it is but a carriage return that would send
 *     the cursor back over the line does not;
 *   - a C1 control character, U+0080-U+009F: encoded in UTF-8 (c2 80 to
 *     c2 9f, both bytes escaped), or a raw byte 0x80-0x9f that is not part
 *     of a valid UTF-8 sequence (a CSI to a terminal that takes 8-bit
 *     controls);
 *   - a byte-order mark, U+FEFF (ef bb bf), which a terminal shows as
 *     nothing.
 * Every other byte is written unchanged: printable ASCII, valid UTF-8, and
 * the bytes 0xa0-0xff outside valid UTF-8, which no terminal takes as a
 * control.
 */
#ifndef TERMINAL_TEXT_H
#define TERMINAL_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

/* The escape \xHH of one byte, written to f. */
static inline void put_terminal_escape(unsigned char c, FILE *f) {
  static const char hex[] = "0123456789abcdef";
  const char escaped[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
  fwrite(escaped, 1, 4, f);
}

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
    if (c == '\r')
      *escape = !(left > 1 && s[1] == '\n');
    else
      *escape = (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f;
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

/* The n bytes at s written to f as the file comment says; with to_nul set,
 * writing also stops at the first NUL byte. */
static inline void put_terminal_bytes(const char *s, size_t n, int to_nul, FILE *f) {
  const unsigned char *u = (const unsigned char *)s;
  size_t run = 0; /* start of the bytes not yet written */
  size_t i = 0;
  while (i < n && !(to_nul && u[i] == '\0')) {
    int escape;
    const size_t length = terminal_unit(u + i, n - i, &escape);
    if (escape) {
      fwrite(s + run, 1, i - run, f);
      for (size_t k = 0; k < length; k++) put_terminal_escape(u[i + k], f);
      run = i + length;
    }
    i += length;
  }
  fwrite(s + run, 1, i - run, f);
}

/*
 * put_terminal_text - write the n bytes at s (NUL bytes included) to f, each
 * byte of a character that drives or hides from a terminal as \xHH and
 * every other byte unchanged, so printable text, UTF-8 included, comes out
 * byte for byte.
 */
static inline void put_terminal_text(const char *s, size_t n, FILE *f) { put_terminal_bytes(s, n, 0, f); }

/* put_terminal_name - put_terminal_text of the NUL-terminated string s, in
 * one pass (no strlen, which the object modules do not link). */
static inline void put_terminal_name(const char *s, FILE *f) { put_terminal_bytes(s, SIZE_MAX, 1, f); }

#endif /* TERMINAL_TEXT_H */
