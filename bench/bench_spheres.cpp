// bench_spheres.cpp - whole first renderings (ray_trace: 512 x 512 camera
// rays, all workers, preparation included, headless) of a million small
// spheres against a million triangles of the same extent, in one run:
//   render/spheres1M     a 1000 x 1000 grid of spheres of radius 0.001 in
//                        z = 0 over [-1, 1]^2, in shuffled order;
//   render/grid1M        a 707 x 707 grid of squares over [-1, 1]^2 in z = 0,
//                        two triangles each, shuffled (about 1M triangles);
//   render/spheres10k    a 100 x 100 grid of spheres of radius 0.01;
//   linear/spheres10k    the same with the sphere tree off (every sphere
//                        tested), for comparison (a 1M linear rendering
//                        takes minutes);
//   prepare/spheres1M    intersection_prepare of the changed 1M scene alone
//                        (the sphere tree; no triangles).
// Camera at (2.4, -1.6, 1.2) looking at the origin, as bench_cull. The
// summary gives spheres1M / grid1M and the tree against the linear loop.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_scene.h"
#include "framebuffer.h"
#include "instruction_sets.h"
#include "render.h"
#include "render_internal.h"

namespace {

void place_camera() {
  scene_camera_position = v3_create(2.4f, -1.6f, 1.2f);
  scene_camera_lookat = v3_create(0, 0, 0);
}

// A w x w grid of spheres of radius r over [-1, 1]^2, in shuffled order.
void make_spheres(int w, float r) {
  scene_reset();
  std::vector<sphere> s;
  for (int y = 0; y < w; y++)
    for (int x = 0; x < w; x++)
      s.push_back(sphere{v3_create(-1 + (2.0f * (float)x + 1) / (float)w, -1 + (2.0f * (float)y + 1) / (float)w, 0),
                         r, 0});
  bench_rng rng{3};
  for (int m = (int)s.size() - 1; m > 0; m--) std::swap(s[m], s[rng.below(m + 1)]);
  scene_spheres = (sphere *)malloc(sizeof(sphere) * s.size());
  std::copy(s.begin(), s.end(), scene_spheres);
  scene_num_spheres = (int)s.size();
  scene_changed();
  place_camera();
}

// A w x w grid of squares over [-1, 1]^2, two triangles each, shuffled.
void make_grid(int w) {
  scene_reset();
  scene_vertices = (vec3 *)malloc(sizeof(vec3) * (size_t)(w + 1) * (w + 1));
  for (int y = 0; y <= w; y++)
    for (int x = 0; x <= w; x++)
      scene_vertices[y * (w + 1) + x] = v3_create(-1 + 2.0f * (float)x / (float)w, -1 + 2.0f * (float)y / (float)w, 0);
  std::vector<triangle> t;
  for (int y = 0; y < w; y++)
    for (int x = 0; x < w; x++) {
      const int a = y * (w + 1) + x;
      t.push_back(triangle{{a, a + 1, a + w + 2}, v3_create(0, 0, 1), 0});
      t.push_back(triangle{{a, a + w + 2, a + w + 1}, v3_create(0, 0, 1), 0});
    }
  bench_rng rng{2};
  for (int m = (int)t.size() - 1; m > 0; m--) std::swap(t[m], t[rng.below(m + 1)]);
  scene_triangles = (triangle *)malloc(sizeof(triangle) * t.size());
  std::copy(t.begin(), t.end(), scene_triangles);
  scene_num_vertices = (w + 1) * (w + 1);
  scene_num_triangles = (int)t.size();
  scene_changed();
  place_camera();
}

struct scene_case {
  const char *name;
  void (*make)();
};
const scene_case cases[] = {
    {"spheres1M", [] { make_spheres(1000, 0.001f); }},
    {"grid1M", [] { make_grid(707); }},
    {"spheres10k", [] { make_spheres(100, 0.01f); }},
};

std::vector<byte> pixels((size_t)framebuffer_width * framebuffer_height * 3);

void render(benchmark::State &state, const scene_case *c, int tree) {
  c->make();
  framebuffer = pixels.data();
  render_settings settings = render_default_settings();
  settings.path.sphere_tree = tree;
  FILE *saved = stderr;
  stderr = fopen("/dev/null", "w");
  for (auto _ : state) {
    scene_changed();                     // a first rendering: every structure is built again
    ray_trace_with(nullptr, &settings);  // headless: no titles
  }
  fclose(stderr);
  stderr = saved;
  intersection_use_path(intersection_default_path());
  state.counters["rays"] = (double)num_rays_shot;
}

void prepare(benchmark::State &state, const scene_case *c) {
  c->make();
  for (auto _ : state) {
    scene_changed();
    intersection_prepare_on(render_cpu_count());
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  for (const scene_case &c : cases)
    benchmark::RegisterBenchmark((std::string("render/") + c.name).c_str(), render, &c, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
  benchmark::RegisterBenchmark("linear/spheres10k", render, &cases[2], 0)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("prepare/spheres1M", prepare, &cases[0])->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
  bench_recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  printf("\n%d workers, default instruction set %s\n", render_cpu_count(), intersection_isa_name(intersection_default_isa()));
  const double s = rec.seconds["render/spheres1M"], g = rec.seconds["render/grid1M"];
  if (s > 0 && g > 0)
    printf("spheres1M %.1f ms (of it, preparation %.1f ms), grid1M %.1f ms a rendering: spheres / triangles %.2f\n",
           s * 1e3, rec.seconds["prepare/spheres1M"] * 1e3, g * 1e3, s / g);
  const double t = rec.seconds["render/spheres10k"], l = rec.seconds["linear/spheres10k"];
  if (t > 0 && l > 0) printf("spheres10k: tree %.1f ms, linear %.1f ms (%.1f x)\n", t * 1e3, l * 1e3, l / t);
  return 0;
}
