// fit_mesh - fits a triangle mesh into the ray tracer's start-up view.
//
// Usage: fit_mesh IN.ply OUT.ply [--up x|y|z|-x|-y|-z]
// Reads IN (any PLY the ray tracer reads) and writes OUT, a binary
// little-endian PLY of the same vertices and triangles, in the same order and
// with the same corner order, turned, scaled and moved so that:
//   - the axis named by --up (default z) becomes +z, the ray tracer's up;
//   - the longest side of the bounding box of all vertices is fit_size
//     (2.5) world units, about half of what the start-up picture spans
//     across at the point the camera looks at (5.1 units);
//   - the centre of that box is that point, (0, 0, 0.5).
// The turns are rotations (no mirror), so the triangles keep their
// outward-facing corner order, as seen from outside the mesh:
//   z  (x, y, z) -> ( x,  y,  z)   none
//   -z (x, y, z) -> ( x, -y, -z)   half a turn about x
//   y  (x, y, z) -> ( x, -z,  y)   +90 degrees about x
//   -y (x, y, z) -> ( x,  z, -y)   -90 degrees about x
//   x  (x, y, z) -> (-z,  y,  x)   -90 degrees about y
//   -x (x, y, z) -> ( z,  y, -x)   +90 degrees about y
// Vertex values fill x, y, z in the order the header declares them, as the
// ray tracer's mesh loader fills them. Only faces of exactly three corners
// are kept (the loader skips the others); every other element and property
// is dropped.
//
// Refused, with one line on standard error and status 1, and OUT left as it
// was: wrong arguments, an IN that cannot be read or is no PLY file, no
// vertices or no triangles, a corner index that names no vertex, a
// coordinate that is not a finite number, a mesh whose vertices all lie in
// one point, OUT naming the same file as IN, and OUT that cannot be written.
// OUT is written to a temporary file beside it and renamed at the end.
// On success one line on standard output tells what was done.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ply_writer.h"
#include "rply.h"

namespace {

// The start-up camera (viewpoint 1) sees (0, 0, 0.5) from 6.19 units away
// with a 45-degree field of view: the picture spans 2 * 6.19 * tan(22.5
// degrees) = 5.13 units across there. A box whose longest side is 2.5 fits
// in the sphere of radius 2.17 around its centre even when it is a cube,
// which the camera sees within 20.5 of its 22.5 degrees: whole, from any
// side.
const double fit_size = 2.5;
const double fit_centre[3] = {0.0, 0.0, 0.5};

const char usage_text[] = "usage: fit_mesh IN.ply OUT.ply [--up x|y|z|-x|-y|-z]";

struct mesh {
  std::vector<float> xyz;      // 3 per vertex, in the order the header declares them
  std::vector<double> corners;  // 3 per triangle, as read
  long faces = 0;               // faces of any corner count
};

// ---- error path ----

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "fit_mesh: %s\n", what.c_str());
  std::exit(1);
}

// ---- reading ----

std::string ply_message;  // the PLY reader's first error line

void keep_ply_message(const char *message) {
  if (ply_message.empty()) ply_message = message;
}

int vertex_value(p_ply_argument a) {
  void *p = nullptr;
  ply_get_argument_user_data(a, &p, nullptr);
  mesh *m = static_cast<mesh *>(p);
  m->xyz.push_back((float)ply_get_argument_value(a));  // rounded to nearest, as the loader does
  return 1;
}

int face_value(p_ply_argument a) {
  void *p = nullptr;
  long length = 0, index = 0;
  ply_get_argument_user_data(a, &p, nullptr);
  ply_get_argument_property(a, nullptr, &length, &index);
  mesh *m = static_cast<mesh *>(p);
  if (index < 0) m->faces++;
  if (length == 3 && index >= 0) m->corners.push_back(ply_get_argument_value(a));
  return 1;
}

mesh read_mesh(const char *path) {
  mesh m;
  p_ply ply = ply_open(path, keep_ply_message);
  if (ply == nullptr || !ply_read_header(ply)) {
    if (ply != nullptr) ply_close(ply);
    fail(ply_message);  // names the file
  }
  long vertices = 0;
  for (const char *name : {"x", "y", "z"}) {
    vertices = ply_set_read_cb(ply, "vertex", name, vertex_value, &m, 0);
    if (vertices == 0) {
      ply_close(ply);
      fail(std::string(path) + ": no vertices (element 'vertex' with properties 'x', 'y' and 'z')");
    }
  }
  long faces = ply_set_read_cb(ply, "face", "vertex_indices", face_value, &m, 0);
  if (faces == 0) {
    ply_close(ply);
    fail(std::string(path) + ": no triangles (element 'face' with the list 'vertex_indices')");
  }
  // The reader bounds both counts by the bytes the file holds.
  m.xyz.reserve((size_t)vertices * 3);
  m.corners.reserve((size_t)faces * 3);
  if (!ply_read(ply)) {
    ply_close(ply);
    fail(ply_message);  // names the file
  }
  ply_close(ply);
  if (m.corners.empty()) fail(std::string(path) + ": no triangles: none of its faces has exactly 3 corners");
  const double n = (double)(m.xyz.size() / 3);
  for (size_t k = 0; k < m.corners.size(); k++) {
    const double c = m.corners[k];
    if (!(c >= 0 && c < n && c == std::floor(c)))
      fail(std::string(path) + ": triangle " + std::to_string(k / 3) + " names vertex " + std::to_string(c) +
           ", which does not exist (" + std::to_string(m.xyz.size() / 3) + " vertices)");
  }
  return m;
}

// ---- the fit ----

// The up axis as its turn: output axis k is sign[k] times input axis from[k].
struct turn {
  int from[3];
  double sign[3];
};

bool parse_up(const std::string &s, turn *t) {
  static const struct {
    const char *name;
    turn t;
  } turns[] = {
      {"z", {{0, 1, 2}, {1, 1, 1}}},   {"-z", {{0, 1, 2}, {1, -1, -1}}}, {"y", {{0, 2, 1}, {1, -1, 1}}},
      {"-y", {{0, 2, 1}, {1, 1, -1}}}, {"x", {{2, 1, 0}, {-1, 1, 1}}},   {"-x", {{2, 1, 0}, {1, 1, -1}}},
  };
  for (const auto &e : turns)
    if (s == e.name) {
      *t = e.t;
      return true;
    }
  return false;
}

// Vertex i of m turned by t, in double precision.
void turned(const mesh &m, const turn &t, size_t i, double out[3]) {
  for (int k = 0; k < 3; k++) out[k] = t.sign[k] * (double)m.xyz[3 * i + t.from[k]];
}

// ---- writing ----

bool same_file(const char *a, const char *b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes the fitted mesh to a temporary file beside out and renames it to out.
void write_fitted(const char *out, const mesh &m, const turn &t, const double centre[3], double scale,
                  const char *up) {
  std::string tmp = std::string(out) + ".XXXXXX";
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) fail(std::string("cannot create ") + out + ": " + std::strerror(errno));
  // mkstemp makes the file private; OUT gets the mode a new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  FILE *f = fdopen(fd, "wb");
  if (f == nullptr || fchmod(fd, 0666 & ~mask) != 0) {
    const int e = errno;
    if (f != nullptr)
      std::fclose(f);
    else
      close(fd);
    unlink(tmp.c_str());
    fail(std::string("cannot create ") + out + ": " + std::strerror(e));
  }
  char comment[128];
  std::snprintf(comment, sizeof comment, "fit_mesh: up %s, scaled by %.9g", up, scale);
  const size_t vertices = m.xyz.size() / 3, triangles = m.corners.size() / 3;
  errno = 0;  // the first failed write sets it
  ply_writer w = ply_writer_begin(f, PLY_WRITER_BINARY_LE, (long)vertices, (long)triangles, comment);
  for (size_t i = 0; i < vertices; i++) {
    double p[3];
    turned(m, t, i, p);
    float q[3];
    for (int k = 0; k < 3; k++) q[k] = (float)((p[k] - centre[k]) * scale + fit_centre[k]);
    ply_writer_vertex(&w, q[0], q[1], q[2]);
  }
  for (size_t k = 0; k < triangles; k++) {
    const long c[3] = {(long)m.corners[3 * k], (long)m.corners[3 * k + 1], (long)m.corners[3 * k + 2]};
    ply_writer_face(&w, c, 3);
  }
  bool written = w.ok && std::fflush(f) == 0;
  int e = errno;
  if (std::fclose(f) != 0 && written) {
    written = false;
    e = errno;
  }
  if (!written) {
    unlink(tmp.c_str());
    fail(std::string("cannot write ") + out + ": " + std::strerror(e != 0 ? e : EIO));
  }
  if (std::rename(tmp.c_str(), out) != 0) {
    const int re = errno;
    unlink(tmp.c_str());
    fail(std::string("cannot write ") + out + ": " + std::strerror(re));
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<const char *> files;
  std::string up = "z";
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--up") {
      if (i + 1 >= argc) fail(std::string("--up needs an axis; ") + usage_text);
      up = argv[++i];
    } else if (a.empty() || a[0] == '-') {
      fail("unknown option '" + a + "'; " + usage_text);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) fail(usage_text);
  turn t;
  if (!parse_up(up, &t)) fail("--up takes x, y, z, -x, -y or -z, not '" + up + "'");
  const char *in = files[0], *out = files[1];
  if (same_file(in, out)) fail(std::string("OUT names the same file as IN: ") + out);

  const mesh m = read_mesh(in);
  const size_t vertices = m.xyz.size() / 3;
  double lo[3], hi[3];
  for (size_t i = 0; i < vertices; i++) {
    double p[3];
    turned(m, t, i, p);
    for (int k = 0; k < 3; k++) {
      if (!std::isfinite(p[k]))
        fail(std::string(in) + ": vertex " + std::to_string(i) + " has a coordinate that is not a finite number");
      if (i == 0 || p[k] < lo[k]) lo[k] = p[k];
      if (i == 0 || p[k] > hi[k]) hi[k] = p[k];
    }
  }
  double centre[3], longest = 0;
  for (int k = 0; k < 3; k++) {
    centre[k] = (lo[k] + hi[k]) / 2;
    longest = std::fmax(longest, hi[k] - lo[k]);
  }
  if (!(longest > 0)) fail(std::string(in) + ": degenerate size: every vertex lies in the same point");
  const double scale = fit_size / longest;
  write_fitted(out, m, t, centre, scale, up.c_str());
  std::printf("fit_mesh: wrote %s: %zu vertices, %zu triangles (%ld faces read), up %s, longest side %.6g "
              "scaled to %g\n",
              out, vertices, m.corners.size() / 3, m.faces, up.c_str(), longest, fit_size);
  return 0;
}
