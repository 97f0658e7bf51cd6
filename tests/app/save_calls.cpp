// save_calls.cpp - the link-time wrappers of save_calls.h.
#include "save_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

// Calls that the linker redirects to the __wrap_ functions are recorded as events in save_calls,
// can be made to fail with a chosen errno, and otherwise go on to the __real_ functions. Open
// sorts new descriptors into file_fds and dir_fds; close, fsync and fchmod look there to tell
// which calls matter, while rename goes by the target's name.
SaveCalls save_calls;

// The open descriptors of image files and of directories.
static std::set<int> file_fds, dir_fds;

// Descriptors still open are forgotten too, so later calls on them leave no event.
void save_calls_reset(void) {
  save_calls = SaveCalls();
  file_fds.clear();
  dir_fds.clear();
}

extern "C" {
int __real_open(const char *path, int flags, ...);
int __real_close(int fd);
int __real_fsync(int fd);
int __real_fchmod(int fd, mode_t mode);
int __real_rename(const char *from, const char *to);
}

static void record(const std::string &event) {
  if (save_calls.record) save_calls.events.push_back(event);
}

static std::string octal(unsigned mode) {
  char s[16];
  // The mask drops the file type bits: 0100644 gives "0644".
  snprintf(s, sizeof s, "%04o", mode & 07777);
  return s;
}

static off_t size_of(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// The file name of path without its directory.
static const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

extern "C" int __wrap_open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  const char *name = base_name(path);
  // A name such as image.ppm.x counts as temporary only when the call may create it.
  const bool temp = strncmp(name, "image.ppm.", 10) == 0 && (flags & O_CREAT);
  const bool image = strcmp(name, "image.ppm") == 0;
  if (temp && save_calls.before_create) save_calls.before_create(path);
  const int fd = __real_open(path, flags, mode);
  if (fd < 0) return fd;
  // fstat and the allocations in record may change errno.
  const int saved_errno = errno;
  if (flags & O_DIRECTORY) {
    dir_fds.insert(fd);
    record("open dir");
  } else if (temp || image) {
    file_fds.insert(fd);
    struct stat st;
    record(temp ? "create temp " + octal(fstat(fd, &st) == 0 ? st.st_mode : 0) : "open image");
  }
  errno = saved_errno;
  return fd;
}

extern "C" int __wrap_close(int fd) {
  // Forgotten before the real close, after which the number may be given to another file.
  const bool file = file_fds.erase(fd) > 0, dir = dir_fds.erase(fd) > 0;
  if (file) record("close file");
  if (dir) record("close dir");
  const int result = __real_close(fd);
  // The descriptor is really closed by now, so an injected failure leaks nothing.
  if (file && save_calls.fail_file_close != 0) {
    errno = save_calls.fail_file_close;
    return -1;
  }
  return result;
}

extern "C" int __wrap_fsync(int fd) {
  if (dir_fds.count(fd)) {
    struct stat out;
    // The size of standard output at this moment shows what had reached it before the directory
    // was synced.
    record("fsync dir, stdout " + std::to_string(fstat(1, &out) == 0 ? out.st_size : -1));
    if (save_calls.fail_dir_fsync != 0) {
      errno = save_calls.fail_dir_fsync;
      return -1;
    }
  } else if (file_fds.count(fd)) {
    record("fsync file " + std::to_string(size_of(fd)));
    // The byte tells the reader of notify_fd that the sync is about to start; the sleep leaves it
    // time to act.
    if (save_calls.notify_fd >= 0) {
      const char byte = 1;
      if (write(save_calls.notify_fd, &byte, 1) != 1) return -1;
      sleep(save_calls.pause_seconds);
    }
    if (save_calls.fail_file_fsync != 0) {
      errno = save_calls.fail_file_fsync;
      return -1;
    }
  }
  return __real_fsync(fd);
}

extern "C" int __wrap_fchmod(int fd, mode_t mode) {
  if (file_fds.count(fd)) record("fchmod " + octal(mode));
  return __real_fchmod(fd, mode);
}

extern "C" int __wrap_rename(const char *from, const char *to) {
  if (strcmp(base_name(to), "image.ppm") == 0) record("rename");
  return __real_rename(from, to);
}
