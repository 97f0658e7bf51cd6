// fuzz_files.cpp - see fuzz_files.h.
#include "fuzz_files.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

// ---- state ----

static std::string dir_path;   // empty until fuzz_dir first runs
static std::string file_path;  // result of the last fuzz_write or fuzz_mkdir
// The pipe of fuzz_pipe_open: its read end (-1 when none is open) and writer.
static int pipe_read_end = -1;
static std::string pipe_path;
static std::thread pipe_writer;
// Files written and directories made so far (full paths), so the exit
// handler can remove them; the harnesses use a handful of fixed names.
static std::vector<std::string> written;
static std::vector<std::string> made;

// ---- helpers ----

static void remove_dir(void) {
  for (const std::string &path : written) unlink(path.c_str());
  for (size_t i = made.size(); i-- > 0;) rmdir(made[i].c_str());
  rmdir(dir_path.c_str());
}

static const char *path_of(const char *name) {
  if (name[0] == '/' || strstr(name, "..")) fuzz_fail("bad scratch file name");
  file_path = std::string(fuzz_dir()) + "/" + name;
  return file_path.c_str();
}

static void remember(std::vector<std::string> *list, const char *path) {
  for (const std::string &p : *list)
    if (p == path) return;
  list->push_back(path);
}

// ---- interface ----

const char *fuzz_dir(void) {
  if (!dir_path.empty()) return dir_path.c_str();
  dir_path = make_temp_dir("toolkit-fuzz");
  if (dir_path.empty()) {
    perror("fuzz: temporary directory");
    abort();
  }
  atexit(remove_dir);
  return dir_path.c_str();
}

const char *fuzz_mkdir(const char *name) {
  const char *path = path_of(name);
  for (const std::string &p : made)
    if (p == path) return path;
  if (mkdir(path, 0700) != 0) {
    perror(path);
    abort();
  }
  made.push_back(path);
  return path;
}

const char *fuzz_write(const char *name, const uint8_t *data, size_t size) {
  const char *path = path_of(name);
  remember(&written, path);
  FILE *f = fopen(path, "wb");
  if (!f) {
    perror(path);
    abort();
  }
  if ((size > 0 && fwrite(data, 1, size, f) != size) || fclose(f) != 0) {
    perror(path);
    abort();
  }
  return path;
}

const char *fuzz_memory_file(const uint8_t *data, size_t size) {
  static int fd = -1;
  static std::string path;
  if (fd < 0) {
    fd = memfd_create("fuzz-input", 0);
    if (fd < 0) {
      perror("fuzz: memfd_create");
      abort();
    }
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  size_t done = 0;
  bool ok = ftruncate(fd, 0) == 0;
  while (ok && done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, (off_t)done);
    ok = n > 0;
    if (ok) done += (size_t)n;
  }
  if (!ok) {
    perror("fuzz: memory file");
    abort();
  }
  return path.c_str();
}

const char *fuzz_pipe_open(const uint8_t *data, size_t size) {
  if (pipe_read_end >= 0) fuzz_fail("a second pipe while one is open");
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (pipe(fds) != 0) {
    perror("fuzz: pipe");
    abort();
  }
  pipe_read_end = fds[0];
  pipe_path = "/proc/self/fd/" + std::to_string(fds[0]);
  // The writer stops at the end of the bytes or at the first failed write
  // (the reader stopped early and the read end was closed).
  pipe_writer = std::thread([fd = fds[1], data, size] {
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(fd, data + done, size - done);
      if (n <= 0) break;
      done += (size_t)n;
    }
    close(fd);
  });
  return pipe_path.c_str();
}

void fuzz_pipe_close(void) {
  if (pipe_read_end < 0) return;
  close(pipe_read_end);
  pipe_read_end = -1;
  pipe_writer.join();
}

void fuzz_remove(const char *name) { unlink(path_of(name)); }

void fuzz_fail(const char *what) {
  fprintf(stderr, "fuzz check failed: %s\n", what);
  abort();
}
