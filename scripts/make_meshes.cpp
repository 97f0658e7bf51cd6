// make_meshes - writes the sample meshes of the default scene.
//
// Usage: make_meshes OUTDIR
//        make_meshes --grid TRIANGLES FILE
// Writes into OUTDIR an icosphere, a torus and a ground plane, each as ASCII
// PLY (NAME.ply) and as binary little-endian PLY (NAME_binary.ply). Meshes
// are placed at their scene positions (scene files have no transforms), in
// world units with z up. Every face lists its corners counter-clockwise as
// seen from outside, so the loader's face normals point outwards.
//
// With --grid it writes FILE, a binary little-endian flat grid of TRIANGLES
// triangles (an even number >= 2) over [-1, 1] x [-1, 1] in z = 0, facing +z,
// for the start-up benchmark (bench/startup_first_frame.sh).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ply_writer.h"
#include "terminal_text.h"

namespace {

struct vec {
  double x, y, z;
};

vec add(vec a, vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec sub(vec a, vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec scale(vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(vec a, vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec cross(vec a, vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
vec unit(vec a) { return scale(a, 1.0 / std::sqrt(dot(a, a))); }

struct mesh {
  std::vector<vec> vertices;
  std::vector<std::vector<int>> faces;  // triangles, corner indices into vertices
};

// ---- error path ----

// One line on standard error, the paths and words in it written as every
// echo of input is (terminal_text.h), and status 1.
[[noreturn]] void fail(const std::string &what) {
  std::fputs("make_meshes: ", stderr);
  put_terminal_text(what.data(), what.size(), stderr);
  std::fputc('\n', stderr);
  std::exit(1);
}

// ---- orientation ----

// Turns each face so that its normal has a positive component along
// outward(centroid): counter-clockwise as seen from outside.
template <class Outward>
void orient(mesh &m, Outward outward) {
  for (std::vector<int> &f : m.faces) {
    vec a = m.vertices[f[0]], b = m.vertices[f[1]], c = m.vertices[f[2]];
    vec centroid = scale(add(add(a, b), c), 1.0 / 3.0);
    if (dot(cross(sub(b, a), sub(c, a)), outward(centroid)) < 0) std::swap(f[1], f[2]);
  }
}

// ---- shapes ----

// Icosahedron subdivided `levels` times, 20 * 4^levels triangles, projected
// onto the sphere of `radius` around `centre`.
mesh icosphere(vec centre, double radius, int levels) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<vec> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                        {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (vec &p : v) p = unit(p);
  std::vector<std::vector<int>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                     {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                     {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                     {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (int l = 0; l < levels; l++) {
    std::map<std::pair<int, int>, int> midpoint;
    auto mid = [&](int a, int b) {
      std::pair<int, int> key(std::min(a, b), std::max(a, b));
      auto it = midpoint.find(key);
      if (it != midpoint.end()) return it->second;
      v.push_back(unit(scale(add(v[a], v[b]), 0.5)));
      return midpoint[key] = (int)v.size() - 1;
    };
    std::vector<std::vector<int>> next;
    for (const std::vector<int> &tri : f) {
      int a = tri[0], b = tri[1], c = tri[2];
      int ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
      next.push_back({a, ab, ca});
      next.push_back({b, bc, ab});
      next.push_back({c, ca, bc});
      next.push_back({ab, bc, ca});
    }
    f = std::move(next);
  }
  mesh m;
  for (const vec &p : v) m.vertices.push_back(add(centre, scale(p, radius)));
  m.faces = f;
  orient(m, [&](vec p) { return sub(p, centre); });
  return m;
}

// Torus around the vertical axis through `centre`: tube of radius `minor`
// around a circle of radius `major`; `around` x `across` quads, two triangles each.
mesh torus(vec centre, double major, double minor, int around, int across) {
  mesh m;
  for (int i = 0; i < around; i++) {
    double u = 2 * M_PI * i / around;
    for (int j = 0; j < across; j++) {
      double w = 2 * M_PI * j / across;
      double r = major + minor * std::cos(w);
      m.vertices.push_back(add(centre, {r * std::cos(u), r * std::sin(u), minor * std::sin(w)}));
    }
  }
  for (int i = 0; i < around; i++)
    for (int j = 0; j < across; j++) {
      int a = i * across + j, b = ((i + 1) % around) * across + j;
      int c = ((i + 1) % around) * across + (j + 1) % across, d = i * across + (j + 1) % across;
      m.faces.push_back({a, b, c});
      m.faces.push_back({a, c, d});
    }
  orient(m, [&](vec p) {
    vec q = sub(p, centre);
    double h = std::sqrt(q.x * q.x + q.y * q.y);
    vec core = {q.x / h * major, q.y / h * major, 0};  // nearest point of the tube's centre circle
    return sub(q, core);
  });
  return m;
}

// Square grid in the plane z = height, from -half to half in x and y, facing up.
mesh ground(double half, double height, int cells) {
  mesh m;
  for (int j = 0; j <= cells; j++)
    for (int i = 0; i <= cells; i++)
      m.vertices.push_back({-half + 2 * half * i / cells, -half + 2 * half * j / cells, height});
  for (int j = 0; j < cells; j++)
    for (int i = 0; i < cells; i++) {
      int a = j * (cells + 1) + i, b = a + 1, c = a + cells + 2, d = a + cells + 1;
      m.faces.push_back({a, b, c});
      m.faces.push_back({a, c, d});
    }
  orient(m, [](vec) { return vec{0, 0, 1}; });
  return m;
}

// ---- PLY output ----

void write_ply(const std::string &path, const mesh &m, bool binary, const char *comment) {
  FILE *f = std::fopen(path.c_str(), binary ? "wb" : "w");
  if (f == nullptr) fail("cannot create " + path);
  ply_writer w = ply_writer_begin(f, binary ? PLY_WRITER_BINARY_LE : PLY_WRITER_ASCII, (long)m.vertices.size(),
                                  (long)m.faces.size(), comment, "%.6g");
  for (const vec &p : m.vertices) ply_writer_vertex(&w, (float)p.x, (float)p.y, (float)p.z);
  for (const std::vector<int> &face : m.faces) {
    const long corners[3] = {face[0], face[1], face[2]};
    ply_writer_face(&w, corners, 3);
  }
  bool closed = std::fclose(f) == 0;
  if (!w.ok || !closed) fail("cannot write " + path);
}

void write_both(const std::string &dir, const char *name, const mesh &m, const char *comment) {
  write_ply(dir + "/" + name + ".ply", m, false, comment);
  write_ply(dir + "/" + name + "_binary.ply", m, true, comment);
  std::printf("%s: %zu vertices, %zu triangles\n", name, m.vertices.size(), m.faces.size());
}

// The --grid mesh: cells = triangles / 2 split into columns x rows with
// columns the largest divisor of cells not above its square root. Written
// while it is generated, so a million triangles take no memory.
void write_grid(const std::string &path, long triangles) {
  long cells = triangles / 2;
  long cols = std::max(1L, (long)std::sqrt((double)cells));
  while (cells % cols) cols--;
  long rows = cells / cols;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fail("cannot create " + path);
  ply_writer w = ply_writer_begin(f, PLY_WRITER_BINARY_LE, (cols + 1) * (rows + 1), 2 * cells);
  for (long j = 0; j <= rows; j++)
    for (long i = 0; i <= cols; i++)
      ply_writer_vertex(&w, (float)(2.0 * i / cols - 1), (float)(2.0 * j / rows - 1), 0.0f);
  for (long j = 0; j < rows; j++)
    for (long i = 0; i < cols; i++) {
      long a = j * (cols + 1) + i;
      const long t[2][3] = {{a, a + 1, a + cols + 2}, {a, a + cols + 2, a + cols + 1}};
      ply_writer_face(&w, t[0], 3);
      ply_writer_face(&w, t[1], 3);
    }
  bool closed = std::fclose(f) == 0;
  if (!w.ok || !closed) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--grid") == 0) {
    char *end = nullptr;
    long triangles = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || triangles < 2 || triangles % 2 != 0 || triangles > 2000000000L)
      fail(std::string("--grid needs an even number of triangles from 2 to 2000000000, not '") + argv[2] + "'");
    write_grid(argv[3], triangles);
    return 0;
  }
  // An option is no folder name: "make_meshes --help" must not create "--help".
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    std::fputs("Usage: ", stderr);
    put_terminal_name(argv[0], stderr);
    std::fputs(" OUTDIR\n       ", stderr);
    put_terminal_name(argv[0], stderr);
    std::fputs(" --grid TRIANGLES FILE\n", stderr);
    return 1;
  }
  const std::string dir = argv[1];
  write_both(dir, "icosphere", icosphere({-1.3, -0.7, 0.6}, 0.6, 3),
             "icosphere, radius 0.6 around (-1.3, -0.7, 0.6)");
  write_both(dir, "torus", torus({0.0, 0.0, 0.2}, 0.55, 0.2, 40, 16),
             "torus around the z axis at height 0.2, radii 0.55 and 0.2");
  write_both(dir, "ground", ground(3.0, 0.0, 6), "ground, 6 x 6 units in z = 0, facing up");
  return 0;
}
