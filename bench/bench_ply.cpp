// PLY loading speed: the rply reader against straightforward stdio loaders,
// and the mesh loader's whole load against a literal rply-based loader.
//
// A grid mesh of 1001 x 501 vertices (1,000,000 triangles) is written once as
// ASCII, binary little-endian and binary big-endian PLY into a private temp
// directory (under $TMPDIR). Each format is loaded through rply with callbacks that store
// x, y, z and the three indices of each face the way the mesh loader does, and
// through a plain fscanf (ASCII) / fread (binary) loader as the baseline.
// Counters: MB/s of file read and ns per value (x, y, z, list length and
// index).
//
// Whole load: read_ply_model (reading plus face normals) against the literal
// loader of this file, the rply load above followed by one pass of
// out-of-line v3_subtract, v3_crossprod and v3_normalize calls per triangle.
// After the run the speed-up over the baseline of the same run is printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "plymodel.h"
#include "ply_writer.h"
#include "rply.h"
#include "temp_dir.h"
#include "v3math.h"

static const int grid_w = 1001, grid_h = 501;
static const long mesh_vertices = (long)grid_w * grid_h;
static const long mesh_faces = 2L * (grid_w - 1) * (grid_h - 1);
static const double mesh_values = mesh_vertices * 3.0 + mesh_faces * 4.0;

enum { ASCII, LITTLE, BIG };
static const char *const format_names[] = {"ascii", "binary_little_endian", "binary_big_endian"};

static std::string bench_dir;
static std::string mesh_path[3];
static double mesh_bytes[3];

static void remove_bench_dir() { remove_temp_dir(bench_dir); }

// Writes the three mesh files once; returns false if any write failed.
static bool make_meshes() {
  if (!bench_dir.empty()) return true;
  bench_dir = make_temp_dir("bench_ply");
  if (bench_dir.empty()) return false;
  atexit(remove_bench_dir);
  static const ply_writer_format writer_format[] = {PLY_WRITER_ASCII, PLY_WRITER_BINARY_LE, PLY_WRITER_BINARY_BE};
  char comment[64];
  snprintf(comment, sizeof comment, "grid of %d x %d vertices", grid_w, grid_h);
  for (int fmt = ASCII; fmt <= BIG; fmt++) {
    mesh_path[fmt] = bench_dir + "/grid_" + format_names[fmt] + ".ply";
    FILE *f = fopen(mesh_path[fmt].c_str(), "wb");
    if (!f) return false;
    ply_writer w = ply_writer_begin(f, writer_format[fmt], mesh_vertices, mesh_faces, comment, "%.6f");
    for (int j = 0; j < grid_h; j++)
      for (int i = 0; i < grid_w; i++)
        ply_writer_vertex(&w, i / (float)(grid_w - 1), j / (float)(grid_h - 1),
                          0.25f * (float)((i * 7 + j * 3) % 11) / 11.0f);
    for (int j = 0; j + 1 < grid_h; j++)
      for (int i = 0; i + 1 < grid_w; i++) {
        long a = j * grid_w + i, b = a + 1, c = a + grid_w, d = c + 1;
        const long tri[2][3] = {{a, b, d}, {a, d, c}};
        for (const long *t : tri) ply_writer_face(&w, t, 3);
      }
    long size = ftell(f);
    bool failed = ferror(f) != 0;
    if (fclose(f) != 0) failed = true;
    if (!w.ok || failed || size <= 0) return false;
    mesh_bytes[fmt] = (double)size;
  }
  return true;
}

// The loaded mesh, as the mesh loader keeps it: arrays sized from the header's
// counts, filled by the callbacks in file order.
struct loaded_mesh {
  std::vector<float> xyz;
  std::vector<int> tri;
  long vertices = 0, triangles = 0;
};

static loaded_mesh mesh;
static float *vertex_out, *vertex_end;  // next coordinate to fill, end of the array
static int *corner_out, *corner_end;    // next triangle corner to fill, end of the array

static int vertex_cb(p_ply_argument arg) {
  if (vertex_out < vertex_end) *vertex_out++ = (float)ply_get_argument_value(arg);
  return 1;
}

static int face_cb(p_ply_argument arg) {
  long length, index;
  ply_get_argument_property(arg, nullptr, &length, &index);
  if (length == 3 && index >= 0 && corner_out < corner_end) *corner_out++ = (int)ply_get_argument_value(arg);
  return 1;
}

// Counts the values only: what the reader itself costs per value.
static long values_seen;
static int count_cb(p_ply_argument) {
  values_seen++;
  return 1;
}

static void silent(const char *) {}

static bool count_rply(const std::string &path) {
  p_ply ply = ply_open(path.c_str(), silent);
  if (!ply) return false;
  bool ok = ply_read_header(ply);
  if (ok) {
    for (const char *c : {"x", "y", "z"}) ply_set_read_cb(ply, "vertex", c, count_cb, nullptr, 0);
    ply_set_read_cb(ply, "face", "vertex_indices", count_cb, nullptr, 0);
    values_seen = 0;
    ok = ply_read(ply) && values_seen == (long)mesh_values;
  }
  return ply_close(ply) && ok;
}

static bool load_rply(const std::string &path) {
  p_ply ply = ply_open(path.c_str(), silent);
  if (!ply) return false;
  bool ok = ply_read_header(ply);
  if (ok) {
    long nv = ply_set_read_cb(ply, "vertex", "x", vertex_cb, nullptr, 0);
    ply_set_read_cb(ply, "vertex", "y", vertex_cb, nullptr, 0);
    ply_set_read_cb(ply, "vertex", "z", vertex_cb, nullptr, 0);
    long nf = ply_set_read_cb(ply, "face", "vertex_indices", face_cb, nullptr, 0);
    mesh.xyz.resize(nv * 3);
    mesh.tri.resize(nf * 3);
    vertex_out = mesh.xyz.data();
    vertex_end = vertex_out + mesh.xyz.size();
    corner_out = mesh.tri.data();
    corner_end = corner_out + mesh.tri.size();
    ok = ply_read(ply);
    mesh.vertices = (vertex_out - mesh.xyz.data()) / 3;
    mesh.triangles = (corner_out - mesh.tri.data()) / 3;
  }
  return ply_close(ply) && ok;
}

// Baseline: header by fgets, element counts by sscanf, then one stdio call per value
// (ASCII) or per vertex / list (binary).
static bool load_stdio(const std::string &path, int fmt) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char line[256];
  long nv = 0, nf = 0;
  while (fgets(line, sizeof line, f) && strncmp(line, "end_header", 10) != 0) {
    sscanf(line, "element vertex %ld", &nv);
    sscanf(line, "element face %ld", &nf);
  }
  mesh.xyz.resize(nv * 3);
  mesh.tri.resize(nf * 3);
  mesh.vertices = mesh.triangles = 0;
  bool ok = true, big = fmt == BIG;
  auto swap4 = [big](void *p) {
    if (!big) return;
    uint32_t u;
    memcpy(&u, p, 4);
    u = __builtin_bswap32(u);
    memcpy(p, &u, 4);
  };
  for (long i = 0; i < nv && ok; i++) {
    float *v = &mesh.xyz[i * 3];
    if (fmt == ASCII) {
      ok = fscanf(f, "%f %f %f", &v[0], &v[1], &v[2]) == 3;
    } else {
      ok = fread(v, 4, 3, f) == 3;
      for (int k = 0; k < 3; k++) swap4(&v[k]);
    }
    mesh.vertices++;
  }
  for (long i = 0; i < nf && ok; i++) {
    int n = 0, idx[3];
    if (fmt == ASCII) {
      ok = fscanf(f, "%d", &n) == 1 && n == 3 && fscanf(f, "%d %d %d", &idx[0], &idx[1], &idx[2]) == 3;
    } else {
      unsigned char c;
      ok = fread(&c, 1, 1, f) == 1 && (n = c) == 3 && fread(idx, 4, 3, f) == 3;
      for (int k = 0; k < 3; k++) swap4(&idx[k]);
    }
    memcpy(&mesh.tri[mesh.triangles++ * 3], idx, sizeof idx);
  }
  return fclose(f) == 0 && ok;
}

static void bench_load(benchmark::State &state, int fmt, bool through_rply) {
  if (!make_meshes()) {
    state.SkipWithError("could not write the mesh files");
    return;
  }
  for (auto _ : state) {
    bool ok = through_rply ? load_rply(mesh_path[fmt]) : load_stdio(mesh_path[fmt], fmt);
    if (!ok || mesh.vertices != mesh_vertices || mesh.triangles != mesh_faces) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(mesh.xyz.data());
    benchmark::DoNotOptimize(mesh.tri.data());
  }
  state.counters["MB/s"] = benchmark::Counter(mesh_bytes[fmt] / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ns/value"] = benchmark::Counter(mesh_values * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(bench_load, ascii_rply, ASCII, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_load, ascii_fscanf, ASCII, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_load, binary_le_rply, LITTLE, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_load, binary_le_fread, LITTLE, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_load, binary_be_rply, BIG, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_load, binary_be_fread, BIG, false)->Unit(benchmark::kMillisecond);

// The literal loader: arrays from malloc for the header's counts (the previous
// load's freed first, as the mesh loader does), filled by the callbacks above,
// then the face normals through the out-of-line vector operations, one call
// per step (a zero-area triangle gets (0, 0, 0), as in the mesh loader).
struct literal_mesh_t {
  vec3 *vertices = nullptr;
  int *corners = nullptr;
  vec3 *normals = nullptr;
  long num_vertices = 0, num_triangles = 0;
};
static literal_mesh_t literal;

static void normals_literal(const vec3 *v, const int *corners, long triangles, vec3 *out) {
  for (long i = 0; i < triangles; i++) {
    const int *t = &corners[i * 3];
    vec3 c = v3_crossprod(v3_subtract(v[t[1]], v[t[0]]), v3_subtract(v[t[2]], v[t[0]]));
    out[i] = (c.x == 0.0f && c.y == 0.0f && c.z == 0.0f) ? v3_create(0, 0, 0) : v3_normalize(c);
  }
}

static bool load_literal(const std::string &path) {
  free(literal.vertices);
  free(literal.corners);
  free(literal.normals);
  literal = literal_mesh_t();
  p_ply ply = ply_open(path.c_str(), silent);
  if (!ply) return false;
  bool ok = ply_read_header(ply);
  if (ok) {
    long nv = ply_set_read_cb(ply, "vertex", "x", vertex_cb, nullptr, 0);
    ply_set_read_cb(ply, "vertex", "y", vertex_cb, nullptr, 0);
    ply_set_read_cb(ply, "vertex", "z", vertex_cb, nullptr, 0);
    long nf = ply_set_read_cb(ply, "face", "vertex_indices", face_cb, nullptr, 0);
    literal.vertices = (vec3 *)malloc(nv * sizeof(vec3));
    literal.corners = (int *)malloc(nf * 3 * sizeof(int));
    literal.normals = (vec3 *)malloc(nf * sizeof(vec3));
    ok = literal.vertices && literal.corners && literal.normals;
    if (ok) {
      vertex_out = &literal.vertices[0].x;
      vertex_end = vertex_out + nv * 3;
      corner_out = literal.corners;
      corner_end = corner_out + nf * 3;
      ok = ply_read(ply);
      literal.num_vertices = (vertex_out - &literal.vertices[0].x) / 3;
      literal.num_triangles = (corner_out - literal.corners) / 3;
    }
  }
  ok = ply_close(ply) && ok;
  if (ok) normals_literal(literal.vertices, literal.corners, literal.num_triangles, literal.normals);
  return ok;
}

// Standard error sent to /dev/null while the loader prints its progress lines.
struct quiet_stderr {
  int saved;
  quiet_stderr() {
    fflush(stderr);
    saved = dup(2);
    FILE *null = fopen("/dev/null", "w");
    if (null) {
      dup2(fileno(null), 2);
      fclose(null);
    }
  }
  ~quiet_stderr() {
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
  }
};

// Whole load, reading plus normals: the mesh loader itself, or the literal loader.
static void bench_whole_load(benchmark::State &state, int fmt, bool loader) {
  if (!make_meshes()) {
    state.SkipWithError("could not write the mesh files");
    return;
  }
  quiet_stderr quiet;
  for (auto _ : state) {
    bool ok;
    if (loader) {
      read_ply_model(mesh_path[fmt].c_str());
      ok = ply_num_vertices == mesh_vertices && ply_num_triangles == mesh_faces;
      benchmark::DoNotOptimize(ply_triangles);
      free(ply_vertices);  // the load's arrays are the caller's
      free(ply_triangles);
    } else {
      ok = load_literal(mesh_path[fmt]) && literal.num_vertices == mesh_vertices &&
           literal.num_triangles == mesh_faces;
      benchmark::DoNotOptimize(literal.normals);
    }
    if (!ok) {
      state.SkipWithError("load failed");
      return;
    }
  }
  state.counters["MB/s"] = benchmark::Counter(mesh_bytes[fmt] / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(bench_whole_load, ascii_loader, ASCII, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_whole_load, ascii_literal, ASCII, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_whole_load, binary_le_loader, LITTLE, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_whole_load, binary_le_literal, LITTLE, false)->Unit(benchmark::kMillisecond);

// The literal normal pass alone, over the binary mesh loaded once.
static void bench_normals_literal(benchmark::State &state) {
  if (!make_meshes() || !load_literal(mesh_path[LITTLE])) {
    state.SkipWithError("could not load the mesh");
    return;
  }
  for (auto _ : state) {
    normals_literal(literal.vertices, literal.corners, literal.num_triangles, literal.normals);
    benchmark::DoNotOptimize(literal.normals);
  }
}
BENCHMARK(bench_normals_literal)->Unit(benchmark::kMillisecond);

// The reader alone: binary little-endian with callbacks that only count.
static void bench_reader_only(benchmark::State &state) {
  if (!make_meshes()) {
    state.SkipWithError("could not write the mesh files");
    return;
  }
  for (auto _ : state)
    if (!count_rply(mesh_path[LITTLE])) {
      state.SkipWithError("load failed");
      return;
    }
  state.counters["MB/s"] = benchmark::Counter(mesh_bytes[LITTLE] / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ns/value"] = benchmark::Counter(mesh_values * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
}
BENCHMARK(bench_reader_only)->Unit(benchmark::kMillisecond);

// Headers of 140,000 names (the reader's unit test bounds the same parse
// generously; this is its real time): one element of 140,000 properties, or
// 140,000 elements, each with the first name repeated last, parsed and the
// repeated name bound.
static void bench_huge_header(benchmark::State &state, bool elements) {
  static std::string path[2];
  const long n = 140000;
  std::string &file = path[elements];
  if (file.empty()) {
    if (!make_meshes()) {
      state.SkipWithError("could not make the temporary directory");
      return;
    }
    std::string text = "ply\nformat binary_little_endian 1.0\n";
    if (!elements) text += "element vertex 0\n";
    for (long k = 0; k < n; k++)
      text += elements ? "element e" + std::to_string(k) + " 0\n" : "property float p" + std::to_string(k) + "\n";
    text += elements ? "element e0 0\nproperty float p\n" : "property float p0\n";
    text += "end_header\n";
    file = bench_dir + (elements ? "/elements.ply" : "/properties.ply");
    FILE *f = fopen(file.c_str(), "wb");
    bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && fclose(f) != 0) ok = false;
    if (!ok) {
      state.SkipWithError("could not write the header file");
      return;
    }
  }
  for (auto _ : state) {
    p_ply ply = ply_open(file.c_str(), silent);
    if (!ply || !ply_read_header(ply)) {
      state.SkipWithError("header refused");
      if (ply) ply_close(ply);
      return;
    }
    benchmark::DoNotOptimize(ply_set_read_cb(ply, elements ? "e0" : "vertex", elements ? "p" : "p0", count_cb, nullptr, 0));
    ply_close(ply);
  }
}
BENCHMARK_CAPTURE(bench_huge_header, properties, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_huge_header, elements, true)->Unit(benchmark::kMillisecond);

// Console reporter that also keeps the fastest time per iteration of each
// benchmark (the minimum over repetitions, when --benchmark_repetitions is given;
// the median when only aggregates are reported).
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  std::map<std::string, double> cpu_seconds;  // the same for the process's CPU time
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.error_occurred || r.iterations == 0 || (r.run_type != Run::RT_Iteration && !median)) continue;
      std::string name = r.run_name.function_name;
      double t = r.GetAdjustedRealTime() * 1e-3;  // ms (the benchmarks' unit) to s
      if (!seconds.count(name) || t < seconds[name]) seconds[name] = t;
      double c = r.GetAdjustedCPUTime() * 1e-3;
      if (!cpu_seconds.count(name) || c < cpu_seconds[name]) cpu_seconds[name] = c;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const struct {
    int fmt;
    const char *fast, *base;
  } pairs[] = {{ASCII, "ascii_rply", "ascii_fscanf"},
               {LITTLE, "binary_le_rply", "binary_le_fread"},
               {BIG, "binary_be_rply", "binary_be_fread"}};
  for (const auto &p : pairs) {
    auto fast = reporter.seconds.find(std::string("bench_load/") + p.fast);
    auto base = reporter.seconds.find(std::string("bench_load/") + p.base);
    if (fast == reporter.seconds.end() || base == reporter.seconds.end()) continue;
    double t = fast->second, tb = base->second;
    printf("%-15s %7.1f ms %7.0f MB/s %6.2f ns/value | %-15s %7.1f ms %7.0f MB/s | %.2fx\n", p.fast, t * 1e3,
           mesh_bytes[p.fmt] / t / 1e6, t / mesh_values * 1e9, p.base, tb * 1e3, mesh_bytes[p.fmt] / tb / 1e6, tb / t);
  }
  const struct {
    int fmt;
    const char *fast, *base;
  } whole[] = {{ASCII, "ascii_loader", "ascii_literal"}, {LITTLE, "binary_le_loader", "binary_le_literal"}};
  // Whole loads: real time, and CPU time (user plus system), which a shared
  // machine disturbs less (time spent waiting for the core is left out).
  for (const auto &p : whole) {
    const std::string fast = std::string("bench_whole_load/") + p.fast;
    const std::string base = std::string("bench_whole_load/") + p.base;
    if (!reporter.seconds.count(fast) || !reporter.seconds.count(base)) continue;
    double t = reporter.seconds[fast], tb = reporter.seconds[base];
    double c = reporter.cpu_seconds[fast], cb = reporter.cpu_seconds[base];
    printf("%-17s %7.1f ms (cpu %7.1f ms) | %-18s %7.1f ms (cpu %7.1f ms) | %.2fx the time (cpu %.2fx)\n",
           p.fast, t * 1e3, c * 1e3, p.base, tb * 1e3, cb * 1e3, t / tb, c / cb);
  }
  benchmark::Shutdown();
  return 0;
}
