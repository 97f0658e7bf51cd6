// fit_mesh_faults.cpp - link-time wrappers (-Wl,--wrap=...) that make
// fit_mesh_faults, a build of fit_mesh for the tests, record and fail the
// calls that make its output durable:
//   FIT_MESH_CALLS=FILE  appends one line per call to FILE: "fsync file",
//                        "fsync folder INODE", "open folder", "rename",
//                        "fclose written" (a stream opened for writing);
//   FIT_MESH_FAIL=CALL   makes that call fail with EIO: fsync-file,
//                        fsync-folder, open-folder or fclose-written (the
//                        stream is closed all the same);
//   FIT_MESH_STALL=fsync-file  records "stalled" and waits for a signal, for
//                        ever, in place of syncing the written file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
int __real_fsync(int fd);
int __real_open(const char *path, int flags, ...);
int __real_rename(const char *from, const char *to);
int __real_fclose(FILE *f);
}

static void record(const char *call) {
  const char *log = std::getenv("FIT_MESH_CALLS");
  if (log == nullptr) return;
  const int fd = __real_open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%s\n", call);
  const bool whole = write(fd, line, (size_t)n) == n;  // a lost line shows in the test
  (void)whole;
  close(fd);
}

static bool is(const char *variable, const char *value) {
  const char *v = std::getenv(variable);
  return v != nullptr && std::strcmp(v, value) == 0;
}

extern "C" int __wrap_fsync(int fd) {
  struct stat st;
  const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  char line[64];
  std::snprintf(line, sizeof line, "fsync folder %llu", (unsigned long long)st.st_ino);
  record(folder ? line : "fsync file");
  if (!folder && is("FIT_MESH_STALL", "fsync-file")) {
    record("stalled");
    for (;;) pause();
  }
  if (is("FIT_MESH_FAIL", folder ? "fsync-folder" : "fsync-file")) {
    errno = EIO;
    return -1;
  }
  return __real_fsync(fd);
}

extern "C" int __wrap_open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  if (flags & O_DIRECTORY) {
    record("open folder");
    if (is("FIT_MESH_FAIL", "open-folder")) {
      errno = EIO;
      return -1;
    }
  }
  return __real_open(path, flags, mode);
}

extern "C" int __wrap_rename(const char *from, const char *to) {
  record("rename");
  return __real_rename(from, to);
}

extern "C" int __wrap_fclose(FILE *f) {
  const int fl = fcntl(fileno(f), F_GETFL);
  const bool written = fl >= 0 && (fl & O_ACCMODE) != O_RDONLY;
  if (written) record("fclose written");
  const int r = __real_fclose(f);
  if (written && is("FIT_MESH_FAIL", "fclose-written")) {
    errno = EIO;
    return EOF;
  }
  return r;
}
