// scene_test_support.cpp - see scene_test_support.h.
#include "scene_test_support.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Gives the loader tests scratch files, captured output and sample PLY meshes. A TempDir owns one
// directory from construction to destruction, and both output collectors keep one alive until they
// have read back the files that descriptors 1 and 2 were pointed at. One collector runs the
// function in this process and puts the descriptors back; the other forks, so a function that
// exits or crashes ends only the child. The PLY builders just return bytes in memory.
TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/scene_test.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads report failures here instead of throwing out of the destructor.
  std::error_code ec;
  // Restore permissions a test may have removed, so everything can be deleted.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  for (auto &entry : std::filesystem::directory_iterator(dir, ec))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir, ec);
}

std::string TempDir::path(const std::string &name) const { return dir + "/" + name; }

std::string TempDir::write(const std::string &name, const std::string &bytes) const {
  std::string p = path(name);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), (std::streamsize)bytes.size());
  // Closing flushes the buffer, so the check below also catches a write that fails only at that
  // point.
  f.close();
  if (!f) throw std::runtime_error("cannot write " + p);
  return p;
}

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
  TempDir tmp;
  // Text buffered earlier must reach the real output first, or it would land in the capture files.
  fflush(stdout);
  fflush(stderr);
  int out = redirect(1, tmp.path("out"));
  int err = redirect(2, tmp.path("err"));
  fn();
  // Flush while the descriptors still point at the files, or the tail of fn's output would escape
  // the capture.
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
  TempDir tmp;
  // The child inherits unflushed stdio buffers and would print that text again into its capture
  // files.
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
    // _exit skips destructors, so the child leaves the directory for the parent to read and
    // remove.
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

std::string ply_ascii(const Mesh &mesh) {
  std::ostringstream s;
  s << "ply\nformat ascii 1.0\nelement vertex " << mesh.vertices.size()
    << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << mesh.faces.size()
    << "\nproperty list uchar int vertex_indices\nend_header\n";
  // Nine significant digits bring every finite float back exactly: 0.1f is written as 0.100000001.
  s.precision(9);
  for (const auto &v : mesh.vertices) s << v[0] << ' ' << v[1] << ' ' << v[2] << '\n';
  for (const auto &f : mesh.faces) {
    s << f.size();
    for (long i : f) s << ' ' << i;
    s << '\n';
  }
  return s.str();
}

std::string ply_binary(const Mesh &mesh) {
  std::ostringstream s;
  s << "ply\nformat binary_little_endian 1.0\nelement vertex " << mesh.vertices.size()
    << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << mesh.faces.size()
    << "\nproperty list uchar int vertex_indices\nend_header\n";
  std::string out = s.str();
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "values are written in host order");
  auto put = [&out](const void *p, size_t n) { out.append(static_cast<const char *>(p), n); };
  for (const auto &v : mesh.vertices) put(v.data(), 3 * sizeof(float));
  for (const auto &f : mesh.faces) {
    // The length is one byte, so a face can have at most 255 corners; a triangle takes 1 + 3 * 4 =
    // 13 bytes.
    unsigned char n = (unsigned char)f.size();
    put(&n, 1);
    for (long i : f) {
      int32_t k = (int32_t)i;
      put(&k, sizeof k);
    }
  }
  return out;
}
