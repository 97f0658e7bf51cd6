// bench_render.cpp - a whole rendering (ray_trace, 512 x 512 camera rays)
// of a 4,000-triangle and a 10,000-triangle mesh, headless, on the literal
// scalar path and on the kernels. ray_trace prints its own three lines per
// rendering on standard error.
#include <vector>

#include "bench_scene.h"
#include "framebuffer.h"
#include "intersection_internal.h"
#include "render.h"

// The window title is the only GLUT call a rendering makes; headless here.
extern "C" void glutSetWindowTitle(const char *title) { (void)title; }

static void render(benchmark::State &state, int level, int stacks, int slices) {
  bench_set_mesh(stacks, slices);
  std::vector<byte> pixels((size_t)framebuffer_width * framebuffer_height * 3);
  framebuffer = pixels.data();
  scene_camera_position = v3_create(2.4f, -1.6f, 1.2f);
  scene_camera_lookat = v3_create(0, 0, 0);
  intersection_level_override = level;
  for (auto _ : state) ray_trace();
  state.counters["triangles"] = scene_num_triangles;
  intersection_level_override = -1;
  framebuffer = nullptr;
}

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  struct size {
    const char *name;
    int stacks, slices;
  };
  const size sizes[] = {{"4k", 40, 50}, {"10k", 50, 100}};
  const int has_avx2 = intersection_cpu_level() >= INTERSECTION_LEVEL_AVX2;
  const char *level_names[] = {"scalar", "sse2", "avx2"};
  for (const size &s : sizes)
    for (int level = 0; level <= (has_avx2 ? 2 : 1); level++) {
      auto *b = benchmark::RegisterBenchmark((std::string("render/") + level_names[level] + "/" + s.name).c_str(),
                                             render, level, s.stacks, s.slices);
      b->Unit(benchmark::kMillisecond)->UseRealTime();
      if (level == 0) b->Iterations(1);  // tens of seconds each
    }

  bench_recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);

  printf("\nseconds per rendering (ratio: kernel time / scalar time, same run)\n");
  printf("%-6s %10s %10s %10s %8s %8s\n", "mesh", "scalar", "sse2", "avx2", "sse2", "avx2");
  for (const size &s : sizes) {
    double t[3] = {0, 0, 0};
    for (int level = 0; level < 3; level++) {
      auto it = rec.seconds.find(std::string("render/") + level_names[level] + "/" + s.name);
      if (it != rec.seconds.end()) t[level] = it->second;
    }
    if (t[0] == 0) continue;
    printf("%-6s %10.3f %10.3f %10.3f %8.4f %8.4f\n", s.name, t[0], t[1], t[2], t[1] / t[0], t[2] / t[0]);
  }
  benchmark::Shutdown();
  return 0;
}
