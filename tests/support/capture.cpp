// capture.cpp - see capture.h.
#include "capture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "temp_dir.h"

// Points descriptors 1 and 2 at files in a temporary directory while fn runs, then reads the files
// back. capture does this in the current process and restores the saved descriptors; run_child
// does it in a forked child, so fn may end the process, and reads the files after waitpid.
// Redirecting descriptors also catches output that bypasses the C streams.
static std::string slurp(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Points descriptor fd at file p; returns the saved descriptor.
static int redirect(int fd, const std::string &p) {
  int saved = dup(fd);
  int file = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved < 0 || file < 0 || dup2(file, fd) < 0) throw std::runtime_error("redirect failed");
  close(file);
  return saved;
}

static void restore(int fd, int saved) {
  dup2(saved, fd);
  close(saved);
}

Output capture(const std::function<void()> &fn) {
  TempDir tmp("capture");
  fflush(stdout);
  fflush(stderr);
  int out = redirect(1, tmp.path("out"));
  int err = redirect(2, tmp.path("err"));
  fn();
  fflush(stdout);
  fflush(stderr);
  restore(1, out);
  restore(2, err);
  Output o;
  o.out = slurp(tmp.path("out"));
  o.err = slurp(tmp.path("err"));
  return o;
}

Output run_child(const std::function<void()> &fn) {
  TempDir tmp("capture");
  // fork copies unflushed buffers, so text still pending here would be printed again by the child,
  // into the captured output.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    redirect(1, tmp.path("out"));
    redirect(2, tmp.path("err"));
    fn();
    fflush(stdout);
    fflush(stderr);
    // _exit runs no destructors or exit handlers, so the child does not delete the directory that
    // the parent is about to read.
    _exit(0);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Output o;
  o.out = slurp(tmp.path("out"));
  o.err = slurp(tmp.path("err"));
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return o;
}

Output run_child_merged(const std::function<void()> &fn) {
  return run_child([&] {
    // Descriptor 1 already leads to the output file. Duplicating it makes both share one file
    // offset, so writes follow each other instead of overwriting.
    if (dup2(1, 2) < 0) _exit(127);
    fn();
  });
}
