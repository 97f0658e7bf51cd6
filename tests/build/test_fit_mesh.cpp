// Tests of the fit_mesh tool: meshes in odd units and axes come out as the
// same vertices and triangles turned by a rotation, with the longest side of
// the bounding box 2.5 and its centre at (0, 0, 0.5); bad calls and bad
// meshes get one line, status 1, and leave OUT as it was.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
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

// Runs FIT_MESH_PATH with args in dir; with a file size limit (bytes) when
// max_file is not 0, so that writing a larger file fails.
Result fit(const TempDir &dir, const std::vector<std::string> &args, long max_file = 0) {
  const std::string out = dir.path(".stdout"), err = dir.path(".stderr");
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.dir.c_str()) != 0) _exit(127);
    if (max_file != 0) {
      const struct rlimit limit = {(rlim_t)max_file, (rlim_t)max_file};
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    std::vector<char *> argv{const_cast<char *>(FIT_MESH_PATH)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(FIT_MESH_PATH, argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  Result r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  unlink(out.c_str());
  unlink(err.c_str());
  return r;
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

// Checks out against in fitted with u: every vertex is in's turned, scaled
// by one factor and moved; the box's longest side is 2.5 and its centre
// (0, 0, 0.5); the triangles are in's in order; the file holds x, y, z and
// 'vertex_indices' only, in binary little endian.
void expect_fitted(const Mesh &in, const Up &u, const std::string &out_path) {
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
  std::vector<std::vector<long>> triangles;
  for (const auto &f : in.faces)
    if (f.size() == 3) triangles.push_back(f);
  EXPECT_EQ(got.faces, triangles);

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
  EXPECT_NEAR(olongest, 2.5, 1e-5);
  const double centre[3] = {0, 0, 0.5};
  for (int k = 0; k < 3; k++) EXPECT_NEAR((olo[k] + ohi[k]) / 2, centre[k], 1e-5) << k;
  const double s = 2.5 / longest;
  for (size_t i = 0; i < in.vertices.size(); i++) {
    const V want = turn(u, of(in.vertices[i]));
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(got.vertices[i][k], (want[k] - (lo[k] + hi[k]) / 2) * s + centre[k], 1e-5) << i << " " << k;
  }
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

// A rotation, not a mirror: the faces of a closed mesh still point outwards
// after every turn, so the preview's culling keeps showing the outside.
TEST_F(FitMesh, FacesKeepPointingOutwards) {
  const Mesh tet = tetrahedron({5, 6, 7}, 2);
  dir_.write("tet.ply", ply_binary(tet));
  for (const Up &u : ups) {
    SCOPED_TRACE(u.axis ? u.axis : "(none)");
    ASSERT_EQ(fit(dir_, args_for(u, "tet.ply", "out.ply")).status, 0);
    ReadBack got = read_back(dir_.path("out.ply"));
    ASSERT_TRUE(got.ok);
    V mid{0, 0, 0};
    for (const auto &p : got.vertices)
      for (int k = 0; k < 3; k++) mid[k] += p[k] / 4;
    for (const auto &f : got.faces) {
      V a = of(got.vertices[f[0]]), b = of(got.vertices[f[1]]), c = of(got.vertices[f[2]]);
      EXPECT_GT(dot(cross(sub(b, a), sub(c, a)), sub(a, mid)), 0);
    }
    // Up is up: the vertex that was highest along the named axis is highest now.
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

// Each refusal: status 1, one line naming the problem, no stdout, OUT as it
// was (absent, or its old bytes) and no temporary file left beside it.
TEST_F(FitMesh, RefusesBadCallsAndMeshesLeavingOutAlone) {
  Mesh nan_mesh = tetrahedron({0, 0, 0}, 1);
  nan_mesh.vertices[2][1] = std::numeric_limits<float>::quiet_NaN();
  Mesh inf_mesh = tetrahedron({0, 0, 0}, 1);
  inf_mesh.vertices[3][0] = std::numeric_limits<float>::infinity();
  Mesh point = tetrahedron({1, 2, 3}, 0);
  Mesh quads = slab({0, 0, 0}, {1, 1, 1});
  quads.faces = {{0, 1, 3, 2}};
  Mesh outside = tetrahedron({0, 0, 0}, 1);
  outside.faces[1] = {0, 4, 1};
  Mesh negative = tetrahedron({0, 0, 0}, 1);
  negative.faces[3] = {1, -1, 2};
  const std::string good = ply_binary(tetrahedron({0, 0, 0}, 1));
  std::string truncated = good.substr(0, good.size() - 5);
  const struct {
    const char *what;
    std::string in_bytes;  // written to in.ply
    std::vector<std::string> args;
    const char *message;  // part of the one line
  } cases[] = {
      {"no arguments", good, {}, "usage: fit_mesh IN.ply OUT.ply [--up x|y|z|-x|-y|-z]"},
      {"one file", good, {"in.ply"}, "usage: fit_mesh IN.ply"},
      {"three files", good, {"in.ply", "out.ply", "more.ply"}, "usage: fit_mesh IN.ply"},
      {"unknown option", good, {"in.ply", "out.ply", "--scale", "2"}, "unknown option '--scale'"},
      {"help", good, {"--help"}, "unknown option '--help'"},
      {"--up without axis", good, {"in.ply", "out.ply", "--up"}, "--up needs an axis"},
      {"--up w", good, {"in.ply", "out.ply", "--up", "w"}, "--up takes x, y, z, -x, -y or -z, not 'w'"},
      {"--up Y", good, {"in.ply", "out.ply", "--up", "Y"}, "not 'Y'"},
      {"missing IN", good, {"missing.ply", "out.ply"}, "missing.ply: cannot open: No such file or directory"},
      {"IN a folder", good, {".", "out.ply"}, ".: "},
      {"not PLY", "solid cube\nfacet normal 0 0 1\n", {"in.ply", "out.ply"}, "in.ply: not a PLY file"},
      {"bad header", "ply\nformat ascii 1.0\nelement vertex x\nend_header\n", {"in.ply", "out.ply"}, "in.ply: line 3"},
      {"truncated", truncated, {"in.ply", "out.ply"}, "in.ply: "},
      {"no faces", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
                   "end_header\n0 0 0\n1 1 1\n", {"in.ply", "out.ply"}, "in.ply: no triangles"},
      {"index list under another name",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_index\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
       {"in.ply", "out.ply"},
       "in.ply: no triangles"},
      {"no y",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float z\nelement face 1\n"
       "property list uchar int vertex_indices\nend_header\n0 0\n3 0 0 0\n",
       {"in.ply", "out.ply"},
       "in.ply: no vertices"},
      {"only quads", ply_binary(quads), {"in.ply", "out.ply"},
       "in.ply: no triangles: none of its faces has exactly 3 corners"},
      {"NaN coordinate", ply_binary(nan_mesh), {"in.ply", "out.ply"},
       "in.ply: vertex 2 has a coordinate that is not a finite number"},
      {"infinite coordinate", ply_binary(inf_mesh), {"in.ply", "out.ply", "--up", "x"},
       "vertex 3 has a coordinate that is not a finite number"},
      {"one point", ply_binary(point), {"in.ply", "out.ply"}, "in.ply: degenerate size"},
      {"index past the vertices", ply_binary(outside), {"in.ply", "out.ply"}, "triangle 1 names vertex 4"},
      {"negative index", ply_binary(negative), {"in.ply", "out.ply"}, "triangle 3 names vertex -1"},
      {"OUT is IN", good, {"in.ply", "in.ply"}, "OUT names the same file as IN"},
      {"OUT is IN, spelt otherwise", good, {"in.ply", "./sub/../in.ply"}, "OUT names the same file as IN"},
      {"OUT is IN through a link", good, {"in.ply", "link.ply"}, "OUT names the same file as IN"},
      {"OUT in a missing folder", good, {"in.ply", "nowhere/out.ply"}, "cannot create nowhere/out.ply"},
      {"OUT a folder", good, {"in.ply", "sub"}, "cannot write sub"},
  };
  ASSERT_EQ(mkdir(dir_.path("sub").c_str(), 0700), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("in.ply", c.in_bytes);
    unlink(dir_.path("link.ply").c_str());
    ASSERT_EQ(link(dir_.path("in.ply").c_str(), dir_.path("link.ply").c_str()), 0);
    dir_.write("out.ply", "old bytes");
    const std::vector<std::string> before = listing(dir_);
    Result r = fit(dir_, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("fit_mesh: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(slurp(dir_.path("out.ply")), "old bytes");
    EXPECT_EQ(slurp(dir_.path("in.ply")), c.in_bytes);
    EXPECT_EQ(listing(dir_), before);
  }
}

// A write that fails half-way (here the file size limit) leaves the old OUT
// whole and no temporary file behind.
TEST_F(FitMesh, FailedWriteLeavesOldOut) {
  Mesh big = tetrahedron({0, 0, 0}, 1);
  for (int k = 0; k < 2000; k++) big.faces.push_back({0, 1, 2});
  dir_.write("in.ply", ply_binary(big));
  dir_.write("out.ply", "old bytes");
  Result r = fit(dir_, {"in.ply", "out.ply"}, 4096);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fit_mesh: cannot write out.ply: File too large\n");
  EXPECT_EQ(slurp(dir_.path("out.ply")), "old bytes");
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"in.ply", "out.ply"}));
}

// A new OUT gets the mode of a new file (not the private one of the
// temporary file it was written as), and an old OUT is replaced.
TEST_F(FitMesh, ReplacesOutWithAnOrdinaryFile) {
  dir_.write("in.ply", ply_binary(tetrahedron({0, 0, 0}, 1)));
  dir_.write("out.ply", "old bytes");
  const mode_t mask = umask(022);
  Result r = fit(dir_, {"in.ply", "out.ply"});
  umask(mask);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(dir_.path("out.ply").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(read_back(dir_.path("out.ply")).ok);
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"in.ply", "out.ply"}));
}

}  // namespace
