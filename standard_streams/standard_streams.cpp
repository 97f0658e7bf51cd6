/*
 * standard_streams.cpp - closed standard descriptors and lost readers, for
 * the ray tracer and the curve editor.
 */
#include "standard_streams.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>

/* open takes the lowest free descriptor, which is fd, as the ones below it
 * are open by then. */
void open_closed_standard_streams(void) {
  for (int fd = 0; fd <= 2; fd++)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

void survive_lost_readers(void) { signal(SIGPIPE, SIG_IGN); }
