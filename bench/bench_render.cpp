// bench_render.cpp - renderings (512 x 512 camera rays, headless) of UV-sphere
// meshes of 4,000, 100,000 and 1,000,000 triangles, each in three orders
// (bench_scene.h): rows (as written row by row), shuffled (the same
// triangles in a random order) and scan (a scan-like mesh: noisy vertices,
// shuffled triangles):
//   workers/<kind>/<mesh>/<n>  the default instruction set on n = 1, 2, 4, 8
//                              and all worker threads: speed-up and parallel
//                              efficiency;
//   isa/<kind>/<mesh>/<isa>    one worker on each instruction set: ns per test;
//   tiled/rows/<mesh>/<n>      as workers/, with ray tiles forced whatever
//                              the cache threshold says;
//   literal/<kind>/<mesh>      the literal baseline (literal_render.cpp, -O2,
//                              one thread, v3 operations inlined), measured
//                              in this run;
//   ceiling/<kind>/<mesh>      the host's own all-core ceiling: one
//                              single-worker process alone, then as many
//                              such processes as worker threads at once
//                              (forked, so they share the scene's memory as
//                              threads do); the ratio of their speeds is the
//                              parallel efficiency the machine itself allows.
// Slow cases render a band of rows through the middle of the picture
// instead of all 512 (the band is in the name); ns per test is the time
// divided by the tests counted, so bands and whole pictures compare. A
// rendering that does not match the literal baseline's pixels is reported.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_literal.h"
#include "bench_scene.h"
#include "cpu_facts.h"
#include "framebuffer.h"
#include "instruction_sets.h"
#include "render.h"
#include "render_internal.h"

namespace {

struct mesh {
  const char *name;
  int stacks, slices;
};
const mesh meshes[] = {{"4k", 40, 50}, {"100k", 200, 250}, {"1M", 500, 1000}};
const int num_meshes = 3;

const mesh *current = nullptr;
int current_kind = -1;

void use_mesh(const mesh &m, int kind) {
  if (current == &m && current_kind == kind) return;
  bench_set_mesh(m.stacks, m.slices, kind);
  current = &m;
  current_kind = kind;
  scene_camera_position = v3_create(2.4f, -1.6f, 1.2f);
  scene_camera_lookat = v3_create(0, 0, 0);
}

int band_first(int rows) { return (framebuffer_height - rows) / 2; }

std::vector<byte> literal_pixels;  // of the last literal run, for the check
int literal_rows = 0;
const mesh *literal_mesh = nullptr;
int literal_kind = -1;
int mismatches = 0;

// Rows per case: bands whose row counts divide by every worker count (1, 2,
// 4, 8, 15), so no worker idles at the end for want of a row.
const int literal_rows_of[] = {120, 16, 2};
const int isa_rows_of[] = {120, 32, 8};
const int worker_rows_of[] = {480, 480, 120};
const int ceiling_rows_of[] = {120, 16, 4};

void render(benchmark::State &state, const mesh *m, int kind, int isa, int workers, int rows, bool force_tiles) {
  use_mesh(*m, kind);
  render_settings settings = render_default_settings();
  if (force_tiles) settings.path.tile_threshold = 0;
  std::vector<byte> pixels((size_t)framebuffer_width * framebuffer_height * 3, 0);
  framebuffer = pixels.data();
  settings.path.isa = isa;
  settings.workers = workers;
  for (auto _ : state) render_rows_with(band_first(rows), rows, &settings);
  state.counters["tests"] = (double)num_triangles_tested;  // per rendering
  if (literal_mesh == m && literal_kind == kind) {
    // Compare the rows both renderings cover.
    const int from_row = band_first(rows) > band_first(literal_rows) ? band_first(rows) : band_first(literal_rows);
    const int to_row = band_first(rows) + rows < band_first(literal_rows) + literal_rows
                           ? band_first(rows) + rows
                           : band_first(literal_rows) + literal_rows;
    const size_t from = (size_t)from_row * framebuffer_width * 3;
    if (to_row > from_row &&
        memcmp(pixels.data() + from, literal_pixels.data() + from, (size_t)(to_row - from_row) * framebuffer_width * 3)) {
      mismatches++;
      state.SkipWithError("pixels differ from the literal baseline");
    }
  }
  intersection_use_path(intersection_default_path());
  framebuffer = nullptr;
}

void literal(benchmark::State &state, const mesh *m, int kind, int rows) {
  use_mesh(*m, kind);
  literal_pixels.assign((size_t)framebuffer_width * framebuffer_height * 3, 0);
  long long tests = 0;
  for (auto _ : state) tests = literal_render_rows(band_first(rows), rows, literal_pixels.data());
  literal_rows = rows;
  literal_mesh = m;
  literal_kind = kind;
  state.counters["tests"] = (double)tests;  // per rendering
}

// ns per test of `procs` forked processes, each rendering `rows` rows on one
// worker at the same time; the mean over the processes, 0 on failure.
double concurrent_ns_per_test(int procs, int rows) {
  std::vector<pid_t> pids;
  std::vector<int> fds;
  for (int p = 0; p < procs; p++) {
    int fd[2];
    if (pipe(fd) != 0) break;
    const pid_t pid = fork();
    if (pid < 0) {
      close(fd[0]);
      close(fd[1]);
      break;
    }
    if (pid == 0) {
      close(fd[0]);
      std::vector<byte> pixels((size_t)framebuffer_width * framebuffer_height * 3, 0);
      framebuffer = pixels.data();
      render_settings alone = render_default_settings();
      alone.workers = 1;
      const auto t0 = std::chrono::steady_clock::now();
      render_rows_with(band_first(rows), rows, &alone);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const double ns = s * 1e9 / (double)num_triangles_tested;
      const ssize_t w = write(fd[1], &ns, sizeof ns);
      _exit(w == (ssize_t)sizeof ns ? 0 : 1);
    }
    close(fd[1]);
    pids.push_back(pid);
    fds.push_back(fd[0]);
  }
  double sum = 0;
  int got = 0;
  for (size_t p = 0; p < pids.size(); p++) {
    double ns = 0;
    if (read(fds[p], &ns, sizeof ns) == (ssize_t)sizeof ns && ns > 0) sum += ns, got++;
    close(fds[p]);
    waitpid(pids[p], nullptr, 0);
  }
  return got == procs ? sum / got : 0;
}

// The machine's ceiling for this mesh: one process alone, then `all` at once.
void ceiling(benchmark::State &state, const mesh *m, int kind, int all, int rows) {
  use_mesh(*m, kind);
  double alone = 0, together = 0;
  for (auto _ : state) {
    alone = concurrent_ns_per_test(1, rows);
    together = concurrent_ns_per_test(all, rows);
  }
  if (alone <= 0 || together <= 0) {
    state.SkipWithError("a process failed");
    return;
  }
  state.counters["alone_ns"] = alone;
  state.counters["together_ns"] = together;
  state.counters["efficiency"] = alone / together;
}

std::string kind_mesh(int kind, int k) { return std::string(bench_kind_name(kind)) + "/" + meshes[k].name; }

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  const int all = render_cpu_count();
  std::vector<int> worker_counts = {1, 2, 4, 8};
  if (all > 8) worker_counts.push_back(all);

  for (int k = 0; k < num_meshes; k++)
    for (int kind = 0; kind < bench_num_kinds; kind++) {
      const mesh *m = &meshes[k];
      const std::string km = kind_mesh(kind, k);
      auto *b = benchmark::RegisterBenchmark(("literal/" + km + "/rows:" + std::to_string(literal_rows_of[k])).c_str(),
                                             literal, m, kind, literal_rows_of[k]);
      b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
      for (int isa = 0; isa < INTERSECTION_ISA_COUNT; isa++) {
        if (!intersection_isa_supported(isa) || (isa == 0 && k > 0)) continue;  // scalar: 4k only
        const int rows = isa == 0 ? 16 : isa_rows_of[k];
        b = benchmark::RegisterBenchmark(
            ("isa/" + km + "/" + intersection_isa_name(isa) + "/rows:" + std::to_string(rows)).c_str(), render, m,
            kind, isa, 1, rows, false);
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
      }
      for (int n : worker_counts) {
        b = benchmark::RegisterBenchmark(
            ("workers/" + km + "/" + std::to_string(n) + "/rows:" + std::to_string(worker_rows_of[k])).c_str(), render,
            m, kind, -1, n, worker_rows_of[k], false);
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(k == 0 ? 3 : 1);
      }
      b = benchmark::RegisterBenchmark(("ceiling/" + km + "/rows:" + std::to_string(ceiling_rows_of[k])).c_str(),
                                       ceiling, m, kind, all, ceiling_rows_of[k]);
      b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
      // Tiles forced where the cache threshold leaves them off, for comparison.
      if (kind == bench_rows && k < 2)
        for (int n : {1, all}) {
          b = benchmark::RegisterBenchmark(
              ("tiled/" + km + "/" + std::to_string(n) + "/rows:" + std::to_string(worker_rows_of[k])).c_str(), render,
              m, kind, -1, n, worker_rows_of[k], true);
          b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(k == 0 ? 3 : 1);
        }
    }

  bench_recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);

  printf("\nCPU threads: %d; default instruction set %s; tiles beyond %lld bytes of triangle copy (a core's cache)\n",
         all, intersection_isa_name(intersection_default_isa()), intersection_cache_bytes());
  printf("\nns per ray-triangle test, one worker, from the process's CPU time (x: literal ns / instruction set ns)\n");
  for (int k = 0; k < num_meshes; k++)
    for (int kind = 0; kind < bench_num_kinds; kind++) {
      const std::string km = kind_mesh(kind, k);
      const double lit = rec.ns_per_test_cpu("literal/" + km + "/");
      if (lit <= 0 && rec.ns_per_test_cpu("isa/" + km + "/") <= 0) continue;
      printf("%-14s literal %7.3f", km.c_str(), lit);
      for (int isa = 0; isa < INTERSECTION_ISA_COUNT; isa++) {
        const double ns = rec.ns_per_test_cpu("isa/" + km + "/" + intersection_isa_name(isa) + "/");
        if (ns > 0) printf("  %s %7.3f (%5.1fx)", intersection_isa_name(isa), ns, lit > 0 ? lit / ns : 0);
      }
      printf("\n");
    }
  printf("\nworkers: ns per test, speed-up over 1 worker, parallel efficiency; x literal: time against the\n"
         "literal baseline of the same mesh (from ns per test); x rows: ns per test against the row-order mesh\n");
  for (int k = 0; k < num_meshes; k++)
    for (int kind = 0; kind < bench_num_kinds; kind++) {
      const std::string km = kind_mesh(kind, k);
      const double lit = rec.ns_per_test("literal/" + km + "/");
      const double one = rec.ns_per_test("workers/" + km + "/1/");
      for (int n : worker_counts) {
        const std::string wn = "/" + std::to_string(n) + "/";
        const double ns = rec.ns_per_test("workers/" + km + wn);
        const double rows_ns = rec.ns_per_test("workers/" + kind_mesh(bench_rows, k) + wn);
        if (ns <= 0) continue;
        printf("%-14s %3d workers: %7.4f ns/test  speed-up %5.2f  efficiency %5.1f%%  x literal %.4f", km.c_str(), n,
               ns, one / ns, 100.0 * one / ns / n, lit > 0 ? ns / lit : 0);
        if (kind != bench_rows && rows_ns > 0) printf("  x rows %.2f", ns / rows_ns);
        printf("\n");
      }
    }
  printf("\nthe host's ceiling: %d single-worker processes at once against one alone, and the renderer's\n"
         "efficiency at %d workers\n", all, all);
  for (int k = 0; k < num_meshes; k++)
    for (int kind = 0; kind < bench_num_kinds; kind++) {
      const std::string km = kind_mesh(kind, k);
      const auto it = rec.counters.find("ceiling/" + km + "/rows:" + std::to_string(ceiling_rows_of[k]));
      if (it == rec.counters.end()) continue;
      const double one = rec.ns_per_test("workers/" + km + "/1/");
      const double ns = rec.ns_per_test("workers/" + km + "/" + std::to_string(all) + "/");
      const double host = it->second.at("efficiency");
      printf("%-14s alone %.4f ns/test, %d at once %.4f: ceiling %5.1f%%", km.c_str(), it->second.at("alone_ns"), all,
             it->second.at("together_ns"), 100 * host);
      if (one > 0 && ns > 0) {
        const double eff = one / ns / all;
        printf("; renderer %5.1f%% (%+.1f points)", 100 * eff, 100 * (eff - host));
      }
      printf("\n");
    }
  printf("\ntiles forced (tiled/) against the threshold's choice (workers/):\n");
  for (int k = 0; k < 2; k++) {
    const std::string km = kind_mesh(bench_rows, k);
    for (int n : {1, all}) {
      const double tiled = rec.ns_per_test("tiled/" + km + "/" + std::to_string(n) + "/");
      const double plain = rec.ns_per_test("workers/" + km + "/" + std::to_string(n) + "/");
      if (tiled > 0 && plain > 0)
        printf("%-14s %3d workers: %7.4f ns/test with tiles, %7.4f without (%.2fx)\n", km.c_str(), n, tiled, plain,
               plain / tiled);
    }
  }
  if (mismatches) printf("\n%d renderings differed from the literal baseline's pixels\n", mismatches);
  benchmark::Shutdown();
  return mismatches ? 1 : 0;
}
