// bench_cull.cpp - whole renderings (ray_trace: 512 x 512 camera rays, all
// workers, preparation included, headless) of the meshes the block tree is
// for, each against the literal baseline (literal_render.cpp, one thread,
// a band of rows) of the same mesh, measured in this run:
//   render/<mesh>        the default path (block tree on);
//   blocks/<mesh>        every block tested (the tree off), for comparison
//                        (the smaller meshes only);
//   prepare/<mesh>       intersection_prepare of a changed scene alone;
//   literal/<mesh>       the literal baseline, ns per test;
//   embree/<mesh>        where Embree was found: its scene build plus the
//                        same 262,144 camera rays traced (nearest hit,
//                        rtcIntersect1) on the same number of threads.
// Meshes: scan1M (a noisy sphere of 250,000 triangles, each split into four,
// the children in their parent's order, the new vertices moved a little),
// grid1M (a 707 x 707 grid of squares, its triangles shuffled and their
// corners rotated), ten40k (ten noisy spheres of 4,000 triangles each) and
// sphere4k (a UV sphere of 4,000 triangles written row by row). The summary
// gives per test = time / the triangles-tested count, against the literal.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_literal.h"
#include "bench_scene.h"
#include "camera_math.h"
#include "framebuffer.h"
#include "instruction_sets.h"
#include "render.h"
#include "render_internal.h"

#ifdef BENCH_EMBREE
#include <embree3/rtcore.h>

#include <thread>
#endif

namespace {

std::vector<vec3> verts;
std::vector<triangle> tris;

vec3 normal_of(const triangle &t) { return loader_normal(verts[t.v[0]], verts[t.v[1]], verts[t.v[2]]); }
void add_triangle(int a, int b, int c) {
  triangle t = {{a, b, c}, {0, 0, 0}, 0};
  t.n = normal_of(t);
  tris.push_back(t);
}

// A sphere of stacks x slices quads at centre c, radius r, every vertex
// moved by up to 'noise' (times the grid spacing) along each axis.
void noisy_sphere(bench_rng &rng, vec3 c, float r, int stacks, int slices, double noise) {
  const int base = (int)verts.size();
  const double step = M_PI / stacks * noise * r;
  for (int i = 0; i <= stacks; i++)
    for (int j = 0; j <= slices; j++) {
      const double lat = M_PI * i / stacks, lon = 2 * M_PI * j / slices;
      verts.push_back(v3_create((float)(c.x + r * sin(lat) * cos(lon) + step * (2 * rng.uniform() - 1)),
                                (float)(c.y + r * sin(lat) * sin(lon) + step * (2 * rng.uniform() - 1)),
                                (float)(c.z + r * cos(lat) + step * (2 * rng.uniform() - 1))));
    }
  for (int i = 0; i < stacks; i++)
    for (int j = 0; j < slices; j++) {
      const int a = base + i * (slices + 1) + j, b = a + slices + 1;
      add_triangle(a, b, b + 1);
      add_triangle(a, b + 1, a + 1);
    }
}

void use_scene() {
  scene_reset();
  scene_vertices = (vec3 *)malloc(sizeof(vec3) * verts.size());
  scene_triangles = (triangle *)malloc(sizeof(triangle) * tris.size());
  std::copy(verts.begin(), verts.end(), scene_vertices);
  std::copy(tris.begin(), tris.end(), scene_triangles);
  scene_num_vertices = (int)verts.size();
  scene_num_triangles = (int)tris.size();
  scene_changed();
  scene_camera_position = v3_create(2.4f, -1.6f, 1.2f);
  scene_camera_lookat = v3_create(0, 0, 0);
}

void make_scan1m() {
  bench_rng rng{1};
  noisy_sphere(rng, v3_create(0, 0, 0), 1, 250, 500, 0.25);
  std::vector<triangle> coarse;
  coarse.swap(tris);
  const double jitter = M_PI / 250 * 0.05;
  for (const triangle &t : coarse) {
    int mid[3];
    for (int e = 0; e < 3; e++) {
      const vec3 m = v3_multiply(v3_add(verts[t.v[e]], verts[t.v[(e + 1) % 3]]), 0.5f);
      mid[e] = (int)verts.size();
      verts.push_back(v3_add(m, v3_create((float)(jitter * (2 * rng.uniform() - 1)),
                                          (float)(jitter * (2 * rng.uniform() - 1)),
                                          (float)(jitter * (2 * rng.uniform() - 1)))));
    }
    add_triangle(t.v[0], mid[0], mid[2]);
    add_triangle(mid[0], t.v[1], mid[1]);
    add_triangle(mid[2], mid[1], t.v[2]);
    add_triangle(mid[0], mid[1], mid[2]);
  }
}

void make_grid1m() {
  bench_rng rng{2};
  const int w = 707;
  for (int y = 0; y <= w; y++)
    for (int x = 0; x <= w; x++) verts.push_back(v3_create(-1 + 2.0f * x / w, -1 + 2.0f * y / w, 0));
  for (int y = 0; y < w; y++)
    for (int x = 0; x < w; x++) {
      const int a = y * (w + 1) + x;
      add_triangle(a, a + 1, a + w + 2);
      add_triangle(a, a + w + 2, a + w + 1);
    }
  for (int m = (int)tris.size() - 1; m > 0; m--) std::swap(tris[m], tris[rng.below(m + 1)]);
  for (triangle &t : tris) std::rotate(t.v, t.v + rng.below(3), t.v + 3);
}

void make_ten40k() {
  bench_rng rng{3};
  for (int k = 0; k < 10; k++) {
    const double a = 2 * M_PI * k / 10;
    noisy_sphere(rng, v3_create((float)(0.7 * cos(a)), (float)(0.7 * sin(a)), (float)(0.2 * sin(3 * a))), 0.22f, 40,
                 50, 0.25);
  }
}

void make_sphere4k() {
  bench_rng rng{4};
  noisy_sphere(rng, v3_create(0, 0, 0), 1, 40, 50, 0);
}

struct scene_case {
  const char *name;
  void (*make)();
  int literal_rows;
};
const scene_case cases[] = {
    {"scan1M", make_scan1m, 1}, {"grid1M", make_grid1m, 1}, {"ten40k", make_ten40k, 16}, {"sphere4k", make_sphere4k, 64}};

const scene_case *current = nullptr;
void use_case(const scene_case *c) {
  if (current == c) return;
  verts.clear();
  tris.clear();
  c->make();
  use_scene();
  current = c;
}

std::vector<byte> pixels((size_t)framebuffer_width * framebuffer_height * 3);

void render(benchmark::State &state, const scene_case *c, int tree) {
  use_case(c);
  framebuffer = pixels.data();
  render_settings settings = render_default_settings();
  settings.path.tree = tree;
  FILE *saved = stderr;
  stderr = fopen("/dev/null", "w");
  for (auto _ : state) {
    scene_changed();  // a first rendering: the copy, its order and the tree are made
    ray_trace_with(nullptr, &settings);  // headless: no titles
  }
  fclose(stderr);
  stderr = saved;
  intersection_use_path(intersection_default_path());
  state.counters["tests"] = (double)num_triangles_tested;
}

void prepare(benchmark::State &state, const scene_case *c) {
  use_case(c);
  for (auto _ : state) {
    scene_changed();
    intersection_prepare_on(render_cpu_count());
  }
}

void literal(benchmark::State &state, const scene_case *c) {
  use_case(c);
  long long tests = 0;
  for (auto _ : state) tests = literal_render_rows((framebuffer_height - c->literal_rows) / 2, c->literal_rows, pixels.data());
  state.counters["tests"] = (double)tests;
}

#ifdef BENCH_EMBREE
// The camera frame of the render driver: the image plane at distance 1,
// spanning VFOV degrees vertically; made once per benchmark, outside the
// timed loop.
struct camera_frame {
  vec3 forward, right, up;
  float plane_w, plane_h;
};

camera_frame make_camera_frame() {
  camera_frame f;
  f.forward = v3_normalize(v3_subtract(scene_camera_lookat, scene_camera_position));
  f.right = v3_normalize(v3_crossprod(f.forward, v3_create(0, 0, 1)));
  f.up = v3_crossprod(f.right, f.forward);
  f.plane_h = (float)(2.0 * tan(VFOV / 180.0 * M_PI / 2.0));
  f.plane_w = f.plane_h * ((float)framebuffer_width / (float)framebuffer_height);
  return f;
}

// The direction of the camera ray through the centre of pixel (i, j).
vec3 camera_ray(const camera_frame &f, int i, int j) {
  const float sy = (0.5f - ((float)j + 0.5f) / (float)framebuffer_height) * f.plane_h;
  const float sx = (((float)i + 0.5f) / (float)framebuffer_width - 0.5f) * f.plane_w;
  return v3_add(v3_add(f.forward, v3_multiply(f.right, sx)), v3_multiply(f.up, sy));
}

void embree(benchmark::State &state, const scene_case *c) {
  use_case(c);
  const int workers = render_cpu_count();
  char config[64];
  snprintf(config, sizeof config, "threads=%d", workers);
  RTCDevice device = rtcNewDevice(config);
  long long hits = 0;
  const camera_frame frame = make_camera_frame();
  for (auto _ : state) {
    RTCScene scene = rtcNewScene(device);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float *vb = (float *)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                 (size_t)scene_num_vertices);
    unsigned *ib = (unsigned *)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                       3 * sizeof(unsigned), (size_t)scene_num_triangles);
    for (int v = 0; v < scene_num_vertices; v++) {
      vb[3 * v] = scene_vertices[v].x;
      vb[3 * v + 1] = scene_vertices[v].y;
      vb[3 * v + 2] = scene_vertices[v].z;
    }
    for (int t = 0; t < scene_num_triangles; t++)
      for (int k = 0; k < 3; k++) ib[3 * t + k] = (unsigned)scene_triangles[t].v[k];
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(scene);
    std::vector<long long> found(workers, 0);
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; w++)
      threads.emplace_back([&, w] {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (int j = w; j < framebuffer_height; j += workers)
          for (int i = 0; i < framebuffer_width; i++) {
            const vec3 d = camera_ray(frame, i, j);
            RTCRayHit rh;
            rh.ray.org_x = scene_camera_position.x;
            rh.ray.org_y = scene_camera_position.y;
            rh.ray.org_z = scene_camera_position.z;
            rh.ray.dir_x = d.x;
            rh.ray.dir_y = d.y;
            rh.ray.dir_z = d.z;
            rh.ray.tnear = 0;
            rh.ray.tfar = 1e6f;
            rh.ray.mask = ~0u;
            rh.ray.flags = 0;
            rh.ray.time = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            found[w] += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
          }
      });
    for (std::thread &t : threads) t.join();
    hits = 0;
    for (long long f : found) hits += f;
    rtcReleaseScene(scene);
  }
  rtcReleaseDevice(device);
  state.counters["hits"] = (double)hits;
}
#endif

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  for (const scene_case &c : cases) {
    const std::string n = c.name;
    benchmark::RegisterBenchmark(("literal/" + n).c_str(), literal, &c)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark(("prepare/" + n).c_str(), prepare, &c)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    benchmark::RegisterBenchmark(("render/" + n).c_str(), render, &c, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#ifdef BENCH_EMBREE
    benchmark::RegisterBenchmark(("embree/" + n).c_str(), embree, &c)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif
    if (c.literal_rows > 1)  // every block of a 1M mesh takes half a minute a rendering
      benchmark::RegisterBenchmark(("blocks/" + n).c_str(), render, &c, 0)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
  }
  bench_recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  printf("\n%d workers, default instruction set %s\n", render_cpu_count(), intersection_isa_name(intersection_default_isa()));
  printf("per test: ns per triangle test counted; x literal: against the literal baseline of the same mesh\n");
  for (const scene_case &c : cases) {
    const std::string n = c.name;
    const double lit = rec.ns_per_test("literal/" + n);
    const double on = rec.ns_per_test("render/" + n), off = rec.ns_per_test("blocks/" + n);
    if (lit <= 0) continue;
    printf("%-9s literal %7.3f ns  tree %9.6f ns (x literal %.6f, %6.1f ms a rendering)  prepare %.1f ms", c.name,
           lit, on, on / lit, rec.seconds["render/" + n] * 1e3, rec.seconds["prepare/" + n] * 1e3);
    if (off > 0) printf("  every block %8.5f ns (x literal %.5f)", off, off / lit);
    const double e = rec.seconds["embree/" + n];
    if (e > 0) printf("  embree build + trace %.1f ms (ours / embree %.2f)", e * 1e3, rec.seconds["render/" + n] / e);
    printf("\n");
  }
  return 0;
}
