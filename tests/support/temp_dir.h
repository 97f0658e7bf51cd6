// temp_dir.h - private temporary directories for tests, benchmarks and
// fuzz harnesses. Directories are made under $TMPDIR (/tmp when TMPDIR is
// unset or empty), readable and writable by the owner only, and removed
// through the file system interface (never by a shell command).
#ifndef TEMP_DIR_H
#define TEMP_DIR_H

#include <string>

// make_temp_dir - create a new directory "$TMPDIR/<prefix>.XXXXXX".
// Returns its absolute path, or "" when it cannot be made (errno set).
std::string make_temp_dir(const char *prefix);

// remove_temp_dir - remove dir and everything below it, first giving the
// owner full permissions on everything (tests take them away). Returns true
// when nothing of dir is left.
bool remove_temp_dir(const std::string &dir);

// A directory of its own, removed with its contents when the object goes
// out of scope (kept when keep is set, e.g. to inspect a failed session).
// The constructor throws std::runtime_error when the directory cannot be made.
struct TempDir {
  explicit TempDir(const char *prefix = "toolkit_test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  // path - the absolute path of name inside the directory.
  std::string path(const std::string &name) const;
  // write - create (or replace) the file name with these bytes; returns its
  // path. Throws std::runtime_error when the file cannot be written.
  std::string write(const std::string &name, const std::string &bytes) const;
  std::string dir;    // absolute path of the directory
  bool keep = false;  // leave the directory in place on destruction
};

#endif
