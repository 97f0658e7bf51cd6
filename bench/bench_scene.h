// bench_scene.h - scenes for the benchmarks: a UV-sphere mesh of about a
// given number of triangles, set directly into the scene arrays, and a
// recorder of per-benchmark times for the ratio lines.
#ifndef BENCH_SCENE_H
#define BENCH_SCENE_H

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "intersection.h"
#include "loader_normal.h"
#include "scene.h"

// Triangle orders of the benchmark meshes: the UV sphere as written row by
// row (neighbouring triangles face alike), the same triangles shuffled (a
// file written in no such order), and a scan-like mesh (the sphere's
// vertices moved by noise along and across the surface, so neighbouring
// normals scatter as on a laser scan, the triangles shuffled and each
// triangle's corners rotated to a random first corner).
enum bench_mesh_kind { bench_rows = 0, bench_shuffled = 1, bench_scan = 2, bench_num_kinds = 3 };

static inline const char *bench_kind_name(int kind) {
  static const char *const names[bench_num_kinds] = {"rows", "shuffled", "scan"};
  return names[kind];
}

// A generator that gives the same sequence with every standard library
// (std::shuffle and the distributions do not): 64-bit xorshift*.
struct bench_rng {
  unsigned long long s;
  unsigned long long next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ull;
  }
  double uniform() { return (double)(next() >> 11) / 9007199254740992.0; }  // [0, 1)
  int below(int n) { return (int)(uniform() * n); }
};

// bench_set_mesh - the scene becomes one unit UV sphere at the origin of
// stacks x slices quads (2 * stacks * slices triangles), wound
// counter-clockwise seen from outside with the loader's normals, in the
// order of kind; no spheres. In row order the triangles at the poles have
// zero area (a NaN normal); the scan-like mesh's noise gives them area.
// Ends with intersection_prepare().
static inline void bench_set_mesh(int stacks, int slices, int kind = bench_rows) {
  const int nv = (stacks + 1) * (slices + 1);
  const int nt = 2 * stacks * slices;
  scene_vertices = (vec3 *)realloc(scene_vertices, sizeof(vec3) * nv);
  scene_triangles = (triangle *)realloc(scene_triangles, sizeof(triangle) * nt);
  if (!scene_vertices || !scene_triangles) {
    fprintf(stderr, "bench: out of memory\n");
    exit(1);
  }
  bench_rng rng{0x9e3779b97f4a7c15ull ^ (unsigned long long)nt};
  // Noise of the scan-like mesh: a quarter of the grid spacing across the
  // surface and along the radius.
  const double spacing = M_PI / stacks, noise = kind == bench_scan ? 0.25 * spacing : 0.0;
  for (int i = 0; i <= stacks; i++)
    for (int j = 0; j <= slices; j++) {
      double lat = M_PI * i / stacks, lon = 2 * M_PI * j / slices, r = 1;
      if (noise > 0) {
        lat += noise * (2 * rng.uniform() - 1);
        lon += noise * (2 * rng.uniform() - 1) / (sin(lat) > 0.05 ? sin(lat) : 0.05);
        r += noise * (2 * rng.uniform() - 1);
      }
      scene_vertices[i * (slices + 1) + j] =
          v3_create((float)(r * sin(lat) * cos(lon)), (float)(r * sin(lat) * sin(lon)), (float)(r * cos(lat)));
    }
  int k = 0;
  for (int i = 0; i < stacks; i++)
    for (int j = 0; j < slices; j++) {
      const int a = i * (slices + 1) + j, b = a + slices + 1;
      const int quad[2][3] = {{a, b, b + 1}, {a, b + 1, a + 1}};
      for (const int *q : quad) {
        triangle t;
        const int first = kind == bench_scan ? rng.below(3) : 0;  // same winding, another first corner
        for (int c = 0; c < 3; c++) t.v[c] = q[(first + c) % 3];
        t.n = loader_normal(scene_vertices[t.v[0]], scene_vertices[t.v[1]], scene_vertices[t.v[2]]);
        t.material = 0;
        scene_triangles[k++] = t;
      }
    }
  if (kind != bench_rows)
    for (int m = nt - 1; m > 0; m--) {  // Fisher-Yates
      const int o = rng.below(m + 1);
      const triangle t = scene_triangles[m];
      scene_triangles[m] = scene_triangles[o];
      scene_triangles[o] = t;
    }
  scene_num_vertices = nv;
  scene_num_triangles = nt;
  scene_num_spheres = 0;
  scene_changed();
  intersection_prepare();
}

// Console output plus the mean time per iteration of every run, by name.
class bench_recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;  // per iteration, real time
  std::map<std::string, double> ns_test;  // time per iteration / the "tests" counter, where a run has it
  std::map<std::string, double> ns_test_cpu;  // the same from the CPU time of the process
  std::map<std::string, std::map<std::string, double>> counters;  // every user counter of a run

  // The ns/test of the first run whose name starts with prefix; 0 when none ran.
  double ns_per_test(const std::string &prefix) const {
    for (const auto &e : ns_test)
      if (e.first.compare(0, prefix.size(), prefix) == 0) return e.second;
    return 0;
  }
  double ns_per_test_cpu(const std::string &prefix) const {
    for (const auto &e : ns_test_cpu)
      if (e.first.compare(0, prefix.size(), prefix) == 0) return e.second;
    return 0;
  }
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.iterations <= 0) continue;
      // The name as registered, without the "/iterations:N" or "/real_time" suffixes.
      std::string name = r.benchmark_name();
      name = name.substr(0, name.find("/iterations:"));
      name = name.substr(0, name.find("/real_time"));
      seconds[name] = r.real_accumulated_time / (double)r.iterations;
      for (const auto &c : r.counters) counters[name][c.first] = c.second.value;
      auto c = r.counters.find("tests");
      if (c != r.counters.end() && c->second.value > 0 && !r.error_occurred)
      {
        ns_test[name] = seconds[name] * 1e9 / c->second.value;
        ns_test_cpu[name] = r.cpu_accumulated_time / (double)r.iterations * 1e9 / c->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

#endif
