// bench_intersect.cpp - nanoseconds per ray-triangle test of the nearest-hit
// query: the literal scalar tests against the SSE2 and AVX2 kernels, for
// meshes of about 1k, 10k and 100k triangles. Camera-like rays: one shared
// origin, a 64 x 64 fan of directions over the mesh (some miss it).
#include <vector>

#include "bench_scene.h"
#include "intersection_internal.h"

static std::vector<vec3> camera_fan(vec3 eye) {
  const vec3 forward = v3_normalize(v3_negate(eye));
  const vec3 right = v3_normalize(v3_crossprod(forward, v3_create(0, 0, 1)));
  const vec3 up = v3_crossprod(right, forward);
  std::vector<vec3> dirs;
  for (int j = 0; j < 64; j++)
    for (int i = 0; i < 64; i++) {
      const float sx = (i + 0.5f) / 64 - 0.5f, sy = (j + 0.5f) / 64 - 0.5f;
      dirs.push_back(v3_add(v3_add(forward, v3_multiply(right, 0.7f * sx)), v3_multiply(up, 0.7f * sy)));
    }
  return dirs;
}

static void per_test(benchmark::State &state, int level, int stacks, int slices) {
  bench_set_mesh(stacks, slices);
  intersection_level_override = level;
  const vec3 eye = v3_create(3, -2, 1.5f);
  const std::vector<vec3> dirs = camera_fan(eye);
  size_t r = 0;
  int hits = 0;
  for (auto _ : state) {
    intersection_point ip;
    hits += find_first_intersection(&ip, eye, dirs[r]);
    r = r + 1 == dirs.size() ? 0 : r + 1;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * (int64_t)scene_num_triangles);
  state.counters["triangles"] = scene_num_triangles;
  intersection_level_override = -1;
}

// Building the kernels' copy of a 1,000,000-triangle mesh (part of start-up).
static void prepare_1m(benchmark::State &state) {
  bench_set_mesh(500, 1000);
  for (auto _ : state) intersection_prepare();
  state.counters["triangles"] = scene_num_triangles;
}

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  struct size {
    const char *name;
    int stacks, slices;
  };
  const size sizes[] = {{"1k", 20, 25}, {"10k", 50, 100}, {"100k", 200, 250}};
  const int has_avx2 = intersection_cpu_level() >= INTERSECTION_LEVEL_AVX2;
  const char *level_names[] = {"scalar", "sse2", "avx2"};
  for (const size &s : sizes)
    for (int level = 0; level <= (has_avx2 ? 2 : 1); level++)
      benchmark::RegisterBenchmark((std::string("per_test/") + level_names[level] + "/" + s.name).c_str(),
                                   per_test, level, s.stacks, s.slices);

  benchmark::RegisterBenchmark("prepare/1M", prepare_1m)->Unit(benchmark::kMillisecond);

  bench_recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);

  printf("\nns per ray-triangle test (ratio: scalar time / kernel time, same run)\n");
  printf("%-6s %10s %10s %10s %8s %8s\n", "mesh", "scalar", "sse2", "avx2", "sse2 x", "avx2 x");
  for (const size &s : sizes) {
    double ns[3] = {0, 0, 0};
    for (int level = 0; level < 3; level++) {
      auto it = rec.seconds.find(std::string("per_test/") + level_names[level] + "/" + s.name);
      if (it != rec.seconds.end()) ns[level] = it->second * 1e9 / (2.0 * s.stacks * s.slices);
    }
    if (ns[0] == 0) continue;
    printf("%-6s %10.3f %10.3f %10.3f %8.1f %8.1f\n", s.name, ns[0], ns[1], ns[2], ns[1] > 0 ? ns[0] / ns[1] : 0,
           ns[2] > 0 ? ns[0] / ns[2] : 0);
  }
  benchmark::Shutdown();
  return 0;
}
