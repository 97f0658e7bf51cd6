// bench_intersect.cpp - nanoseconds per ray-triangle test of the nearest-hit
// query: the literal scalar tests against the SSE2, AVX2 and AVX-512
// kernels (each instruction set the CPU has), for meshes of about 1k, 10k and 100k
// triangles. Camera-like rays: one shared origin with its table built, as a
// rendering has it, and a 64 x 64 fan of directions over the mesh (some miss
// it); "tile" runs the same rays through the tile query, 16 at a time.
#include <vector>

#include "bench_scene.h"
#include "cpu_facts.h"
#include "instruction_sets.h"
#include "render_internal.h"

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

static void per_test(benchmark::State &state, int isa, int stacks, int slices, bool tiles) {
  bench_set_mesh(stacks, slices);
  intersection_path path = intersection_default_path();
  path.isa = isa;
  intersection_use_path(path);
  const vec3 eye = v3_create(3, -2, 1.5f);
  intersection_prepare_origin(eye);
  const std::vector<vec3> dirs = camera_fan(eye);
  size_t r = 0;
  int hits = 0;
  const int per_iteration = tiles ? 16 : 1;  // dirs.size() is a multiple of 16
  for (auto _ : state) {
    if (tiles) {
      intersection_point ips[16];
      int h[16];
      intersection_nearest_tile(ips, h, eye, &dirs[r], 16);
      hits += h[0];
    } else {
      intersection_point ip;
      hits += find_first_intersection(&ip, eye, dirs[r]);
    }
    r += per_iteration;
    if (r == dirs.size()) r = 0;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * per_iteration * (int64_t)scene_num_triangles);
  state.counters["triangles"] = scene_num_triangles;
  intersection_use_path(intersection_default_path());
}

// Building the kernels' copy of a 1,000,000-triangle mesh, as a rendering
// does: for a scene that changed since the last copy (copy, order and tree
// made anew), and again for the same scene (all of it reused).
static void prepare_1m(benchmark::State &state, bool changed) {
  bench_set_mesh(500, 1000, bench_scan);
  for (auto _ : state) {
    if (changed) scene_changed();
    intersection_prepare_on(render_cpu_count());
  }
  state.counters["triangles"] = scene_num_triangles;
}

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  struct size {
    const char *name;
    int stacks, slices;
  };
  const size sizes[] = {{"1k", 20, 25}, {"10k", 50, 100}, {"100k", 200, 250}};
  std::vector<int> isas;
  for (int isa = 0; isa < INTERSECTION_ISA_COUNT; isa++)
    if (intersection_isa_supported(isa)) isas.push_back(isa);
  for (const size &s : sizes)
    for (int isa : isas)
      for (int tiles = 0; tiles < (isa ? 2 : 1); tiles++)
        benchmark::RegisterBenchmark((std::string(tiles ? "per_test_tile/" : "per_test/") +
                                      intersection_isa_name(isa) + "/" + s.name)
                                         .c_str(),
                                     per_test, isa, s.stacks, s.slices, tiles != 0);

  benchmark::RegisterBenchmark("prepare/1M/changed", prepare_1m, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("prepare/1M/same", prepare_1m, false)->Unit(benchmark::kMillisecond);

  bench_recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);

  printf("\nns per ray-triangle test, one ray per query (x: scalar time / kernel time, same run)\n");
  printf("%-6s", "mesh");
  for (int isa : isas) printf(" %10s", intersection_isa_name(isa));
  for (int isa : isas)
    if (isa) printf(" %7s x", intersection_isa_name(isa));
  printf(" %12s\n", "avx512/avx2");
  for (const char *kind : {"per_test/", "per_test_tile/"}) {
    if (kind[8] == '_') printf("tiles of 16 rays:\n");
    for (const size &s : sizes) {
      double ns[INTERSECTION_ISA_COUNT] = {0, 0, 0, 0};
      for (int isa : isas) {
        auto it = rec.seconds.find(std::string(isa || kind[8] != '_' ? kind : "per_test/") +
                                   intersection_isa_name(isa) + "/" + s.name);
        const double per_iteration = kind[8] == '_' && isa ? 16 : 1;
        if (it != rec.seconds.end()) ns[isa] = it->second * 1e9 / per_iteration / (2.0 * s.stacks * s.slices);
      }
      if (ns[0] == 0) continue;
      printf("%-6s", s.name);
      for (int isa : isas) printf(" %10.3f", ns[isa]);
      for (int isa : isas)
        if (isa) printf(" %9.1f", ns[isa] > 0 ? ns[0] / ns[isa] : 0);
      if (ns[3] > 0 && ns[2] > 0) printf(" %12.2f", ns[2] / ns[3]);
      printf("\n");
    }
  }
  benchmark::Shutdown();
  return 0;
}
