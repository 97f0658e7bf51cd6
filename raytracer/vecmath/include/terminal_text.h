/*
 * terminal_text.h - bytes from input files written so that they cannot drive
 * a terminal.
 *
 * Header-only and static inline, as fatal.h, so that the modules that print
 * names and lines from their input (the object module plymodel_object among
 * them) gain no external symbol and need nothing beyond fwrite.
 */
#ifndef TERMINAL_TEXT_H
#define TERMINAL_TEXT_H

#include <cstddef>
#include <cstdio>

/* 1 for a byte that drives a terminal: a control character 0x00-0x1f other
 * than tab, newline and carriage return, or DEL 0x7f. */
static inline int terminal_control(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f;
}

/* The escape \xHH of a byte that drives a terminal, written to f. */
static inline void put_terminal_escape(unsigned char c, FILE *f) {
  static const char hex[] = "0123456789abcdef";
  const char escaped[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
  fwrite(escaped, 1, 4, f);
}

/*
 * put_terminal_text - write the n bytes at s to f, each byte that drives a
 * terminal as the four characters \xHH (lower-case hex) and every other byte
 * unchanged, so printable text, UTF-8 included, comes out byte for byte.
 */
static inline void put_terminal_text(const char *s, size_t n, FILE *f) {
  size_t run = 0; /* start of the bytes not yet written */
  for (size_t i = 0; i < n; i++) {
    if (!terminal_control((unsigned char)s[i])) continue;
    fwrite(s + run, 1, i - run, f);
    put_terminal_escape((unsigned char)s[i], f);
    run = i + 1;
  }
  fwrite(s + run, 1, n - run, f);
}

/* put_terminal_name - put_terminal_text of the NUL-terminated string s, in
 * one pass (no strlen, which the object modules do not link). */
static inline void put_terminal_name(const char *s, FILE *f) {
  const char *run = s;
  for (; *s != '\0'; s++) {
    if (!terminal_control((unsigned char)*s)) continue;
    fwrite(run, 1, (size_t)(s - run), f);
    put_terminal_escape((unsigned char)*s, f);
    run = s + 1;
  }
  fwrite(run, 1, (size_t)(s - run), f);
}

#endif /* TERMINAL_TEXT_H */
