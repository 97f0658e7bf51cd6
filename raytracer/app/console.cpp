/*
 * console.cpp - the standard streams of the ray tracer's programs (see
 * console.h).
 */
#include "console.h"

#include <cstdio>

#include "standard_streams.h"

void console_prepare(void) {
  open_closed_standard_streams();
  survive_lost_readers();
  setvbuf(stdout, nullptr, _IOLBF, 0);
}
