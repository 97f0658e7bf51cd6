/*
 * console.cpp - the standard streams of the ray tracer's programs (see
 * console.h).
 */
#include "console.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

/* open takes the lowest free descriptor, which is fd, as the ones below it
 * are open by then. */
static void open_closed_standard_streams(void) {
  for (int fd = 0; fd <= 2; fd++)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

void console_prepare(void) {
  open_closed_standard_streams();
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
}
