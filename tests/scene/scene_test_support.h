// scene_test_support.h - private temporary directories, output capture and
// child processes for the scene and mesh loader tests.
#ifndef SCENE_TEST_SUPPORT_H
#define SCENE_TEST_SUPPORT_H

#include <array>
#include <functional>
#include <string>
#include <vector>

// A directory of its own under $TMPDIR (or /tmp), removed with its contents.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  // path - the absolute path of name inside the directory.
  std::string path(const std::string &name) const;
  // write - create (or replace) the file name with these bytes; returns its path.
  std::string write(const std::string &name, const std::string &bytes) const;
  std::string dir;
};

// What a piece of code printed, and how a child process ended.
struct Output {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = 0;   // exit status of a child (run_child only)
};

// capture - run fn in this process with standard output and error sent to
// files; returns what it printed.
Output capture(const std::function<void()> &fn);

// run_child - run fn in a forked child with its output captured; the child
// ends with status 0 when fn returns. Returns the output and exit status
// (-1 when the child was killed by a signal).
Output run_child(const std::function<void()> &fn);

// Vertex positions and faces (lists of corner indices) of a test mesh.
struct Mesh {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::vector<long>> faces;
};

// ply_ascii - the mesh as an ASCII PLY file: float x, y, z and a face list
// "vertex_indices" of uchar length and int items.
std::string ply_ascii(const Mesh &mesh);

// ply_binary - the same as binary little-endian PLY, so that every float
// keeps its bits (infinities, NaN and subnormals included).
std::string ply_binary(const Mesh &mesh);

#endif
