/*
 * file_save.cpp - an image file saved whole or not at all (file_save.h):
 * written into a new temporary file beside it, synced, closed and renamed
 * over it, then its directory synced.
 */
#include "file_save.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "terminal_text.h"

/* ---- helpers ---- */

/* The module's one error path: one line on standard error, the parts in
 * order; path, the second part, is written so that it cannot drive a
 * terminal. */
static void save_error(const char *what, const char *path, const char *a, const char *b, const char *c) {
  fputs(what, stderr);
  put_terminal_name(path, stderr);
  fputs(a, stderr);
  fputs(b, stderr);
  fputs(c, stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

/*
 * The temporary file of the save under way, for remove_temp_on_signal: its
 * name, and temp_is_ours 1 while a file of that name exists that this save
 * created. Both change only while SIGINT and SIGTERM are blocked
 * (block_signals), so the handler never sees a name half written, nor
 * removes a name the save has not created or has already renamed.
 */
static char temp_name[PATH_MAX];
static volatile sig_atomic_t temp_is_ours = 0;

/* The signals that end the program during a save and get the temporary
 * file removed first. */
static const int cleanup_signals[] = {SIGINT, SIGTERM};
static const int num_cleanup_signals = (int)(sizeof cleanup_signals / sizeof cleanup_signals[0]);

/* SIGINT or SIGTERM during a save: the temporary file is removed, then the
 * process ends as the signal ends it (the parent sees the signal). Only
 * async-signal-safe calls. A SIGKILL gives no chance to clean up. */
static void remove_temp_on_signal(int sig) {
  if (temp_is_ours) unlink(temp_name);
  signal(sig, SIG_DFL);
  raise(sig);
}

/* Turns remove_temp_on_signal on for the cleanup signals, or puts the
 * previous actions back. A signal the process ignores (SIGINT in a
 * background job) stays ignored. */
static void remove_temp_on_signals(bool on) {
  static struct sigaction previous[num_cleanup_signals];
  for (int k = 0; k < num_cleanup_signals; k++) {
    if (!on) {
      sigaction(cleanup_signals[k], &previous[k], nullptr);
      continue;
    }
    struct sigaction action = {};
    action.sa_handler = remove_temp_on_signal;
    sigemptyset(&action.sa_mask);
    if (sigaction(cleanup_signals[k], nullptr, &previous[k]) == 0 && previous[k].sa_handler != SIG_IGN)
      sigaction(cleanup_signals[k], &action, nullptr);
  }
}

/* Block the cleanup signals on this thread; old receives the mask to put
 * back with unblock_signals. */
static void block_signals(sigset_t *old) {
  sigset_t set;
  sigemptyset(&set);
  for (int k = 0; k < num_cleanup_signals; k++) sigaddset(&set, cleanup_signals[k]);
  pthread_sigmask(SIG_BLOCK, &set, old);
}

static void unblock_signals(const sigset_t *old) { pthread_sigmask(SIG_SETMASK, old, nullptr); }

/*
 * Create a new, empty file "PATH.XXXXXX" (six hex digits) beside path and
 * open it for writing; its name goes to temp_name. mode is given to open,
 * so the umask applies. O_EXCL makes the name this call's own: an existing
 * file, symlink or FIFO of that name is never opened or followed, and two
 * programs saving at once write two files. Returns the descriptor, or -1
 * with errno set.
 */
static int create_temp_file(const char *path, mode_t mode) {
  static unsigned calls; /* moves the name on at each attempt and each save */
  const unsigned pid = (unsigned)getpid();
  if (strlen(path) + 8 > sizeof temp_name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int attempt = 0; attempt < 100; attempt++) {
    const unsigned tag = (pid * 2654435761u) ^ (++calls * 40503u); /* odd multipliers: distinct per call */
    sigset_t old;
    block_signals(&old);
    snprintf(temp_name, sizeof temp_name, "%s.%06x", path, tag & 0xffffffu);
    const int fd = open(temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    const int error = errno;
    if (fd >= 0) temp_is_ours = 1;
    unblock_signals(&old);
    if (fd >= 0 || error != EEXIST) {
      errno = error;
      return fd;
    }
  }
  return -1; /* errno is EEXIST */
}

/* Remove the temporary file of this save. */
static void discard_temp_file(void) {
  sigset_t old;
  block_signals(&old);
  unlink(temp_name);
  temp_is_ours = 0;
  unblock_signals(&old);
}

/* Rename the temporary file of this save to path; 0, or -1 with errno set
 * (the temporary file is then still there). */
static int rename_temp_file(const char *path) {
  sigset_t old;
  block_signals(&old);
  const int result = rename(temp_name, path);
  const int error = errno;
  if (result == 0) temp_is_ours = 0;
  unblock_signals(&old);
  errno = error;
  return result;
}

/*
 * The image into the file open on fd, then the file synced to the disk. The
 * text goes through a stream on a descriptor of its own (a duplicate of
 * fd), closed when written, so that the file's own descriptor is synced and
 * closed by the caller with calls whose failures it sees. Returns 0, or the
 * errno of the first step that failed.
 */
static int write_and_sync(int fd, const file_save_job *job) {
  const int stream_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  FILE *f = stream_fd >= 0 ? fdopen(stream_fd, "w") : nullptr;
  if (f == nullptr) {
    const int error = errno;
    if (stream_fd >= 0) close(stream_fd);
    return error;
  }
  int error = job->write(f, job->data);
  /* After a whole write nothing is left to flush; a failing close still
   * counts. */
  if (fclose(f) != 0 && error == 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  return error;
}

/* "Could not write image file PATH: REASON; the image was not saved". */
static void report_not_saved(const char *path, int error) {
  save_error("Could not write image file ", path, ": ", strerror(error), "; the image was not saved");
}

/* "Could not create image file", with " PATH" when the job names its file. */
static void report_not_created(const file_save_job *job, const char *path) {
  if (job->name_when_not_created)
    save_error("Could not create image file ", path, "", "", "");
  else
    save_error("Could not create image file", "", "", "", "");
}

/* The directory that holds path: its part before the last '/' ("/" for a
 * file in the root), "." when it has none. */
static void directory_of(const char *path, char *dir, size_t size) {
  const char *slash = strrchr(path, '/');
  if (slash == nullptr) {
    snprintf(dir, size, ".");
    return;
  }
  const int length = slash == path ? 1 : (int)(slash - path);
  snprintf(dir, size, "%.*s", length, path);
}

/* Sync the directory that holds path, so that the rename into it outlasts a
 * crash. Returns 0, or the errno of the open or the sync that failed. */
static int sync_directory_of(const char *path) {
  char dir[PATH_MAX];
  directory_of(path, dir, sizeof dir);
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return error;
}

/*
 * The save in place, for a directory that refuses new files while the file
 * at path is a regular file that may be written: open it (no symlink
 * followed, nothing else opened), empty it and write the image into it. The
 * earlier image is gone as soon as the file is emptied, so this is said
 * first. Returns 0 when the image is in the file; -1 when the file cannot be
 * opened as such (nothing was changed, nothing said); else the errno of the
 * step that failed (said by the caller).
 */
static int save_in_place(const char *path, const file_save_job *job) {
  struct stat before, st;
  if (lstat(path, &before) != 0 || !S_ISREG(before.st_mode)) return -1;
  /* O_NONBLOCK: should a FIFO have taken the file's place, the open does
   * not wait for a reader; the check below then refuses it. */
  const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev || st.st_ino != before.st_ino ||
      fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    return -1;
  }
  save_error("Writing image file ", path, " in place: its directory is not writable, so the save is not atomic", "",
             "");
  int error = ftruncate(fd, 0) == 0 ? 0 : errno;
  if (error == 0) error = write_and_sync(fd, job);
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

/*
 * The mode for the new file at path: the earlier file's permission bits
 * when path is a regular file, so a private image stays private, else 0666
 * (less the umask, as for a file that fopen creates). *keep is set in the
 * first case: the bits are then to be kept exactly, whatever the umask.
 */
static mode_t mode_for(const char *path, int *keep) {
  struct stat st;
  *keep = lstat(path, &st) == 0 && S_ISREG(st.st_mode);
  return *keep ? (st.st_mode & 0777) : 0666;
}

/* "Image saved to PATH" on standard output. */
static void report_saved(const char *path) {
  fputs("Image saved to ", stdout);
  put_terminal_name(path, stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

/*
 * The save of one file: the temporary file beside path, written, synced,
 * closed and renamed over it, then its directory synced; the write in place
 * when the directory refuses the temporary file. The temporary file is
 * removed on every failure; the caller removes it on SIGINT and SIGTERM.
 * Returns 1 when the file is in place.
 */
static int save_through_temp_file(const char *path, const file_save_job *job) {
  int keep = 0;
  const mode_t mode = mode_for(path, &keep);
  /* Created with the earlier file's bits (the umask can only narrow them),
   * so the image is never readable by more users than before. */
  const int fd = create_temp_file(path, mode);
  if (fd < 0) {
    const int error = errno == EACCES ? save_in_place(path, job) : -1;
    if (error < 0) {
      report_not_created(job, path);
    } else if (error > 0) {
      report_not_saved(path, error);
    } else {
      report_saved(path);
    }
    return error == 0;
  }

  struct stat st;
  int error = 0;
  if (keep && (fstat(fd, &st) != 0 || ((st.st_mode & 0777) != mode && fchmod(fd, mode) != 0))) error = errno;
  if (error == 0) error = write_and_sync(fd, job);
  /* The close comes before the rename: a close that fails (a write-back
   * error on a network file system) leaves the earlier image in place. */
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    discard_temp_file();
    report_not_saved(path, error);
    return 0;
  }

  /* rename replaces whatever the name holds (a file, a symlink, a FIFO) in
   * one step and follows no link; a directory in the way makes it fail. */
  if (rename_temp_file(path) != 0) {
    discard_temp_file();
    report_not_created(job, path);
    return 0;
  }

  /* The new image is in place; only a crash before the directory reaches
   * the disk could bring the earlier one back, and that is said. */
  const int dir_error = sync_directory_of(path);
  if (dir_error != 0)
    save_error("Could not sync the directory of ", path, ": ", strerror(dir_error),
               "; a system crash could still bring back the earlier image");
  report_saved(path);
  return 1;
}

/* ---- public ---- */

int file_save(const char *path, const file_save_job *job) {
  remove_temp_on_signals(true);
  const int saved = save_through_temp_file(path, job);
  remove_temp_on_signals(false);
  return saved;
}
