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
#include "scene.h"

// bench_set_mesh - the scene becomes one unit UV sphere at the origin of
// stacks x slices quads (2 * stacks * slices triangles, those at the poles of
// zero area), wound counter-clockwise seen from outside with the loader's
// normals; no spheres. Ends with intersection_prepare().
static inline void bench_set_mesh(int stacks, int slices) {
  const int nv = (stacks + 1) * (slices + 1);
  scene_vertices = (vec3 *)realloc(scene_vertices, sizeof(vec3) * nv);
  scene_triangles = (triangle *)realloc(scene_triangles, sizeof(triangle) * 2 * stacks * slices);
  if (!scene_vertices || !scene_triangles) {
    fprintf(stderr, "bench: out of memory\n");
    exit(1);
  }
  for (int i = 0; i <= stacks; i++)
    for (int j = 0; j <= slices; j++) {
      const double lat = M_PI * i / stacks, lon = 2 * M_PI * j / slices;
      scene_vertices[i * (slices + 1) + j] =
          v3_create((float)(sin(lat) * cos(lon)), (float)(sin(lat) * sin(lon)), (float)cos(lat));
    }
  int nt = 0;
  for (int i = 0; i < stacks; i++)
    for (int j = 0; j < slices; j++) {
      const int a = i * (slices + 1) + j, b = a + slices + 1;
      const int quad[2][3] = {{a, b, b + 1}, {a, b + 1, a + 1}};
      for (const int *q : quad) {
        triangle t;
        for (int c = 0; c < 3; c++) t.v[c] = q[c];
        t.n = v3_normalize(v3_crossprod(v3_subtract(scene_vertices[q[1]], scene_vertices[q[0]]),
                                        v3_subtract(scene_vertices[q[2]], scene_vertices[q[0]])));
        t.material = 0;
        scene_triangles[nt++] = t;
      }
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

  // The ns/test of the first run whose name starts with prefix; 0 when none ran.
  double ns_per_test(const std::string &prefix) const {
    for (const auto &e : ns_test)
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
      auto c = r.counters.find("tests");
      if (c != r.counters.end() && c->second.value > 0 && !r.error_occurred)
        ns_test[name] = seconds[name] * 1e9 / c->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

#endif
