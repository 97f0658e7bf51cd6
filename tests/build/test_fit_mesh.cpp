// Tests of the fit_mesh tool: meshes in odd units, places and axes come out
// as the same vertices and their faces' triangles turned by a rotation, with
// the longest side of the bounding box --size (2.5) and its centre at --at
// ((0, 0, 0.5)), in their precision; bad calls, bad meshes and an OUT that is
// not a regular file get one line, status 1, and leave OUT as it was; the
// output is synced before and after its rename, and a signal during the
// write leaves no temporary file.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ply_writer.h"
#include "rply.h"
#include "temp_dir.h"

namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// How to run the tool: which build, with what environment (NAME=VALUE for
// the fault build), a file size limit (bytes; 0 for none) so that writing a
// larger file fails, and SIGINT ignored as in a background job.
struct Launch {
  const char *program = FIT_MESH_PATH;
  std::vector<std::string> env;
  long max_file = 0;
  bool ignore_sigint = false;
};

// Starts the tool with args in dir, its standard output and error going to
// dir/.stdout and dir/.stderr.
pid_t start(const TempDir &dir, const std::vector<std::string> &args, const Launch &how = Launch()) {
  const std::string out = dir.path(".stdout"), err = dir.path(".stderr");
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.dir.c_str()) != 0) _exit(127);
    if (how.max_file != 0) {
      const struct rlimit limit = {(rlim_t)how.max_file, (rlim_t)how.max_file};
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    if (how.ignore_sigint) signal(SIGINT, SIG_IGN);
    for (const std::string &v : how.env) putenv(const_cast<char *>(v.c_str()));
    std::vector<char *> argv{const_cast<char *>(how.program)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(how.program, argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the tool started in dir; status -1 when a signal ended it (then
// *signal_number is that signal).
Result finish(const TempDir &dir, pid_t pid, int *signal_number = nullptr) {
  int st = 0;
  waitpid(pid, &st, 0);
  Result r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (signal_number != nullptr) *signal_number = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  r.out = slurp(dir.path(".stdout"));
  r.err = slurp(dir.path(".stderr"));
  unlink(dir.path(".stdout").c_str());
  unlink(dir.path(".stderr").c_str());
  return r;
}

// Runs the tool with args in dir.
Result fit(const TempDir &dir, const std::vector<std::string> &args, const Launch &how = Launch()) {
  return finish(dir, start(dir, args, how));
}

// The names in dir (hidden ones too), sorted.
std::vector<std::string> listing(const TempDir &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.dir.c_str());
  for (struct dirent *e; d != nullptr && (e = readdir(d)) != nullptr;)
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  if (d != nullptr) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Each name in dir with its type, permissions and inode, and where a
// symbolic link points: what a run must leave as it was.
std::vector<std::string> snapshot(const TempDir &dir) {
  std::vector<std::string> entries;
  for (const std::string &name : listing(dir)) {
    struct stat st;
    std::string e = name;
    if (lstat(dir.path(name).c_str(), &st) == 0)
      e += " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_ino);
    char target[4096];
    const ssize_t n = readlink(dir.path(name).c_str(), target, sizeof target);
    if (n >= 0) e += " -> " + std::string(target, (size_t)n);
    entries.push_back(e);
  }
  return entries;
}

// A mesh read back with the PLY reader: x, y, z and every list of
// 'vertex_indices'.
struct ReadBack {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::vector<long>> faces;
  bool ok = false;
};

int read_vertex(p_ply_argument a) {
  void *p;
  long k;
  ply_get_argument_user_data(a, &p, &k);
  auto *m = static_cast<ReadBack *>(p);
  if (k == 0) m->vertices.push_back({0, 0, 0});
  m->vertices.back()[k] = (float)ply_get_argument_value(a);
  return 1;
}

int read_face(p_ply_argument a) {
  void *p;
  long index;
  ply_get_argument_user_data(a, &p, nullptr);
  ply_get_argument_property(a, nullptr, nullptr, &index);
  auto *m = static_cast<ReadBack *>(p);
  if (index < 0)
    m->faces.emplace_back();
  else
    m->faces.back().push_back((long)ply_get_argument_value(a));
  return 1;
}

ReadBack read_back(const std::string &path) {
  ReadBack m;
  p_ply ply = ply_open(path.c_str(), [](const char *) {});
  if (ply == nullptr) return m;
  bool ok = ply_read_header(ply);
  const char *names[3] = {"x", "y", "z"};
  for (long k = 0; k < 3 && ok; k++) ok = ply_set_read_cb(ply, "vertex", names[k], read_vertex, &m, k) > 0;
  ok = ok && ply_set_read_cb(ply, "face", "vertex_indices", read_face, &m, 0) > 0 && ply_read(ply);
  ply_close(ply);
  m.ok = ok;
  return m;
}

// The header of a PLY file: everything up to and including "end_header\n".
std::string header_of(const std::string &bytes) {
  size_t end = bytes.find("end_header\n");
  return end == std::string::npos ? "" : bytes.substr(0, end + 11);
}

// ---- meshes ----

// A closed tetrahedron of size `size` around `centre`, every face listed
// counter-clockwise as seen from outside, so its face normals point outwards.
Mesh tetrahedron(const std::array<double, 3> &centre, double size) {
  Mesh m;
  const double c[4][3] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  for (const auto &p : c)
    m.vertices.push_back({(float)(centre[0] + size * p[0]), (float)(centre[1] + size * p[1]),
                          (float)(centre[2] + size * p[2])});
  m.faces = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
  return m;
}

// A stretched box's eight corners, two triangles (one face of it) and a quad:
// the longest side along the input's `tall` axis.
Mesh slab(const std::array<double, 3> &lo, const std::array<double, 3> &side) {
  Mesh m;
  for (int k = 0; k < 8; k++)
    m.vertices.push_back({(float)(lo[0] + ((k & 1) ? side[0] : 0)), (float)(lo[1] + ((k & 2) ? side[1] : 0)),
                          (float)(lo[2] + ((k & 4) ? side[2] : 0))});
  m.faces = {{0, 2, 1}, {4, 5, 6, 7}, {1, 2, 3}};
  return m;
}

using V = std::array<double, 3>;
V sub(V a, V b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V cross(V a, V b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double dot(V a, V b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V of(const std::array<float, 3> &p) { return {p[0], p[1], p[2]}; }

// The rotation of each --up value as a matrix (row k: output axis k).
struct Up {
  const char *axis;  // nullptr: no --up argument
  double r[3][3];
};
const Up ups[] = {
    {nullptr, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {"z", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {"-z", {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},  {"y", {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
    {"-y", {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},   {"x", {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},
    {"-x", {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}},
};
V turn(const Up &u, V p) {
  V q;
  for (int k = 0; k < 3; k++) q[k] = u.r[k][0] * p[0] + u.r[k][1] * p[1] + u.r[k][2] * p[2];
  return q;
}

std::vector<std::string> args_for(const Up &u, const std::string &in, const std::string &out) {
  std::vector<std::string> a{in, out};
  if (u.axis != nullptr) a.insert(a.begin() + 1, {"--up", u.axis});  // the option may come between the files
  return a;
}

// The box and winding asked for: the longest side, the centre, and whether
// the triangles are flipped.
struct Placement {
  double size = 2.5;
  V at{0, 0, 0.5};
  bool flip = false;
};

// The triangles of faces: each face of three or more corners as a fan from
// its first corner, in its order (the last two corners of each triangle
// swapped when flipped); faces of fewer corners give none.
std::vector<std::vector<long>> triangles_of(const std::vector<std::vector<long>> &faces, bool flip) {
  std::vector<std::vector<long>> t;
  for (const auto &f : faces)
    for (size_t k = 1; k + 1 < f.size(); k++)
      t.push_back(flip ? std::vector<long>{f[0], f[k + 1], f[k]} : std::vector<long>{f[0], f[k], f[k + 1]});
  return t;
}

// Checks out against in fitted with u and p: every vertex is in's turned,
// scaled by one factor and moved; the box's longest side is p.size and its
// centre p.at; the triangles are those of in's faces in order; the file
// holds x, y, z and 'vertex_indices' only, in binary little endian.
void expect_fitted(const Mesh &in, const Up &u, const std::string &out_path, const Placement &p = Placement()) {
  const std::string bytes = slurp(out_path);
  const std::string header = header_of(bytes);
  EXPECT_EQ(header.rfind("ply\nformat binary_little_endian 1.0\n", 0), 0u) << header;
  std::istringstream lines(header);
  std::vector<std::string> properties;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("property", 0) == 0) properties.push_back(line);
  EXPECT_EQ(properties, (std::vector<std::string>{"property float x", "property float y", "property float z",
                                                  "property list uchar int vertex_indices"}));

  ReadBack got = read_back(out_path);
  ASSERT_TRUE(got.ok);
  ASSERT_EQ(got.vertices.size(), in.vertices.size());
  EXPECT_EQ(got.faces, triangles_of(in.faces, p.flip));

  V lo = turn(u, of(in.vertices[0])), hi = lo, olo = of(got.vertices[0]), ohi = olo;
  for (size_t i = 0; i < in.vertices.size(); i++)
    for (int k = 0; k < 3; k++) {
      lo[k] = std::min(lo[k], turn(u, of(in.vertices[i]))[k]);
      hi[k] = std::max(hi[k], turn(u, of(in.vertices[i]))[k]);
      olo[k] = std::min(olo[k], (double)got.vertices[i][k]);
      ohi[k] = std::max(ohi[k], (double)got.vertices[i][k]);
    }
  double longest = 0, olongest = 0;
  for (int k = 0; k < 3; k++) {
    longest = std::max(longest, hi[k] - lo[k]);
    olongest = std::max(olongest, ohi[k] - olo[k]);
  }
  // Float roundings of the coordinates, which are up to about size / 2 + |at|.
  const double tolerance = 1e-6 * (p.size + std::fabs(p.at[0]) + std::fabs(p.at[1]) + std::fabs(p.at[2]));
  EXPECT_NEAR(olongest, p.size, tolerance);
  for (int k = 0; k < 3; k++) EXPECT_NEAR((olo[k] + ohi[k]) / 2, p.at[k], tolerance) << k;
  const double s = p.size / longest;
  for (size_t i = 0; i < in.vertices.size(); i++) {
    const V want = turn(u, of(in.vertices[i]));
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(got.vertices[i][k], (want[k] - (lo[k] + hi[k]) / 2) * s + p.at[k], tolerance) << i << " " << k;
  }
}

// A closed cube of six quads, each counter-clockwise seen from outside.
Mesh cube_of_quads() {
  Mesh m = slab({-1, -1, -1}, {2, 2, 2});  // corner k at bits x 1, y 2, z 4
  m.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  return m;
}

class FitMesh : public ::testing::Test {
 protected:
  TempDir dir_{"fit_mesh"};
};

// Odd units, places and axes, in ASCII and binary input, with every --up.
TEST_F(FitMesh, FitsEveryMeshIntoTheSameBox) {
  const struct {
    const char *what;
    Mesh mesh;
  } meshes[] = {
      {"0.15 units across, y up", slab({-0.02, 0.01, -0.05}, {0.1, 0.15, 0.07})},
      {"around z = -600", tetrahedron({3, -2, -600}, 0.4)},
      {"a million units, far off", slab({2e6, -5e5, 1e6}, {1e6, 3e5, 2e5})},
      {"a micrometre", tetrahedron({1e-6, 0, 0}, 1e-6)},
  };
  for (const auto &m : meshes)
    for (ply_writer_format format : {PLY_WRITER_ASCII, PLY_WRITER_BINARY_BE})
      for (const Up &u : ups) {
        SCOPED_TRACE(std::string(m.what) + ", --up " + (u.axis ? u.axis : "(none)") +
                     (format == PLY_WRITER_ASCII ? ", ascii" : ", binary"));
        const std::string in = dir_.write("in.ply", ply_bytes(m.mesh, format));
        Result r = fit(dir_, args_for(u, "in.ply", "out.ply"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("fit_mesh: wrote out.ply: ", 0), 0u) << r.out;
        expect_fitted(m.mesh, u, dir_.path("out.ply"));
      }
}

// --size, --at and --flip, alone and together, before, between and after the
// files, with negative and exponent values.
TEST_F(FitMesh, OptionsSetTheBoxAndTheWinding) {
  const Mesh m = slab({10, 20, 30}, {1, 4, 2});
  const struct {
    std::vector<std::string> args;
    const Up &up;
    Placement placement;
  } cases[] = {
      {{"in.ply", "out.ply", "--size", "10"}, ups[0], {10, {0, 0, 0.5}, false}},
      {{"in.ply", "--at", "3", "-2", "1e1", "out.ply"}, ups[0], {2.5, {3, -2, 10}, false}},
      {{"--flip", "in.ply", "out.ply"}, ups[0], {2.5, {0, 0, 0.5}, true}},
      {{"in.ply", "out.ply", "--size", "0.5", "--flip", "--at", "-1000", "0", "0", "--up", "-x"},
       ups[6],
       {0.5, {-1000, 0, 0}, true}},
      {{"--size", "2.5e3", "--up", "y", "in.ply", "out.ply", "--at", "0.25", "-0.5", "7"},
       ups[3],
       {2500, {0.25, -0.5, 7}, false}},
  };
  dir_.write("in.ply", ply_binary(m));
  for (const auto &c : cases) {
    std::string what;
    for (const auto &a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    Result r = fit(dir_, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_fitted(m, c.up, dir_.path("out.ply"), c.placement);
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"in.ply", "out.ply"}));
  }
}

// The one output line: the counts of faces read, split and dropped, the
// extent of IN along its own axes, and the fit.
TEST_F(FitMesh, SaysWhatItDid) {
  Mesh m;
  m.vertices = {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 1}, {2, 1, 1}};
  m.faces = {{0, 1, 2}, {0, 1, 2, 3}, {0, 1, 2, 3, 4}, {0, 1}, {}};
  dir_.write("in.ply", ply_binary(m));
  const struct {
    std::vector<std::string> args;
    const char *line;
  } cases[] = {
      {{"in.ply", "out.ply"},
       "fit_mesh: wrote out.ply: 5 vertices, 6 triangles (5 faces read, 2 split into triangles, 2 with fewer "
       "than 3 corners dropped), input extent x 4 y 2 z 1, up z, longest side 4 scaled to 2.5, centred on "
       "(0, 0, 0.5)\n"},
      {{"in.ply", "out.ply", "--up", "-y", "--size", "3", "--at", "1", "-2", "0.25", "--flip"},
       "fit_mesh: wrote out.ply: 5 vertices, 6 triangles (5 faces read, 2 split into triangles, 2 with fewer "
       "than 3 corners dropped), input extent x 4 y 2 z 1, up -y, longest side 4 scaled to 3, centred on "
       "(1, -2, 0.25), winding flipped\n"},
  };
  for (const auto &c : cases) {
    Result r = fit(dir_, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.line);
  }
}

// --help, wherever it stands: the usage on standard output, status 0, and
// nothing read or written.
TEST_F(FitMesh, HelpPrintsTheUsage) {
  dir_.write("out.ply", "old bytes");
  for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"},
                                               std::vector<std::string>{"missing.ply", "out.ply", "--help"}}) {
    const std::vector<std::string> before = snapshot(dir_);
    Result r = fit(dir_, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: fit_mesh IN.ply OUT.ply [--up x|y|z|-x|-y|-z] [--size S] [--at X Y Z] [--flip]\n",
                          0),
              0u)
        << r.out;
    for (const char *word : {"--size S", "--at X Y Z", "--flip", "symbolic link", "hard links"})
      EXPECT_NE(r.out.find(word), std::string::npos) << word;
    EXPECT_EQ(snapshot(dir_), before);
    EXPECT_EQ(slurp(dir_.path("out.ply")), "old bytes");
  }
}

// A rotation, not a mirror: the faces of a closed mesh, triangles or quads
// split into triangles, still point outwards after every turn, so the
// preview's culling keeps showing the outside; --flip turns them all inwards.
TEST_F(FitMesh, FacesKeepPointingOutwardsUnlessFlipped) {
  const Mesh tet = tetrahedron({5, 6, 7}, 2);
  const Mesh cube = cube_of_quads();
  for (const Mesh *m : {&tet, &cube})
    for (bool flip : {false, true})
      for (const Up &u : ups) {
        SCOPED_TRACE(std::string(m == &tet ? "tetrahedron" : "cube of quads") + (flip ? ", --flip" : "") +
                     ", --up " + (u.axis ? u.axis : "(none)"));
        dir_.write("in.ply", ply_binary(*m));
        std::vector<std::string> args = args_for(u, "in.ply", "out.ply");
        if (flip) args.push_back("--flip");
        ASSERT_EQ(fit(dir_, args).status, 0);
        ReadBack got = read_back(dir_.path("out.ply"));
        ASSERT_TRUE(got.ok);
        ASSERT_EQ(got.faces.size(), m == &tet ? 4u : 12u);
        V mid{0, 0, 0};
        for (const auto &p : got.vertices)
          for (int k = 0; k < 3; k++) mid[k] += p[k] / got.vertices.size();
        for (const auto &f : got.faces) {
          V a = of(got.vertices[f[0]]), b = of(got.vertices[f[1]]), c = of(got.vertices[f[2]]);
          const double outwards = dot(cross(sub(b, a), sub(c, a)), sub(a, mid));
          if (flip)
            EXPECT_LT(outwards, 0);
          else
            EXPECT_GT(outwards, 0);
        }
        // Up is up: the vertex that was highest along the named axis is highest now.
        if (m != &tet) continue;
        const int axis = u.axis == nullptr ? 2 : u.axis[std::strlen(u.axis) - 1] - 'x';
        const double sign = (u.axis != nullptr && u.axis[0] == '-') ? -1 : 1;
        size_t top_in = 0, top_out = 0;
        for (size_t i = 0; i < 4; i++) {
          if (sign * tet.vertices[i][axis] > sign * tet.vertices[top_in][axis]) top_in = i;
          if (got.vertices[i][2] > got.vertices[top_out][2]) top_out = i;
        }
        EXPECT_EQ(top_in, top_out);
      }
}

// Vertex values fill x, y, z in the order the header declares them (as the
// ray tracer's loader does); other properties and elements are dropped.
TEST_F(FitMesh, KeepsWhatTheLoaderReadsAndDropsTheRest) {
  dir_.write("extra.ply",
             "ply\nformat ascii 1.0\nelement vertex 3\nproperty float nx\nproperty float z\nproperty uchar red\n"
             "property float y\nproperty float x\nelement face 2\nproperty list uchar int vertex_indices\n"
             "property float quality\nelement edge 1\nproperty int a\nend_header\n"
             "9 0 1 0 0\n9 0 2 0 1\n9 2 3 1 0\n3 0 1 2 0.5\n4 0 1 2 0 0.5\n7\n");
  ASSERT_EQ(fit(dir_, {"extra.ply", "out.ply"}).status, 0);
  Mesh as_loaded;
  as_loaded.vertices = {{0, 0, 0}, {0, 0, 1}, {2, 1, 0}};  // declaration order: z, y, x fill x, y, z
  as_loaded.faces = {{0, 1, 2}, {0, 1, 2, 0}};
  expect_fitted(as_loaded, ups[0], dir_.path("out.ply"));
}

// The index list is 'vertex_indices', or 'vertex_index' when there is no
// list 'vertex_indices' (a scalar of that name is none).
TEST_F(FitMesh, ReadsTheIndexListUnderEitherName) {
  const std::string vertices =
      "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n";
  const std::string data_vertices = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n";
  const struct {
    const char *what, *face_properties, *faces;
    std::vector<std::vector<long>> triangles;
  } cases[] = {
      {"vertex_index", "property list uchar int vertex_index\n", "3 0 1 2\n4 0 1 2 3\n",
       {{0, 1, 2}, {0, 1, 2}, {0, 2, 3}}},
      {"both: vertex_indices", "property list uchar int vertex_index\nproperty list uchar int vertex_indices\n",
       "3 0 1 2 3 1 2 3\n3 0 1 3 3 3 2 1\n", {{1, 2, 3}, {3, 2, 1}}},
      {"a scalar vertex_indices and the list vertex_index",
       "property int vertex_indices\nproperty list uint uint vertex_index\n", "7 3 3 2 1\n7 3 0 3 2\n",
       {{3, 2, 1}, {0, 3, 2}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("in.ply", "ply\nformat ascii 1.0\n" + vertices + "element face 2\n" + c.face_properties +
                             "end_header\n" + data_vertices + c.faces);
    Result r = fit(dir_, {"in.ply", "out.ply"});
    ASSERT_EQ(r.status, 0) << r.err;
    ReadBack got = read_back(dir_.path("out.ply"));
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.faces, c.triangles);
  }
}

// A PLY file of double-precision vertices (binary little endian or ASCII
// with every digit) and the given faces.
std::string double_ply(const std::vector<std::array<double, 3>> &vertices,
                       const std::vector<std::vector<long>> &faces, bool binary) {
  std::string s = std::string("ply\nformat ") + (binary ? "binary_little_endian" : "ascii") +
                  " 1.0\nelement vertex " + std::to_string(vertices.size()) +
                  "\nproperty double x\nproperty double y\nproperty double z\nelement face " +
                  std::to_string(faces.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const auto &v : vertices)
    for (int k = 0; k < 3; k++) {
      if (!binary) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g%c", v[k], k == 2 ? '\n' : ' ');
        s += text;
        continue;
      }
      uint64_t bits;
      std::memcpy(&bits, &v[k], 8);
      for (int b = 0; b < 8; b++) s += (char)(bits >> (8 * b));
    }
  for (const auto &f : faces) {
    if (!binary) {
      s += std::to_string(f.size());
      for (long c : f) s += " " + std::to_string(c);
      s += "\n";
      continue;
    }
    s += (char)f.size();
    for (long c : f)
      for (int b = 0; b < 4; b++) s += (char)((uint32_t)c >> (8 * b));
  }
  return s;
}

int read_double(p_ply_argument a) {
  void *p;
  ply_get_argument_user_data(a, &p, nullptr);
  static_cast<std::vector<double> *>(p)->push_back(ply_get_argument_value(a));
  return 1;
}

// A cone of radius 0.3 at x = 4,000,000, stored in double, with y up:
// centred, turned and scaled before the one rounding to float, every fitted
// vertex is within a float step of the exact fit (computed here in long
// double), and no two vertices fall together. Rounded to float first, x
// would come out on three levels.
TEST_F(FitMesh, KeepsItsPrecisionFarFromTheOrigin) {
  std::vector<std::array<double, 3>> cone;
  std::vector<std::vector<long>> faces;
  const int rim = 48;
  const double pi = std::acos(-1.0);
  for (int k = 0; k < rim; k++)
    cone.push_back({4e6 + 0.3 * std::cos(2 * pi * k / rim), 0, 0.3 * std::sin(2 * pi * k / rim)});
  cone.push_back({4e6, 0.8, 0});  // the apex, rim + 0
  cone.push_back({4e6, 0, 0});    // the middle of the base, rim + 1
  for (long k = 0; k < rim; k++) {
    faces.push_back({rim, (k + 1) % rim, k});
    faces.push_back({rim + 1, k, (k + 1) % rim});
  }
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "ascii");
    dir_.write("cone.ply", double_ply(cone, faces, binary));

    // The reader hands the doubles on whole.
    std::vector<double> read;
    p_ply ply = ply_open(dir_.path("cone.ply").c_str(), [](const char *) {});
    ASSERT_NE(ply, nullptr);
    bool ok = ply_read_header(ply);
    for (const char *name : {"x", "y", "z"}) ok = ok && ply_set_read_cb(ply, "vertex", name, read_double, &read, 0);
    ok = ok && ply_read(ply);
    ply_close(ply);
    ASSERT_TRUE(ok);
    ASSERT_EQ(read.size(), 3 * cone.size());
    for (size_t i = 0; i < read.size(); i++) ASSERT_EQ(read[i], cone[i / 3][i % 3]) << i;

    Result r = fit(dir_, {"cone.ply", "out.ply", "--up", "y"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("input extent x 0.6 y 0.8 z 0.6, up y"), std::string::npos) << r.out;
    ReadBack got = read_back(dir_.path("out.ply"));
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(got.vertices.size(), cone.size());

    // --up y: (x, y, z) -> (x, -z, y).
    std::vector<std::array<long double, 3>> turned;
    for (const auto &v : cone) turned.push_back({v[0], -(long double)v[2], v[1]});
    std::array<long double, 3> lo = turned[0], hi = turned[0];
    for (const auto &v : turned)
      for (int k = 0; k < 3; k++) {
        lo[k] = std::min(lo[k], v[k]);
        hi[k] = std::max(hi[k], v[k]);
      }
    long double longest = 0;
    for (int k = 0; k < 3; k++) longest = std::max(longest, hi[k] - lo[k]);
    const long double at[3] = {0, 0, 0.5L};
    std::set<std::array<float, 3>> distinct;
    for (size_t i = 0; i < cone.size(); i++) {
      for (int k = 0; k < 3; k++) {
        const long double exact = (turned[i][k] - (lo[k] + hi[k]) / 2) * (2.5L / longest) + at[k];
        // One float step at the exact value, and 1e-9 for the double
        // arithmetic (a float step at 1 is 1.2e-7).
        const float e = (float)std::fabs(exact);
        const double step = (double)std::nextafter(e, INFINITY) - (double)e;
        EXPECT_LE(std::fabs((long double)got.vertices[i][k] - exact), step + 1e-9) << i << " " << k;
      }
      distinct.insert(got.vertices[i]);
    }
    EXPECT_EQ(distinct.size(), cone.size());
  }
}

// Each refusal: status 1, one line naming the problem, no stdout, OUT as it
// was (absent, or its old bytes; not followed, replaced or opened when it is
// not a regular file) and nothing else changed in its folder: no temporary
// file left beside it.
TEST_F(FitMesh, RefusesBadCallsAndMeshesLeavingOutAlone) {
  Mesh nan_mesh = tetrahedron({0, 0, 0}, 1);
  nan_mesh.vertices[2][1] = std::numeric_limits<float>::quiet_NaN();
  Mesh inf_mesh = tetrahedron({0, 0, 0}, 1);
  inf_mesh.vertices[3][0] = std::numeric_limits<float>::infinity();
  Mesh point = tetrahedron({1, 2, 3}, 0);
  Mesh lines = slab({0, 0, 0}, {1, 1, 1});
  lines.faces = {{0, 1}, {2, 3}};
  Mesh outside = tetrahedron({0, 0, 0}, 1);
  outside.faces[1] = {0, 4, 1};
  Mesh negative = tetrahedron({0, 0, 0}, 1);
  negative.faces[3] = {1, -1, 2};
  Mesh quad_outside = slab({0, 0, 0}, {1, 1, 1});
  quad_outside.faces = {{0, 1, 2}, {0, 1, 3, 2}, {4, 5, 7, 8}};
  const std::string good = ply_binary(tetrahedron({0, 0, 0}, 1));
  std::string truncated = good.substr(0, good.size() - 5);
  const std::string header3 = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                              "property float z\n";
  const std::string vertices3 = "0 0 0\n1 0 0\n0 1 0\n";

  // What OUT may be that is not a regular file: made here; a character
  // device only as root, /dev/null otherwise (which the test cannot replace).
  ASSERT_EQ(mkdir(dir_.path("sub").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir_.path("fifo").c_str(), 0600), 0);
  {
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    const std::string path = dir_.path("socket");
    ASSERT_LT(path.size(), sizeof a.sun_path);
    std::memcpy(a.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(s, (struct sockaddr *)&a, sizeof a), 0);
    close(s);
  }
  dir_.write("other.ply", "other bytes");
  ASSERT_EQ(symlink("other.ply", dir_.path("to_other").c_str()), 0);
  ASSERT_EQ(symlink("in.ply", dir_.path("to_in").c_str()), 0);
  ASSERT_EQ(symlink("missing.ply", dir_.path("dangling").c_str()), 0);
  ASSERT_EQ(symlink("/proc/self/fd/1", dir_.path("stdout").c_str()), 0);  // as /dev/stdout is
  std::string device = "/dev/null";
  if (geteuid() == 0) {
    ASSERT_EQ(mknod(dir_.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    device = "null";
  }

  const struct {
    const char *what;
    std::string in_bytes;  // written to in.ply
    std::vector<std::string> args;
    std::string message;  // part of the one line
  } cases[] = {
      {"no arguments", good, {}, "usage: fit_mesh IN.ply OUT.ply [--up x|y|z|-x|-y|-z] [--size S] [--at X Y Z] [--flip]"},
      {"one file", good, {"in.ply"}, "usage: fit_mesh IN.ply"},
      {"three files", good, {"in.ply", "out.ply", "more.ply"}, "usage: fit_mesh IN.ply"},
      {"unknown option", good, {"in.ply", "out.ply", "--scale", "2"}, "unknown option '--scale'"},
      {"--flip with a value", good, {"in.ply", "out.ply", "--flip=yes"}, "unknown option '--flip=yes'"},
      {"an option that could drive the terminal", good, {"in.ply", "out.ply", "--\x1b[2J"},
       "unknown option '--\\x1b[2J'"},
      {"--up without axis", good, {"in.ply", "out.ply", "--up"}, "--up needs an axis"},
      {"--up w", good, {"in.ply", "out.ply", "--up", "w"}, "--up takes x, y, z, -x, -y or -z, not 'w'"},
      {"--up Y", good, {"in.ply", "out.ply", "--up", "Y"}, "not 'Y'"},
      {"--size without value", good, {"in.ply", "out.ply", "--size"}, "--size needs a number"},
      {"--size 0", good, {"in.ply", "out.ply", "--size", "0"}, "--size takes a positive finite number, not '0'"},
      {"--size -1", good, {"in.ply", "out.ply", "--size", "-1"}, "--size takes a positive finite number, not '-1'"},
      {"--size nan", good, {"--size", "nan", "in.ply", "out.ply"}, "not 'nan'"},
      {"--size inf", good, {"in.ply", "out.ply", "--size", "inf"}, "not 'inf'"},
      {"--size 1e999", good, {"in.ply", "out.ply", "--size", "1e999"}, "not '1e999'"},
      {"--size 2x", good, {"in.ply", "out.ply", "--size", "2x"}, "not '2x'"},
      {"--size empty", good, {"in.ply", "out.ply", "--size", ""}, "not ''"},
      {"--size ' 2'", good, {"in.ply", "out.ply", "--size", " 2"}, "not ' 2'"},
      {"--at with two numbers", good, {"in.ply", "out.ply", "--at", "1", "2"}, "--at needs three numbers X Y Z"},
      {"--at with a word", good, {"--at", "1", "two", "3", "in.ply", "out.ply"},
       "--at takes three finite numbers, not 'two'"},
      {"--at inf", good, {"in.ply", "out.ply", "--at", "0", "0", "inf"}, "not 'inf'"},
      {"--at and --size past the float range", good, {"in.ply", "out.ply", "--size", "1e38", "--at", "0", "3.3e38", "0"},
       "--size and --at put the mesh past the largest float, 3.4028234663852886e+38"},
      {"missing IN", good, {"missing.ply", "out.ply"}, "missing.ply: cannot open: No such file or directory"},
      {"IN a folder", good, {".", "out.ply"}, ".: "},
      {"not PLY", "solid cube\nfacet normal 0 0 1\n", {"in.ply", "out.ply"}, "in.ply: not a PLY file"},
      {"bad header", "ply\nformat ascii 1.0\nelement vertex x\nend_header\n", {"in.ply", "out.ply"}, "in.ply: line 3"},
      {"truncated", truncated, {"in.ply", "out.ply"}, "in.ply: "},
      {"no element face", header3 + "element edge 1\nproperty int a\nend_header\n" + vertices3 + "7\n",
       {"in.ply", "out.ply"}, "in.ply: no triangles: the file has no element 'face'; its elements: 'vertex', 'edge'"},
      {"index list under another name",
       header3 + "element face 1\nproperty list uchar int vertex_idx\nproperty float q\nend_header\n" + vertices3 +
           "3 0 1 2 0.5\n",
       {"in.ply", "out.ply"},
       "in.ply: no triangles: element 'face' has no list 'vertex_indices' or 'vertex_index'; its properties: "
       "'vertex_idx' (list), 'q' (scalar)"},
      {"a scalar vertex_indices",
       header3 + "element face 1\nproperty int vertex_indices\nend_header\n" + vertices3 + "0\n",
       {"in.ply", "out.ply"}, "its properties: 'vertex_indices' (scalar)"},
      {"face without properties", header3 + "element face 0\nend_header\n" + vertices3, {"in.ply", "out.ply"},
       "element 'face' has no list 'vertex_indices' or 'vertex_index'; it has no properties"},
      {"no faces", header3 + "element face 0\nproperty list uchar int vertex_indices\nend_header\n" + vertices3,
       {"in.ply", "out.ply"}, "in.ply: no triangles: element 'face' has no instances"},
      {"names that drive the terminal", header3 + "element f\x1b[2J 0\nend_header\n" + vertices3,
       {"in.ply", "out.ply"}, "its elements: 'vertex', 'f\\x1b[2J'"},
      {"no y",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float z\nelement face 1\n"
       "property list uchar int vertex_indices\nend_header\n0 0\n3 0 0 0\n",
       {"in.ply", "out.ply"},
       "in.ply: no vertices"},
      {"only lines", ply_binary(lines), {"in.ply", "out.ply"},
       "in.ply: no triangles: none of its 2 faces has 3 or more corners"},
      {"NaN coordinate", ply_binary(nan_mesh), {"in.ply", "out.ply"},
       "in.ply: vertex 2 has a coordinate that is not a finite number"},
      {"infinite coordinate", ply_binary(inf_mesh), {"in.ply", "out.ply", "--up", "x"},
       "vertex 3 has a coordinate that is not a finite number"},
      {"one point", ply_binary(point), {"in.ply", "out.ply"}, "in.ply: degenerate size"},
      {"index past the vertices", ply_binary(outside), {"in.ply", "out.ply"},
       "in.ply: face 1 names vertex 4, which does not exist (4 vertices)"},
      {"negative index", ply_binary(negative), {"in.ply", "out.ply"}, "face 3 names vertex -1,"},
      {"a quad's index past the vertices", ply_binary(quad_outside), {"in.ply", "out.ply"}, "face 2 names vertex 8,"},
      {"a fractional index", header3 + "element face 1\nproperty list uchar float vertex_indices\nend_header\n" +
                                 vertices3 + "3 0 1.5 2\n",
       {"in.ply", "out.ply"}, "face 0 names vertex 1.5,"},
      {"OUT is IN", good, {"in.ply", "in.ply"}, "OUT names the same file as IN"},
      {"OUT is IN, spelt otherwise", good, {"in.ply", "./sub/../in.ply"}, "OUT names the same file as IN"},
      {"OUT is IN through a hard link", good, {"in.ply", "link.ply"}, "OUT names the same file as IN"},
      {"OUT in a missing folder", good, {"in.ply", "nowhere/out.ply"}, "cannot create nowhere/out.ply"},
      {"OUT a folder", good, {"in.ply", "sub"}, "not replacing sub: it is a directory; OUT must be a regular file"},
      {"OUT a folder, with a slash", good, {"in.ply", "sub/"}, "not replacing sub/: it is a directory"},
      {"OUT a FIFO", good, {"in.ply", "fifo"}, "not replacing fifo: it is a FIFO"},
      {"OUT a socket", good, {"in.ply", "socket"}, "not replacing socket: it is a socket"},
      {"OUT a character device", good, {"in.ply", device}, "not replacing " + device + ": it is a character device"},
      {"OUT a symlink to a file", good, {"in.ply", "to_other"}, "not replacing to_other: it is a symbolic link"},
      {"OUT a symlink to IN", good, {"in.ply", "to_in"}, "not replacing to_in: it is a symbolic link"},
      {"OUT a dangling symlink", good, {"in.ply", "dangling"}, "not replacing dangling: it is a symbolic link"},
      {"OUT a symlink as /dev/stdout is", good, {"in.ply", "stdout"}, "not replacing stdout: it is a symbolic link"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("in.ply", c.in_bytes);
    unlink(dir_.path("link.ply").c_str());
    ASSERT_EQ(link(dir_.path("in.ply").c_str(), dir_.path("link.ply").c_str()), 0);
    dir_.write("out.ply", "old bytes");
    const std::vector<std::string> before = snapshot(dir_);
    Result r = fit(dir_, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("fit_mesh: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(slurp(dir_.path("out.ply")), "old bytes");
    EXPECT_EQ(slurp(dir_.path("in.ply")), c.in_bytes);
    EXPECT_EQ(slurp(dir_.path("other.ply")), "other bytes");
    EXPECT_EQ(snapshot(dir_), before);
  }
}

// A write that fails half-way (here the file size limit) leaves the old OUT
// whole and no temporary file behind.
TEST_F(FitMesh, FailedWriteLeavesOldOut) {
  Mesh big = tetrahedron({0, 0, 0}, 1);
  for (int k = 0; k < 2000; k++) big.faces.push_back({0, 1, 2});
  dir_.write("in.ply", ply_binary(big));
  dir_.write("out.ply", "old bytes");
  Launch limited;
  limited.max_file = 4096;
  Result r = fit(dir_, {"in.ply", "out.ply"}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fit_mesh: cannot write out.ply: File too large\n");
  EXPECT_EQ(slurp(dir_.path("out.ply")), "old bytes");
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"in.ply", "out.ply"}));
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A new OUT gets the mode of a new file (not the private one of the
// temporary file it was written as); an old OUT is replaced by a regular
// file with the old one's permissions, and a hard link to the old OUT keeps
// the old bytes (the name is replaced, the file is not written).
TEST_F(FitMesh, ReplacesOutWithAnOrdinaryFile) {
  dir_.write("in.ply", ply_binary(tetrahedron({0, 0, 0}, 1)));
  const mode_t mask = umask(022);
  Result r = fit(dir_, {"in.ply", "new.ply"});
  dir_.write("old.ply", "old bytes");
  chmod(dir_.path("old.ply").c_str(), 02640);  // the set-group-ID bit is not kept
  link(dir_.path("old.ply").c_str(), dir_.path("hard.ply").c_str());
  Result r2 = fit(dir_, {"in.ply", "old.ply"});
  umask(mask);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r2.status, 0) << r2.err;
  EXPECT_EQ(mode_of(dir_.path("new.ply")), 0644u);
  EXPECT_EQ(mode_of(dir_.path("old.ply")), 0640u);
  EXPECT_TRUE(read_back(dir_.path("new.ply")).ok);
  EXPECT_EQ(slurp(dir_.path("old.ply")), slurp(dir_.path("new.ply")));
  EXPECT_EQ(slurp(dir_.path("hard.ply")), "old bytes");
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"hard.ply", "in.ply", "new.ply", "old.ply"}));
}

// ---- the calls that make OUT durable, through the fault build ----

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Launch faults(const TempDir &dir, const std::string &fail = "", const std::string &stall = "") {
  Launch how;
  how.program = FIT_MESH_FAULTS_PATH;
  how.env = {"FIT_MESH_CALLS=" + dir.path(".calls")};
  if (!fail.empty()) how.env.push_back("FIT_MESH_FAIL=" + fail);
  if (!stall.empty()) how.env.push_back("FIT_MESH_STALL=" + stall);
  return how;
}

// The written file is synced, and closed, before the rename; the folder that
// holds OUT is opened before it (a folder that cannot be opened leaves the
// old OUT) and synced after it, so that a crash right after cannot bring the
// old OUT back.
TEST_F(FitMesh, SyncsTheFileBeforeTheRenameAndTheFolderAfter) {
  dir_.write("in.ply", ply_binary(tetrahedron({0, 0, 0}, 1)));
  ASSERT_EQ(mkdir(dir_.path("sub").c_str(), 0700), 0);
  for (const char *out : {"out.ply", "sub/out.ply"}) {
    SCOPED_TRACE(out);
    Result r = fit(dir_, {"in.ply", out}, faults(dir_));
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat folder;
    ASSERT_EQ(stat(dir_.path(std::strchr(out, '/') ? "sub" : ".").c_str(), &folder), 0);
    EXPECT_EQ(lines_of(slurp(dir_.path(".calls"))),
              (std::vector<std::string>{"fsync file", "fclose written", "open folder", "rename",
                                        "fsync folder " + std::to_string(folder.st_ino)}));
    unlink(dir_.path(".calls").c_str());
    EXPECT_TRUE(read_back(dir_.path(out)).ok);
  }
}

// A sync, close or folder open that fails before the rename: one line, status
// 1, the old OUT byte for byte and no temporary file. A folder sync that
// fails after it: one line, status 1, and the new OUT.
TEST_F(FitMesh, FailedSyncOrCloseIsReported) {
  const std::string mesh = ply_binary(tetrahedron({0, 0, 0}, 1));
  const struct {
    const char *fail;
    const char *line;
    bool replaced;
  } cases[] = {
      {"fsync-file", "fit_mesh: cannot write out.ply: Input/output error\n", false},
      {"fclose-written", "fit_mesh: cannot write out.ply: Input/output error\n", false},
      {"open-folder", "fit_mesh: cannot sync the folder of out.ply: Input/output error\n", false},
      {"fsync-folder",
       "fit_mesh: wrote out.ply, but cannot sync its folder, so a crash may bring back the old out.ply: "
       "Input/output error\n",
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fail);
    dir_.write("in.ply", mesh);
    dir_.write("out.ply", "old bytes");
    Result r = fit(dir_, {"in.ply", "out.ply"}, faults(dir_, c.fail));
    unlink(dir_.path(".calls").c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.line);
    if (c.replaced)
      EXPECT_TRUE(read_back(dir_.path("out.ply")).ok);
    else
      EXPECT_EQ(slurp(dir_.path("out.ply")), "old bytes");
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"in.ply", "out.ply"}));
  }
}

// SIGINT, SIGTERM or SIGHUP while the temporary file is written remove it;
// the program ends by that signal, the old OUT as it was. A SIGINT that the
// parent ignores (a background job) stays ignored.
TEST_F(FitMesh, SignalDuringTheWriteRemovesTheTemporaryFile) {
  dir_.write("in.ply", ply_binary(tetrahedron({0, 0, 0}, 1)));
  const struct {
    int sig;
    bool ignore_sigint;
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGTERM, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.ignore_sigint ? ", SIGINT ignored" : ""));
    dir_.write("out.ply", "old bytes");
    Launch how = faults(dir_, "", "fsync-file");
    how.ignore_sigint = c.ignore_sigint;
    const pid_t pid = start(dir_, {"in.ply", "out.ply"}, how);
    bool stalled = false;
    for (int k = 0; k < 2000 && !stalled; k++) {
      stalled = slurp(dir_.path(".calls")).find("stalled") != std::string::npos;
      if (!stalled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(stalled);
    const std::vector<std::string> names = listing(dir_);
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string &n) { return n.rfind("out.ply.", 0) == 0; }),
              1);  // the temporary file, out.ply.XXXXXX
    if (c.ignore_sigint) {
      kill(pid, SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);  // still running
    }
    kill(pid, c.sig);
    int sig = 0;
    Result r = finish(dir_, pid, &sig);
    unlink(dir_.path(".calls").c_str());
    EXPECT_EQ(sig, c.sig);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(dir_.path("out.ply")), "old bytes");
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"in.ply", "out.ply"}));
  }
}

}  // namespace
