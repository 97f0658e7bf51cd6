// lossy_pipe_read.cpp - a read(2) that loses the last byte of every read of
// two bytes or more from a pipe, for a copy of the PLY replay linked with
// -Wl,--wrap=read: only the reader's own calls of read go through it. Reads
// from regular files, the harness's other passes, are untouched. The harness
// replaying its corpus on top of it must fail, which proves that its pipe
// pass runs and compares what the pipe gives with what the file gives.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

extern "C" ssize_t __real_read(int fd, void *buf, size_t count);

extern "C" ssize_t __wrap_read(int fd, void *buf, size_t count) {
  ssize_t got = __real_read(fd, buf, count);
  struct stat st;
  if (got >= 2 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) got--;
  return got;
}
