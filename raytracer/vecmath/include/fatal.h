/*
 * fatal.h - the ray tracer's one way to end on an error it cannot go on from.
 *
 * Header-only and static inline, so that every module that includes it (the
 * object module plymodel_object among them) gains no external symbol: the
 * helper needs only fprintf, fputs, fwrite, stderr and exit.
 */
#ifndef FATAL_H
#define FATAL_H

#include <cstdio>
#include <cstdlib>

#include "terminal_text.h"

/*
 * fatal - print "\nFATAL: <what><name>!\n" on standard error and end the
 * program with exit status -1 (255 as the shell sees it).
 *   what: the message, e.g. "Could not open scene file ".
 *   name: appended to what (a file name, written by put_terminal_name), or
 *         nullptr for none.
 * Does not return. stderr is unbuffered and exit flushes every other stream.
 */
#if defined(__GNUC__)
__attribute__((noreturn, unused))
#endif
static inline void fatal(const char *what, const char *name) {
  fprintf(stderr, "\nFATAL: %s", what);
  if (name != nullptr) put_terminal_name(name, stderr);
  fputs("!\n", stderr);
  exit(-1);
}

#endif /* FATAL_H */
