// A whole rendering on the scalar path and on each SIMD level: the
// framebuffer bytes, the window titles, the counters and the statistics
// lines must be the same (the time figure aside).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fake_gl.h"
#include "framebuffer.h"
#include "intersection.h"
#include "intersection_internal.h"
#include "render.h"
#include "scene.h"
#include "scene_fixture.h"

namespace {

// A UV sphere of stacks x slices quads split into triangles, wound
// counter-clockwise seen from outside, normals as the loader computes them
// (the triangles at the poles have zero area and so a NaN normal).
void add_uv_sphere(std::vector<vec3> &verts, std::vector<triangle> &tris, vec3 c, float r, int stacks,
                   int slices) {
  const int base = (int)verts.size();
  for (int i = 0; i <= stacks; i++) {
    const double lat = M_PI * i / stacks;
    for (int j = 0; j <= slices; j++) {
      const double lon = 2 * M_PI * j / slices;
      verts.push_back(v3_add(c, v3_create((float)(r * sin(lat) * cos(lon)), (float)(r * sin(lat) * sin(lon)),
                                          (float)(r * cos(lat)))));
    }
  }
  for (int i = 0; i < stacks; i++)
    for (int j = 0; j < slices; j++) {
      const int a = base + i * (slices + 1) + j, b = a + slices + 1;
      const int quad[2][3] = {{a, b, b + 1}, {a, b + 1, a + 1}};
      for (const int *q : quad) {
        const vec3 n = v3_normalize(
            v3_crossprod(v3_subtract(verts[q[1]], verts[q[0]]), v3_subtract(verts[q[2]], verts[q[0]])));
        tris.push_back(make_triangle(q[0], q[1], q[2], n, 0));
      }
    }
}

struct rendering {
  std::vector<unsigned char> pixels;
  std::vector<std::string> titles;
  long long rays, shadow_rays, tests;
  std::string statistics;  // standard error after the time figure
};

rendering render_on(int level) {
  rendering r;
  r.pixels.assign((size_t)framebuffer_width * framebuffer_height * 3, 0xff);
  framebuffer = r.pixels.data();
  fake_gl_reset();
  intersection_level_override = level;
  testing::internal::CaptureStderr();
  ray_trace();
  const std::string err = testing::internal::GetCapturedStderr();
  intersection_level_override = -1;
  framebuffer = nullptr;
  for (const fake_gl_call &c : fake_gl_calls("glutSetWindowTitle")) r.titles.push_back(c.text);
  r.rays = num_rays_shot;
  r.shadow_rays = num_shadow_rays_shot;
  r.tests = num_triangles_tested;
  const size_t cut = err.find(" seconds\n");
  r.statistics = cut == std::string::npos ? err : err.substr(cut);
  return r;
}

TEST(RenderPathsTest, KernelRenderingMatchesScalarRendering) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_uv_sphere(verts, tris, v3_create(0, 0, 0), 1, 6, 8);
  add_uv_sphere(verts, tris, v3_create(-0.8f, 1.2f, 0.3f), 0.6f, 4, 5);
  set_scene(verts, tris, {make_sphere(v3_create(1.2f, 0, 0.2f), 0.5f, 1)});
  scene_camera_position = v3_create(4, 3, 2);
  scene_camera_lookat = v3_create(0, 0, 0);

  const rendering ref = render_on(INTERSECTION_LEVEL_SCALAR);
  EXPECT_EQ(ref.tests, ref.rays * (long long)tris.size());
  size_t red = 0;
  for (size_t k = 0; k < ref.pixels.size(); k += 3) red += ref.pixels[k + 1] == 0;
  EXPECT_GT(red, ref.pixels.size() / 3 / 10) << "the scene should fill part of the picture";
  EXPECT_LT(red, ref.pixels.size() / 3);

  for (int level : available_levels()) {
    if (level == INTERSECTION_LEVEL_SCALAR) continue;
    SCOPED_TRACE(level_name(level));
    const rendering got = render_on(level);
    EXPECT_TRUE(got.pixels == ref.pixels);
    EXPECT_EQ(got.titles, ref.titles);
    EXPECT_EQ(got.rays, ref.rays);
    EXPECT_EQ(got.shadow_rays, ref.shadow_rays);
    EXPECT_EQ(got.tests, ref.tests);
    EXPECT_EQ(got.statistics, ref.statistics);
  }
  clear_scene();
}

}  // namespace
