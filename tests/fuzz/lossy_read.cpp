// lossy_read.cpp - a read(2) that loses bytes on short requests, for a copy
// of the PLY replay linked with -Wl,--wrap=read: only the reader's own calls
// of read go through it. A request of at most 16 bytes (the refill limits
// the harness's second pass sets) loses the last byte it read; larger
// requests, the only ones a plain read of a small file makes, are untouched.
// The harness replaying its corpus on top of it must fail, which proves that
// its small-refill pass runs and sees refill faults.
#include <sys/types.h>

#include <cstddef>

extern "C" ssize_t __real_read(int fd, void *buf, size_t count);

extern "C" ssize_t __wrap_read(int fd, void *buf, size_t count) {
  ssize_t got = __real_read(fd, buf, count);
  if (count <= 16 && got >= 2) got--;
  return got;
}
