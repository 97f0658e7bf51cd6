// fuzz_files.cpp - see fuzz_files.h.
#include "fuzz_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// ---- state ----

static char dir_path[4096];   // empty until fuzz_dir first runs
static char file_path[4096 + 80];  // result of the last fuzz_write or fuzz_mkdir
// Names written and directories made so far, so the exit handler can remove
// them; the harnesses use a handful of fixed names.
static char written[16][64];
static int num_written = 0;
static char made[4][64];
static int num_made = 0;

// ---- helpers ----

static void remove_dir(void) {
  char path[sizeof dir_path + 80];
  for (int i = 0; i < num_written; i++) {
    snprintf(path, sizeof path, "%s/%s", dir_path, written[i]);
    unlink(path);
  }
  for (int i = num_made - 1; i >= 0; i--) {
    snprintf(path, sizeof path, "%s/%s", dir_path, made[i]);
    rmdir(path);
  }
  rmdir(dir_path);
}

static const char *path_of(const char *name) {
  if (name[0] == '/' || strstr(name, "..") || strlen(name) >= sizeof written[0]) fuzz_fail("bad scratch file name");
  snprintf(file_path, sizeof file_path, "%s/%s", fuzz_dir(), name);
  return file_path;
}

static void remember(const char *name) {
  for (int i = 0; i < num_written; i++)
    if (strcmp(written[i], name) == 0) return;
  if (num_written == 16) fuzz_fail("too many scratch file names");
  strcpy(written[num_written++], name);
}

// ---- interface ----

const char *fuzz_dir(void) {
  if (dir_path[0]) return dir_path;
  const char *tmp = getenv("TMPDIR");
  if (!tmp || !*tmp) tmp = "/tmp";
  snprintf(dir_path, sizeof dir_path, "%s/toolkit-fuzz-XXXXXX", tmp);
  if (!mkdtemp(dir_path)) {
    perror("fuzz: mkdtemp");
    abort();
  }
  atexit(remove_dir);
  return dir_path;
}

const char *fuzz_mkdir(const char *name) {
  const char *path = path_of(name);
  for (int i = 0; i < num_made; i++)
    if (strcmp(made[i], name) == 0) return path;
  if (num_made == 4) fuzz_fail("too many scratch directories");
  if (mkdir(path, 0700) != 0) {
    perror(path);
    abort();
  }
  strcpy(made[num_made++], name);
  return path;
}

const char *fuzz_write(const char *name, const uint8_t *data, size_t size) {
  const char *path = path_of(name);
  remember(name);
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

void fuzz_remove(const char *name) { unlink(path_of(name)); }

void fuzz_fail(const char *what) {
  fprintf(stderr, "fuzz check failed: %s\n", what);
  abort();
}
