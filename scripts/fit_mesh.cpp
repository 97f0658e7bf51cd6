// fit_mesh - fits a triangle mesh into the ray tracer's start-up view.
//
// Usage: fit_mesh IN.ply OUT.ply [--up x|y|z|-x|-y|-z] [--size S] [--at X Y Z] [--flip]
//        fit_mesh --help
// Reads IN (any PLY the ray tracer reads) and writes OUT, a binary
// little-endian PLY of the same vertices in the same order and of the
// triangles of IN's faces, turned, scaled and moved so that:
//   - the axis named by --up (default z) becomes +z, the ray tracer's up;
//   - the longest side of the bounding box of all vertices is --size world
//     units (default 2.5, about half of what the start-up picture spans
//     across at the point the camera looks at, 5.1 units);
//   - the centre of that box is --at (default (0, 0, 0.5), that point).
// The turns are rotations (no mirror), so the triangles keep their
// outward-facing corner order, as seen from outside the mesh:
//   z  (x, y, z) -> ( x,  y,  z)   none
//   -z (x, y, z) -> ( x, -y, -z)   half a turn about x
//   y  (x, y, z) -> ( x, -z,  y)   +90 degrees about x
//   -y (x, y, z) -> ( x,  z, -y)   -90 degrees about x
//   x  (x, y, z) -> (-z,  y,  x)   -90 degrees about y
//   -x (x, y, z) -> ( z,  y, -x)   +90 degrees about y
// --flip swaps the last two corners of every triangle, so that its normal
// (P1 - P0) x (P2 - P0) points the other way: for a mesh whose faces point
// inwards.
// Vertex values fill x, y, z in the order the header declares them, as the
// ray tracer's mesh loader fills them; they are centred, turned and scaled in
// double precision and rounded to float once, so a mesh far from the origin
// keeps its shape. Faces come from the list 'vertex_indices' of the element
// 'face', or 'vertex_index' when there is no list 'vertex_indices'. A face of
// three corners is a triangle; one of more corners (a quad, a polygon) is
// split into a fan from its first corner, (c0, c1, c2), (c0, c2, c3), ...,
// in its own winding; one of fewer corners is dropped. Every other element
// and property is dropped.
//
// Refused, with one line on standard error and status 1, and OUT left as it
// was: wrong arguments or option values, an IN that cannot be read or is no
// PLY file, no vertices or no triangles, a corner index that names no vertex,
// a coordinate that is not a finite number, a mesh whose vertices all lie in
// one point, an OUT that exists and is not a regular file (a symbolic link,
// directory, device, FIFO or socket: it is never replaced or followed), OUT
// naming the same file as IN, and an OUT that cannot be written.
// OUT is written to a temporary file beside it (OUT.XXXXXX), synced, and
// renamed over OUT, and then the folder is synced, so that OUT always holds
// a whole mesh, the old or the new one. The rename replaces the name: other
// hard links to an old OUT keep the old mesh. A new OUT gets the mode a new
// file gets, an old one keeps its permissions. SIGINT, SIGTERM or SIGHUP
// while the temporary file exists remove it before the program ends by the
// signal; a SIGKILL leaves it.
// On success one line on standard output tells what was done.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ply_writer.h"
#include "rply.h"
#include "terminal_text.h"

namespace {

// The start-up camera (viewpoint 1) sees (0, 0, 0.5) from 6.19 units away
// with a 45-degree field of view: the picture spans 2 * 6.19 * tan(22.5
// degrees) = 5.13 units across there. A box whose longest side is 2.5 fits
// in the sphere of radius 2.17 around its centre even when it is a cube,
// which the camera sees within 20.5 of its 22.5 degrees: whole, from any
// side.
const double default_size = 2.5;
const double default_at[3] = {0.0, 0.0, 0.5};

const char usage_line[] = "usage: fit_mesh IN.ply OUT.ply [--up x|y|z|-x|-y|-z] [--size S] [--at X Y Z] [--flip]";

const char help_text[] =
    "Writes OUT, a binary little-endian PLY of the vertices and triangles of IN\n"
    "(quads and polygons split into triangles), turned, scaled and moved into the\n"
    "ray tracer's start-up view.\n"
    "  --up AXIS   the axis of IN that points up, turned to +z by a rotation\n"
    "              (default z)\n"
    "  --size S    the longest side of the bounding box, in world units\n"
    "              (default 2.5)\n"
    "  --at X Y Z  the centre of the bounding box (default 0 0 0.5)\n"
    "  --flip      reverse the winding of every triangle (for a mesh whose faces\n"
    "              point inwards)\n"
    "  --help      print this and exit\n"
    "OUT must be a new name or a regular file: a symbolic link, directory, device,\n"
    "FIFO or socket named OUT is refused, never replaced or followed. OUT is\n"
    "written as a temporary file beside it, synced and renamed over it, so other\n"
    "hard links to OUT keep the old mesh. Ctrl-C, SIGTERM or SIGHUP during the\n"
    "write remove the temporary file; a SIGKILL leaves it.\n";

struct mesh {
  std::vector<double> xyz;      // 3 per vertex, in the order the header declares them, as read
  std::vector<double> corners;  // 3 per triangle, faces split into fans, as read
  long num_vertices = 0;        // declared; every one is read when the read succeeds
  long faces = 0;               // faces of any corner count
  long split = 0;               // faces of 4 or more corners
  long dropped = 0;             // faces of fewer than 3 corners
  double first = 0, last = 0;   // the current face's first and latest corner
  long bad_face = -1;           // the first face with a corner that names no vertex
  double bad_corner = 0;        // that corner
};

struct options {
  const char *in = nullptr, *out = nullptr;
  std::string up = "z";
  double size = default_size;
  double at[3] = {default_at[0], default_at[1], default_at[2]};
  bool flip = false;
};

// ---- the temporary file, removed on a signal ----

// The signals that end the program with a temporary file to remove.
const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file's path, and whether it exists: set together with the
// cleanup signals blocked, and temp_path not changed while temp_exists is 1,
// so that the handler reads a whole path through temp_name.
std::string temp_path;
const char *volatile temp_name = nullptr;
volatile sig_atomic_t temp_exists = 0;

// Async-signal-safe: unlink, signal and raise only.
void on_signal(int sig) {
  if (temp_exists) unlink(temp_name);
  // Ends the program by the signal, as if there were no handler: the
  // re-raised signal is delivered when the handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Installs on_signal for the cleanup signals that are not ignored (a
// program started in the background keeps ignoring SIGINT).
void catch_signals() {
  for (int sig : cleanup_signals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : cleanup_signals) sigaddset(&sa.sa_mask, s);
    sigaction(sig, &sa, nullptr);
  }
}

// Blocks the cleanup signals, so that a temporary file and temp_exists
// change together; returns the signal mask to restore.
sigset_t block_signals() {
  sigset_t set, old;
  sigemptyset(&set);
  for (int s : cleanup_signals) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, &old);
  return old;
}

void restore_signals(const sigset_t &old) { sigprocmask(SIG_SETMASK, &old, nullptr); }

void remove_temp() {
  const sigset_t old = block_signals();
  if (temp_exists) unlink(temp_name);
  temp_exists = 0;
  restore_signals(old);
}

// ---- error path ----

// Reports what on one line and ends with status 1, removing the temporary
// file when there is one. The line names files and echoes arguments, so it
// is written as every echo is: control bytes as \xHH.
[[noreturn]] void fail(const std::string &what) {
  remove_temp();
  std::fputs("fit_mesh: ", stderr);
  put_terminal_name(what.c_str(), stderr);
  std::fputc('\n', stderr);
  std::exit(1);
}

std::string number(double v) {
  char s[32];
  std::snprintf(s, sizeof s, "%.17g", v);
  return s;
}

// ---- reading ----

std::string ply_message;  // the PLY reader's first error line

void keep_ply_message(const char *message) {
  if (ply_message.empty()) ply_message = message;
}

int vertex_value(p_ply_argument a) {
  void *p = nullptr;
  ply_get_argument_user_data(a, &p, nullptr);
  static_cast<mesh *>(p)->xyz.push_back(ply_get_argument_value(a));
  return 1;
}

// Splits each face into a fan of triangles from its first corner as its
// corners arrive, and notes the first corner that names no vertex.
int face_value(p_ply_argument a) {
  void *p = nullptr;
  long length = 0, index = 0;
  ply_get_argument_user_data(a, &p, nullptr);
  ply_get_argument_property(a, nullptr, &length, &index);
  mesh *m = static_cast<mesh *>(p);
  if (index < 0) {
    m->faces++;
    if (length < 3) m->dropped++;
    if (length > 3) m->split++;
    return 1;
  }
  if (length < 3) return 1;
  const double c = ply_get_argument_value(a);
  if (m->bad_face < 0 && !(c >= 0 && c < (double)m->num_vertices && c == std::floor(c))) {
    m->bad_face = m->faces - 1;
    m->bad_corner = c;
  }
  if (index == 0) m->first = c;
  if (index >= 2) {
    m->corners.push_back(m->first);
    m->corners.push_back(m->last);
    m->corners.push_back(c);
  }
  m->last = c;
  return 1;
}

p_ply_element element_named(p_ply ply, const char *name) {
  for (p_ply_element e = ply_get_next_element(ply, nullptr); e != nullptr; e = ply_get_next_element(ply, e)) {
    const char *n = nullptr;
    ply_get_element_info(e, &n, nullptr);
    if (std::strcmp(n, name) == 0) return e;
  }
  return nullptr;
}

// The first property of that name when it is a list, else null.
p_ply_property list_named(p_ply_element element, const char *name) {
  for (p_ply_property p = ply_get_next_property(element, nullptr); p != nullptr;
       p = ply_get_next_property(element, p)) {
    const char *n = nullptr;
    e_ply_type type = PLY_INT8;
    ply_get_property_info(p, &n, &type, nullptr, nullptr);
    if (std::strcmp(n, name) == 0) return type == PLY_LIST ? p : nullptr;
  }
  return nullptr;
}

// Refuses a file with no faces to read, naming what it has instead, as the
// ray tracer's "No triangles" line does: its elements when there is no
// element 'face', the properties of 'face' when it has neither index list.
// Names from the file are written as the terminal can show them.
[[noreturn]] void fail_no_faces(const char *path, p_ply ply, p_ply_element face) {
  std::fprintf(stderr, "fit_mesh: %s: no triangles: ", path);
  if (face == nullptr) {
    std::fputs("the file has no element 'face'", stderr);
    const char *separator = "; its elements: '";
    for (p_ply_element e = ply_get_next_element(ply, nullptr); e != nullptr; e = ply_get_next_element(ply, e)) {
      const char *name = nullptr;
      ply_get_element_info(e, &name, nullptr);
      std::fputs(separator, stderr);
      put_terminal_name(name, stderr);
      std::fputs("'", stderr);
      separator = ", '";
    }
  } else {
    std::fputs("element 'face' has no list 'vertex_indices' or 'vertex_index'", stderr);
    const char *separator = "; its properties: '";
    for (p_ply_property p = ply_get_next_property(face, nullptr); p != nullptr; p = ply_get_next_property(face, p)) {
      const char *name = nullptr;
      e_ply_type type = PLY_INT8;
      ply_get_property_info(p, &name, &type, nullptr, nullptr);
      std::fputs(separator, stderr);
      put_terminal_name(name, stderr);
      std::fputs(type == PLY_LIST ? "' (list)" : "' (scalar)", stderr);
      separator = ", '";
    }
    if (ply_get_next_property(face, nullptr) == nullptr) std::fputs("; it has no properties", stderr);
  }
  std::fputs("\n", stderr);
  ply_close(ply);
  std::exit(1);
}

mesh read_mesh(const char *path) {
  mesh m;
  p_ply ply = ply_open(path, keep_ply_message);
  if (ply == nullptr || !ply_read_header(ply)) {
    if (ply != nullptr) ply_close(ply);
    fail(ply_message);  // names the file
  }
  for (const char *name : {"x", "y", "z"}) {
    m.num_vertices = ply_set_read_cb(ply, "vertex", name, vertex_value, &m, 0);
    if (m.num_vertices == 0) {
      ply_close(ply);
      fail(std::string(path) + ": no vertices (element 'vertex' with properties 'x', 'y' and 'z')");
    }
  }
  p_ply_element face = element_named(ply, "face");
  const char *list = nullptr;
  for (const char *name : {"vertex_indices", "vertex_index"})
    if (list == nullptr && face != nullptr && list_named(face, name) != nullptr) list = name;
  if (list == nullptr) fail_no_faces(path, ply, face);
  const long faces = ply_set_read_cb(ply, "face", list, face_value, &m, 0);
  if (faces == 0) {
    ply_close(ply);
    fail(std::string(path) + ": no triangles: element 'face' has no instances");
  }
  // The reader bounds both counts by the bytes the file holds.
  m.xyz.reserve((size_t)m.num_vertices * 3);
  m.corners.reserve((size_t)faces * 3);
  if (!ply_read(ply)) {
    ply_close(ply);
    fail(ply_message);  // names the file
  }
  ply_close(ply);
  if (m.bad_face >= 0)
    fail(std::string(path) + ": face " + std::to_string(m.bad_face) + " names vertex " + number(m.bad_corner) +
         ", which does not exist (" + std::to_string(m.num_vertices) + " vertices)");
  if (m.corners.empty())
    fail(std::string(path) + ": no triangles: none of its " + std::to_string(m.faces) +
         " faces has 3 or more corners");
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

// The fit of a mesh: output axis k is (sign * input axis from - centre) *
// scale + at, in double precision.
struct fit {
  turn t;
  double centre[3];  // of the turned bounding box
  double scale;
  double at[3];
};

// ---- option values ----

// A whole argument read as a finite number, or false.
bool parse_number(const char *s, double *v) {
  if (*s == '\0' || std::isspace((unsigned char)*s)) return false;
  char *end = nullptr;
  *v = std::strtod(s, &end);
  return *end == '\0' && std::isfinite(*v);
}

options parse_options(int argc, char **argv) {
  options o;
  std::vector<const char *> files;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::printf("%s\n%s", usage_line, help_text);
      std::exit(0);
    } else if (a == "--up") {
      if (i + 1 >= argc) fail(std::string("--up needs an axis; ") + usage_line);
      o.up = argv[++i];
      turn t;
      if (!parse_up(o.up, &t)) fail("--up takes x, y, z, -x, -y or -z, not '" + o.up + "'");
    } else if (a == "--size") {
      if (i + 1 >= argc) fail(std::string("--size needs a number; ") + usage_line);
      const char *s = argv[++i];
      if (!parse_number(s, &o.size) || !(o.size > 0))
        fail(std::string("--size takes a positive finite number, not '") + s + "'");
    } else if (a == "--at") {
      if (i + 3 >= argc) fail(std::string("--at needs three numbers X Y Z; ") + usage_line);
      for (int k = 0; k < 3; k++) {
        const char *s = argv[++i];
        if (!parse_number(s, &o.at[k])) fail(std::string("--at takes three finite numbers, not '") + s + "'");
      }
    } else if (a == "--flip") {
      o.flip = true;
    } else if (a.empty() || a[0] == '-') {
      fail("unknown option '" + a + "'; " + usage_line);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) fail(usage_line);
  // The fitted box must stay within the float range of the output.
  for (int k = 0; k < 3; k++)
    if (std::fabs(o.at[k]) + o.size / 2 > FLT_MAX)
      fail("--size and --at put the mesh past the largest float, " + number(FLT_MAX));
  o.in = files[0];
  o.out = files[1];
  return o;
}

// ---- writing ----

bool same_file(const char *a, const char *b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// What a file of this type is called, for the refusal of an OUT that is not
// a regular file.
const char *file_kind(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Refuses an OUT that exists and is not a regular file (not following a
// symbolic link). *old_mode is the read, write and execute permissions of
// an old OUT, or -1 when OUT does not exist.
void check_out(const char *out, int *old_mode) {
  struct stat st;
  *old_mode = -1;
  if (lstat(out, &st) != 0) {
    if (errno == ENOENT) return;
    fail(std::string("cannot write ") + out + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode))
    fail(std::string("not replacing ") + out + ": it is " + file_kind(st.st_mode) +
         "; OUT must be a regular file or a new name");
  *old_mode = (int)(st.st_mode & 0777);  // no set-user-ID or set-group-ID bit on a file of another owner
}

// The folder that holds out, as a path.
std::string folder_of(const char *out) {
  const char *slash = std::strrchr(out, '/');
  if (slash == nullptr) return ".";
  if (slash == out) return "/";
  return std::string(out, slash);
}

// Writes the fitted mesh to a temporary file beside out, syncs it, renames it
// to out and syncs the folder.
void write_fitted(const char *out, const mesh &m, const fit &f, bool flip, const char *up, int old_mode) {
  temp_path = std::string(out) + ".XXXXXX";
  const sigset_t old = block_signals();
  const int fd = mkstemp(&temp_path[0]);
  const int create_errno = errno;
  temp_name = temp_path.c_str();
  if (fd >= 0) temp_exists = 1;
  restore_signals(old);
  if (fd < 0) fail(std::string("cannot create ") + out + ": " + std::strerror(create_errno));
  // mkstemp makes the file private: OUT keeps the permissions of an old OUT
  // or gets the mode a new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t mode = old_mode >= 0 ? (mode_t)old_mode : 0666 & ~mask;
  FILE *file = fdopen(fd, "wb");
  if (file == nullptr || fchmod(fd, mode) != 0) {
    const int e = errno;
    if (file != nullptr)
      std::fclose(file);
    else
      close(fd);
    fail(std::string("cannot create ") + out + ": " + std::strerror(e));
  }
  char comment[256];
  std::snprintf(comment, sizeof comment, "fit_mesh: up %s, scaled by %.9g, centred on (%.9g, %.9g, %.9g)%s", up,
                f.scale, f.at[0], f.at[1], f.at[2], flip ? ", winding flipped" : "");
  const size_t vertices = m.xyz.size() / 3, triangles = m.corners.size() / 3;
  errno = 0;  // the first failed write sets it
  ply_writer w = ply_writer_begin(file, PLY_WRITER_BINARY_LE, (long)vertices, (long)triangles, comment);
  for (size_t i = 0; i < vertices; i++) {
    float q[3];
    for (int k = 0; k < 3; k++) {
      const double p = f.t.sign[k] * m.xyz[3 * i + f.t.from[k]];
      q[k] = (float)((p - f.centre[k]) * f.scale + f.at[k]);  // rounded once
    }
    ply_writer_vertex(&w, q[0], q[1], q[2]);
  }
  const int second = flip ? 2 : 1;
  for (size_t k = 0; k < triangles; k++) {
    long c[3];
    c[0] = (long)m.corners[3 * k];
    c[second] = (long)m.corners[3 * k + 1];
    c[3 - second] = (long)m.corners[3 * k + 2];
    ply_writer_face(&w, c, 3);
  }
  bool written = w.ok && std::fflush(file) == 0 && fsync(fd) == 0;
  int e = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    e = errno;
  }
  if (!written) fail(std::string("cannot write ") + out + ": " + std::strerror(e != 0 ? e : EIO));
  // The folder is opened before the rename, so that a folder that cannot be
  // synced leaves the old OUT.
  const std::string folder = folder_of(out);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0) fail(std::string("cannot sync the folder of ") + out + ": " + std::strerror(errno));
  block_signals();
  const bool renamed = std::rename(temp_path.c_str(), out) == 0;
  const int rename_errno = errno;
  if (renamed) temp_exists = 0;
  restore_signals(old);
  if (!renamed) {
    close(dir);
    fail(std::string("cannot write ") + out + ": " + std::strerror(rename_errno));
  }
  if (fsync(dir) != 0) {
    const int de = errno;
    close(dir);
    fail(std::string("wrote ") + out + ", but cannot sync its folder, so a crash may bring back the old " + out +
         ": " + std::strerror(de));
  }
  close(dir);
}

}  // namespace

int main(int argc, char **argv) {
  const options o = parse_options(argc, argv);
  turn t;
  parse_up(o.up, &t);
  catch_signals();
  int old_mode = -1;
  check_out(o.out, &old_mode);
  if (same_file(o.in, o.out)) fail(std::string("OUT names the same file as IN: ") + o.out);

  const mesh m = read_mesh(o.in);
  const size_t vertices = m.xyz.size() / 3;
  double lo[3], hi[3];  // of IN, in its own axes
  for (size_t i = 0; i < vertices; i++)
    for (int k = 0; k < 3; k++) {
      const double v = m.xyz[3 * i + k];
      if (!std::isfinite(v))
        fail(std::string(o.in) + ": vertex " + std::to_string(i) + " has a coordinate that is not a finite number");
      if (i == 0 || v < lo[k]) lo[k] = v;
      if (i == 0 || v > hi[k]) hi[k] = v;
    }
  // Halves, so that neither the centre nor the extent can overflow.
  fit f;
  f.t = t;
  double half[3], longest_half = 0;
  for (int k = 0; k < 3; k++) {
    half[k] = hi[k] / 2 - lo[k] / 2;
    longest_half = std::fmax(longest_half, half[k]);
    const int from = t.from[k];
    f.centre[k] = t.sign[k] * (lo[from] / 2 + hi[from] / 2);
    f.at[k] = o.at[k];
  }
  if (!(longest_half > 0)) fail(std::string(o.in) + ": degenerate size: every vertex lies in the same point");
  f.scale = (o.size / 2) / longest_half;
  write_fitted(o.out, m, f, o.flip, o.up.c_str(), old_mode);
  std::printf("fit_mesh: wrote %s: %zu vertices, %zu triangles (%ld faces read, %ld split into triangles, %ld with "
              "fewer than 3 corners dropped), input extent x %.6g y %.6g z %.6g, up %s, longest side %.6g scaled to "
              "%g, centred on (%g, %g, %g)%s\n",
              o.out, vertices, m.corners.size() / 3, m.faces, m.split, m.dropped, 2 * half[0], 2 * half[1],
              2 * half[2], o.up.c_str(), 2 * longest_half, o.size, o.at[0], o.at[1], o.at[2],
              o.flip ? ", winding flipped" : "");
  return 0;
}
