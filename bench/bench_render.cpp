// bench_render.cpp - renderings (512 x 512 camera rays, headless) of UV-sphere
// meshes of 4,000, 100,000 and 1,000,000 triangles:
//   workers/<mesh>/<n>  the default kernel level on n = 1, 2, 4, 8 and all
//                       worker threads: speed-up and parallel efficiency;
//   level/<mesh>/<l>    one worker on each level: ns per test;
//   tiled/<mesh>/<n>    as workers/, with ray tiles forced whatever the
//                       cache threshold says;
//   literal/<mesh>      the literal baseline (literal_render.cpp, -O2, one
//                       thread, v3 operations inlined), measured in this run.
// Slow cases render a band of rows through the middle of the picture
// instead of all 512 (the band is in the name); ns per test is the time
// divided by the tests counted, so bands and whole pictures compare. A
// rendering that does not match the literal baseline's pixels is reported.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_literal.h"
#include "bench_scene.h"
#include "framebuffer.h"
#include "intersection_internal.h"
#include "render.h"
#include "render_internal.h"

// The window title is the only GLUT call a rendering makes; headless here.
extern "C" void glutSetWindowTitle(const char *title) { (void)title; }

namespace {

struct mesh {
  const char *name;
  int stacks, slices;
};
const mesh meshes[] = {{"4k", 40, 50}, {"100k", 200, 250}, {"1M", 500, 1000}};

const mesh *current = nullptr;

void use_mesh(const mesh &m) {
  if (current == &m) return;
  bench_set_mesh(m.stacks, m.slices);
  current = &m;
  scene_camera_position = v3_create(2.4f, -1.6f, 1.2f);
  scene_camera_lookat = v3_create(0, 0, 0);
}

int band_first(int rows) { return (framebuffer_height - rows) / 2; }

std::vector<byte> literal_pixels;  // of the last literal run, for the check
int literal_rows = 0;
const mesh *literal_mesh = nullptr;
int mismatches = 0;

void render(benchmark::State &state, const mesh *m, int level, int workers, int rows, bool force_tiles) {
  use_mesh(*m);
  intersection_tile_threshold_override = force_tiles ? 0 : -1;
  std::vector<byte> pixels((size_t)framebuffer_width * framebuffer_height * 3, 0);
  framebuffer = pixels.data();
  intersection_level_override = level;
  render_worker_override = workers;
  for (auto _ : state) render_rows(band_first(rows), rows);
  state.counters["tests"] = (double)num_triangles_tested;  // per rendering
  if (literal_mesh == m && literal_rows >= rows) {
    const size_t from = (size_t)band_first(rows) * framebuffer_width * 3, n = (size_t)rows * framebuffer_width * 3;
    const size_t lfrom = (size_t)band_first(literal_rows) * framebuffer_width * 3;
    if (from >= lfrom && memcmp(pixels.data() + from, literal_pixels.data() + from, n) != 0) {
      mismatches++;
      state.SkipWithError("pixels differ from the literal baseline");
    }
  }
  intersection_level_override = -1;
  render_worker_override = -1;
  intersection_tile_threshold_override = -1;
  framebuffer = nullptr;
}

void literal(benchmark::State &state, const mesh *m, int rows) {
  use_mesh(*m);
  literal_pixels.assign((size_t)framebuffer_width * framebuffer_height * 3, 0);
  long long tests = 0;
  for (auto _ : state) tests = literal_render_rows(band_first(rows), rows, literal_pixels.data());
  literal_rows = rows;
  literal_mesh = m;
  state.counters["tests"] = (double)tests;  // per rendering
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  const int all = render_workers();
  // Rows per case: whole pictures where they take seconds, bands elsewhere.
  const int literal_rows_of[] = {512, 16, 2};
  const int level_rows_of[] = {128, 32, 8};
  const int worker_rows_of[] = {512, 512, 128};
  std::vector<int> worker_counts = {1, 2, 4, 8};
  if (all > 8) worker_counts.push_back(all);
  std::vector<std::string> names;

  for (int k = 0; k < 3; k++) {
    const mesh *m = &meshes[k];
    const std::string mn = m->name;
    auto *b = benchmark::RegisterBenchmark(("literal/" + mn + "/rows:" + std::to_string(literal_rows_of[k])).c_str(),
                                           literal, m, literal_rows_of[k]);
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    for (int level = 0; level < INTERSECTION_LEVEL_COUNT; level++) {
      if (!intersection_level_supported(level) || (level == 0 && k > 0)) continue;  // scalar: 4k only
      const int rows = level == 0 ? 16 : level_rows_of[k];
      b = benchmark::RegisterBenchmark(
          ("level/" + mn + "/" + intersection_level_name(level) + "/rows:" + std::to_string(rows)).c_str(), render, m,
          level, 1, rows, false);
      b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
    for (int n : worker_counts) {
      b = benchmark::RegisterBenchmark(
          ("workers/" + mn + "/" + std::to_string(n) + "/rows:" + std::to_string(worker_rows_of[k])).c_str(), render,
          m, -1, n, worker_rows_of[k], false);
      b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(k == 0 ? 3 : 1);
    }
    // Tiles forced where the cache threshold leaves them off, for comparison.
    if (k < 2)
      for (int n : {1, all}) {
        b = benchmark::RegisterBenchmark(
            ("tiled/" + mn + "/" + std::to_string(n) + "/rows:" + std::to_string(worker_rows_of[k])).c_str(), render,
            m, -1, n, worker_rows_of[k], true);
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(k == 0 ? 3 : 1);
      }
  }

  bench_recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);

  printf("\nCPU threads: %d; default level %s; tiles beyond %lld bytes of triangle copy (a core's cache)\n", all,
         intersection_level_name(intersection_default_level()), intersection_cache_bytes());
  printf("\nns per ray-triangle test, one worker (x: literal ns / level ns)\n");
  for (int k = 0; k < 3; k++) {
    const std::string mn = meshes[k].name;
    const double lit = rec.ns_per_test("literal/" + mn + "/");
    printf("%-5s literal %7.3f", mn.c_str(), lit);
    for (int level = 0; level < INTERSECTION_LEVEL_COUNT; level++) {
      const double ns = rec.ns_per_test(std::string("level/") + mn + "/" + intersection_level_name(level) + "/");
      if (ns > 0) printf("  %s %7.3f (%5.1fx)", intersection_level_name(level), ns, lit > 0 ? lit / ns : 0);
    }
    printf("\n");
  }
  printf("\nworkers: ns per test, speed-up over 1 worker, parallel efficiency; x literal: time against the\n"
         "literal baseline for the same rows (from ns per test)\n");
  for (int k = 0; k < 3; k++) {
    const std::string mn = meshes[k].name;
    const double lit = rec.ns_per_test("literal/" + mn + "/");
    const double one = rec.ns_per_test("workers/" + mn + "/1/");
    for (int n : worker_counts) {
      const double ns = rec.ns_per_test("workers/" + mn + "/" + std::to_string(n) + "/");
      if (ns <= 0) continue;
      printf("%-5s %3d workers: %7.4f ns/test  speed-up %5.2f  efficiency %5.1f%%  x literal %.4f\n", mn.c_str(), n,
             ns, one / ns, 100.0 * one / ns / n, lit > 0 ? ns / lit : 0);
    }
  }
  printf("\ntiles forced (tiled/) against the threshold's choice (workers/):\n");
  for (int k = 0; k < 2; k++) {
    const std::string mn = meshes[k].name;
    for (int n : {1, all}) {
      const double tiled = rec.ns_per_test("tiled/" + mn + "/" + std::to_string(n) + "/");
      const double plain = rec.ns_per_test("workers/" + mn + "/" + std::to_string(n) + "/");
      if (tiled > 0 && plain > 0)
        printf("%-5s %3d workers: %7.4f ns/test with tiles, %7.4f without (%.2fx)\n", mn.c_str(), n, tiled, plain,
               plain / tiled);
    }
  }
  const double ns100k = rec.ns_per_test("workers/100k/" + std::to_string(all) + "/");
  const double ns1m = rec.ns_per_test("workers/1M/" + std::to_string(all) + "/");
  if (ns100k > 0 && ns1m > 0) printf("\n1M against 100k at %d workers: %.2fx the ns per test\n", all, ns1m / ns100k);
  if (mismatches) printf("\n%d renderings differed from the literal baseline's pixels\n", mismatches);
  benchmark::Shutdown();
  return mismatches ? 1 : 0;
}
