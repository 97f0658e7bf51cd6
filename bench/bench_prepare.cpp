// bench_prepare.cpp - the first and the second rendering (ray_trace, 512 x
// 512 camera rays, all workers, headless) of big meshes, and the peak
// resident memory of the process against the scene's own arrays. Run one
// case per process (--benchmark_filter) for a cold first rendering and a
// peak that belongs to that mesh alone:
//   renderings/scan/N   a noisy sphere of N / 4 triangles, each split into
//                       four, the children in their parent's order
//                       (bench_cull's scan1M at N = 1M);
//   renderings/grid/N   a square grid of N triangles, shuffled, each one's
//                       corners rotated (bench_cull's grid1M at N = 1M).
//   preparations/scan|grid/N   a changed scene's preparation alone, repeated.
// Counters: first and second (camera moved) rendering in ms; the first
// preparation's copy, order, tree and origin-table times in ms; the
// preparations the two renderings made (1: the second reused the first's);
// peak RSS over the scene arrays (12 bytes a vertex, 28 a triangle). The
// mesh is written straight into the scene arrays, so the generator holds
// no second copy of it.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_scene.h"
#include "framebuffer.h"
#include "render.h"
#include "render_internal.h"
#include "triangle_copy.h"

namespace {

vec3 normal_of(const vec3 *v, const triangle &t) {
  return v3_normalize(v3_crossprod(v3_subtract(v[t.v[1]], v[t.v[0]]), v3_subtract(v[t.v[2]], v[t.v[0]])));
}

void take_arrays(vec3 *v, int nv, triangle *t, int nt) {
  scene_reset();
  scene_vertices = v;
  scene_num_vertices = nv;
  scene_triangles = t;
  scene_num_triangles = nt;
  scene_changed();
  scene_camera_position = v3_create(2.4f, -1.6f, 1.2f);
  scene_camera_lookat = v3_create(0, 0, 0);
}

// stacks x slices quads of a noisy unit sphere, each of its 2 stacks slices
// triangles split into four.
void make_scan(int stacks, int slices) {
  bench_rng rng{1};
  const int coarse_v = (stacks + 1) * (slices + 1), coarse_t = 2 * stacks * slices;
  const int nv = coarse_v + 3 * coarse_t, nt = 4 * coarse_t;
  vec3 *v = (vec3 *)malloc(sizeof(vec3) * (size_t)nv);
  triangle *t = (triangle *)malloc(sizeof(triangle) * (size_t)nt);
  if (!v || !t) exit(1);
  const double step = M_PI / stacks * 0.25;
  for (int i = 0; i <= stacks; i++)
    for (int j = 0; j <= slices; j++) {
      const double lat = M_PI * i / stacks, lon = 2 * M_PI * j / slices;
      v[i * (slices + 1) + j] = v3_create((float)(sin(lat) * cos(lon) + step * (2 * rng.uniform() - 1)),
                                          (float)(sin(lat) * sin(lon) + step * (2 * rng.uniform() - 1)),
                                          (float)(cos(lat) + step * (2 * rng.uniform() - 1)));
    }
  int vn = coarse_v, tn = 0;
  const double jitter = M_PI / stacks * 0.05;
  auto add = [&](int a, int b, int c) {
    triangle tri = {{a, b, c}, {0, 0, 0}, 0};
    tri.n = normal_of(v, tri);
    t[tn++] = tri;
  };
  for (int i = 0; i < stacks; i++)
    for (int j = 0; j < slices; j++) {
      const int a = i * (slices + 1) + j, b = a + slices + 1;
      const int quads[2][3] = {{a, b, b + 1}, {a, b + 1, a + 1}};
      for (const int *q : quads) {
        int mid[3];
        for (int e = 0; e < 3; e++) {
          const vec3 m = v3_multiply(v3_add(v[q[e]], v[q[(e + 1) % 3]]), 0.5f);
          mid[e] = vn;
          v[vn++] = v3_add(m, v3_create((float)(jitter * (2 * rng.uniform() - 1)),
                                        (float)(jitter * (2 * rng.uniform() - 1)),
                                        (float)(jitter * (2 * rng.uniform() - 1))));
        }
        add(q[0], mid[0], mid[2]);
        add(mid[0], q[1], mid[1]);
        add(mid[2], mid[1], q[2]);
        add(mid[0], mid[1], mid[2]);
      }
    }
  take_arrays(v, nv, t, nt);
}

// A w x w grid of squares in z = 0, two triangles each, shuffled, corners rotated.
void make_grid(int w) {
  bench_rng rng{2};
  const int nv = (w + 1) * (w + 1), nt = 2 * w * w;
  vec3 *v = (vec3 *)malloc(sizeof(vec3) * (size_t)nv);
  triangle *t = (triangle *)malloc(sizeof(triangle) * (size_t)nt);
  if (!v || !t) exit(1);
  for (int y = 0; y <= w; y++)
    for (int x = 0; x <= w; x++) v[y * (w + 1) + x] = v3_create(-1 + 2.0f * x / w, -1 + 2.0f * y / w, 0);
  int tn = 0;
  for (int y = 0; y < w; y++)
    for (int x = 0; x < w; x++) {
      const int a = y * (w + 1) + x;
      const int c[2][3] = {{a, a + 1, a + w + 2}, {a, a + w + 2, a + w + 1}};
      for (const int *q : c) {
        triangle tri = {{q[0], q[1], q[2]}, {0, 0, 0}, 0};
        tri.n = normal_of(v, tri);
        t[tn++] = tri;
      }
    }
  for (int m = nt - 1; m > 0; m--) std::swap(t[m], t[rng.below(m + 1)]);
  for (int k = 0; k < nt; k++) {
    const int r = rng.below(3);
    int *c = t[k].v;
    for (int s = 0; s < r; s++) {
      const int x = c[0];
      c[0] = c[1], c[1] = c[2], c[2] = x;
    }
  }
  take_arrays(v, nv, t, nt);
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<byte> pixels((size_t)framebuffer_width * framebuffer_height * 3);

void renderings(benchmark::State &state, int grid) {
  const long long n = state.range(0);
  if (grid) make_grid((int)std::lround(std::sqrt((double)n / 2)));
  else make_scan((int)std::lround(std::sqrt((double)n / 16)), 2 * (int)std::lround(std::sqrt((double)n / 16)));
  framebuffer = pixels.data();
  FILE *saved = stderr;
  stderr = fopen("/dev/null", "w");
  double first = 0, second = 0;
  intersection_prepare_stats stats = {}, before = intersection_prepare_statistics;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ray_trace(nullptr);
    first = ms_since(t0);
    stats = intersection_prepare_statistics;
    scene_camera_position = v3_create(2.2f, -1.9f, 1.1f);  // the camera moved, the scene did not
    t0 = std::chrono::steady_clock::now();
    ray_trace(nullptr);
    second = ms_since(t0);
  }
  fclose(stderr);
  stderr = saved;
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  const double arrays = 12.0 * scene_num_vertices + 28.0 * scene_num_triangles;
  state.counters["triangles"] = scene_num_triangles;
  state.counters["first_ms"] = first;
  state.counters["second_ms"] = second;
  state.counters["order_ms"] = stats.order_seconds * 1e3;
  state.counters["copy_ms"] = stats.copy_seconds * 1e3;
  state.counters["tree_ms"] = stats.tree_seconds * 1e3;
  state.counters["table_ms"] = stats.table_seconds * 1e3;
  state.counters["preparations"] =
      (double)(intersection_prepare_statistics.preparations - before.preparations);
  state.counters["peak_rss_x"] = (double)ru.ru_maxrss * 1024.0 / arrays;
  state.counters["peak_rss_MB"] = (double)ru.ru_maxrss / 1024.0;
}

// A changed scene's preparation again and again (fresh memory each time),
// with the steps' times of the last one.
void preparations(benchmark::State &state, int grid) {
  const long long n = state.range(0);
  if (grid) make_grid((int)std::lround(std::sqrt((double)n / 2)));
  else make_scan((int)std::lround(std::sqrt((double)n / 16)), 2 * (int)std::lround(std::sqrt((double)n / 16)));
  const int workers = render_cpu_count();
  for (auto _ : state) {
    scene_changed();
    intersection_prepare_on(workers);
  }
  const intersection_prepare_stats &stats = intersection_prepare_statistics;
  state.counters["order_ms"] = stats.order_seconds * 1e3;
  state.counters["copy_ms"] = stats.copy_seconds * 1e3;
  state.counters["tree_ms"] = stats.tree_seconds * 1e3;
}

}  // namespace

BENCHMARK_CAPTURE(preparations, scan, 0)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preparations, grid, 1)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderings, scan, 0)
    ->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->Arg(30 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderings, grid, 1)
    ->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->Arg(30 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
