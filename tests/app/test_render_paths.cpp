// A whole rendering on the scalar path and on each instruction set, on one
// thread and on several, with and without ray tiles: the framebuffer bytes,
// the window titles in order, the counters and the statistics lines must be
// those of the one-thread scalar rendering (the time figure aside).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "alloc_limit.h"
#include "capture.h"
#include "framebuffer.h"
#include "intersection.h"
#include "intersection_internal.h"
#include "render.h"
#include "render_internal.h"
#include "scene.h"
#include "scene_fixture.h"
#include "title_recorder.h"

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
  std::string head;        // standard error up to the time figure
  std::string statistics;  // standard error after the time figure
};

// One rendering on the given instruction set with the given number of workers (-1:
// all the machine has), with tiles forced for any mesh or left to the cache
// threshold.
rendering render_on(int isa, int workers = 1, bool force_tiles = false) {
  rendering r;
  r.pixels.assign((size_t)framebuffer_width * framebuffer_height * 3, 0xff);
  framebuffer = r.pixels.data();
  recorded_titles.clear();
  intersection_isa_override = isa;
  render_worker_override = workers;
  intersection_tile_threshold_override = force_tiles ? 0 : -1;
  const std::string err = capture([] { ray_trace(record_title); }).err;
  intersection_isa_override = -1;
  render_worker_override = -1;
  intersection_tile_threshold_override = -1;
  framebuffer = nullptr;
  r.titles = recorded_titles;
  r.rays = num_rays_shot;
  r.shadow_rays = num_shadow_rays_shot;
  r.tests = num_triangles_tested;
  const size_t head_end = err.find(" done in ");
  r.head = err.substr(0, head_end);
  const size_t cut = err.find(" seconds\n");
  r.statistics = cut == std::string::npos ? err : err.substr(cut);
  return r;
}

// Every part of a rendering that must not depend on the path taken.
void expect_same_rendering(const rendering &got, const rendering &ref) {
  EXPECT_TRUE(got.pixels == ref.pixels);
  EXPECT_EQ(got.titles, ref.titles);
  EXPECT_EQ(got.rays, ref.rays);
  EXPECT_EQ(got.shadow_rays, ref.shadow_rays);
  EXPECT_EQ(got.tests, ref.tests);
  EXPECT_EQ(got.head, ref.head);
  EXPECT_EQ(got.statistics, ref.statistics);
}

TEST(RenderPathsTest, KernelRenderingMatchesScalarRendering) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_uv_sphere(verts, tris, v3_create(0, 0, 0), 1, 6, 8);
  add_uv_sphere(verts, tris, v3_create(-0.8f, 1.2f, 0.3f), 0.6f, 4, 5);
  set_scene(verts, tris, {make_sphere(v3_create(1.2f, 0, 0.2f), 0.5f, 1)});
  scene_camera_position = v3_create(4, 3, 2);
  scene_camera_lookat = v3_create(0, 0, 0);

  const rendering ref = render_on(INTERSECTION_ISA_SCALAR);
  EXPECT_EQ(ref.tests, ref.rays * (long long)tris.size());
  size_t red = 0;
  for (size_t k = 0; k < ref.pixels.size(); k += 3) red += ref.pixels[k + 1] == 0;
  EXPECT_GT(red, ref.pixels.size() / 3 / 10) << "the scene should fill part of the picture";
  EXPECT_LT(red, ref.pixels.size() / 3);

  for (int isa : available_isas()) {
    if (isa == INTERSECTION_ISA_SCALAR) continue;
    SCOPED_TRACE(isa_name(isa));
    const rendering got = render_on(isa);
    expect_same_rendering(got, ref);
  }
  clear_scene();
}

// A square of two triangles in the plane z = h, facing +z, material m.
void add_square(std::vector<vec3> &verts, std::vector<triangle> &tris, float h, float half, int m) {
  const int b = (int)verts.size();
  verts.push_back(v3_create(-half, -half, h));
  verts.push_back(v3_create(half, -half, h));
  verts.push_back(v3_create(half, half, h));
  verts.push_back(v3_create(-half, half, h));
  tris.push_back(make_triangle(b, b + 1, b + 2, v3_create(0, 0, 1), m));
  tris.push_back(make_triangle(b, b + 2, b + 3, v3_create(0, 0, 1), m));
}

struct scene_case {
  const char *name;
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  std::vector<sphere> spheres;
  vec3 eye;
};

std::vector<scene_case> identity_scenes() {
  std::vector<scene_case> cases;
  {
    scene_case c{"spheres only", {}, {}, {}, v3_create(4, -3, 2)};
    c.spheres = {make_sphere(v3_create(0, 0, 0), 1, 0), make_sphere(v3_create(1.2f, 0.5f, 0.3f), 0.5f, 1),
                 make_sphere(v3_create(-1, 1, -0.5f), 0.7f, 2)};
    cases.push_back(c);
  }
  {
    // 70 + 18 + 1 triangles: no multiple of 8 or 16, nor is either mesh.
    scene_case c{"meshes of odd triangle counts", {}, {}, {}, v3_create(3, 2.5f, 1.5f)};
    add_uv_sphere(c.verts, c.tris, v3_create(0, 0, 0), 1, 7, 5);
    add_uv_sphere(c.verts, c.tris, v3_create(0.9f, -0.8f, 0.4f), 0.5f, 3, 3);
    const int b = (int)c.verts.size();
    c.verts.push_back(v3_create(-2, -2, -1.2f));
    c.verts.push_back(v3_create(2, -2, -1.2f));
    c.verts.push_back(v3_create(0, 2, -1.2f));
    c.tris.push_back(make_triangle(b, b + 1, b + 2, v3_create(0, 0, 1), 3));
    cases.push_back(c);
  }
  {
    // Two squares in one plane (every hit a tie between two triangles, and
    // the diagonal a tie within each square), a sphere resting on them and
    // one touching their plane from below (sphere and triangle hits tie
    // where they touch).
    scene_case c{"sphere/triangle and triangle/triangle ties", {}, {}, {}, v3_create(0.5f, -4, 3)};
    add_square(c.verts, c.tris, 0, 2, 0);
    add_square(c.verts, c.tris, 0, 2, 1);
    c.spheres = {make_sphere(v3_create(0, 0, 0.5f), 0.5f, 2), make_sphere(v3_create(1, 1, -1), 1, 3)};
    cases.push_back(c);
  }
  {
    // Zero-area triangles with the NaN normal their corners give, between
    // and around ordinary ones.
    scene_case c{"NaN-normal triangles", {}, {}, {}, v3_create(2, -3, 2.5f)};
    add_uv_sphere(c.verts, c.tris, v3_create(0, 0, 0), 1, 5, 6);  // its poles have NaN normals
    const int b = (int)c.verts.size();
    c.verts.push_back(v3_create(0.5f, 0.5f, 0.5f));
    c.tris.push_back(make_triangle(b, b, b, v3_normalize(v3_create(0, 0, 0)), 4));
    add_square(c.verts, c.tris, -1, 1.5f, 5);
    cases.push_back(c);
  }
  {
    // Meshes as a file written in no particular order: two UV spheres (NaN
    // normals at their poles) and a floor grid laid three times over, every
    // triangle shuffled, so that ties between triangles of the floor (its
    // copies, and neighbours along shared edges) fall into different blocks
    // of the kernels' copy.
    scene_case c{"shuffled meshes, ties across blocks", {}, {}, {}, v3_create(2.5f, -3, 2)};
    add_uv_sphere(c.verts, c.tris, v3_create(0, 0, 0), 1, 9, 11);
    add_uv_sphere(c.verts, c.tris, v3_create(1, 1.2f, 0.2f), 0.5f, 5, 7);
    for (int copy = 0; copy < 3; copy++)
      for (int y = -3; y < 3; y++)
        for (int x = -3; x < 3; x++) {
          const int b = (int)c.verts.size();
          c.verts.push_back(v3_create((float)x, (float)y, -1));
          c.verts.push_back(v3_create((float)x + 1, (float)y, -1));
          c.verts.push_back(v3_create((float)x + 1, (float)y + 1, -1));
          c.verts.push_back(v3_create((float)x, (float)y + 1, -1));
          c.tris.push_back(make_triangle(b, b + 1, b + 2, v3_create(0, 0, 1), copy));
          c.tris.push_back(make_triangle(b, b + 2, b + 3, v3_create(0, 0, 1), copy));
        }
    unsigned seed = 12345;
    for (int k = (int)c.tris.size() - 1; k > 0; k--) {
      seed = seed * 1103515245u + 12345u;
      std::swap(c.tris[k], c.tris[(seed >> 8) % (unsigned)(k + 1)]);
    }
    cases.push_back(c);
  }
  return cases;
}

// Each scene on every instruction set, on one thread and on several, with tiles off
// and forced, against the one-thread scalar rendering.
TEST(RenderPathsTest, ParallelAndTiledRenderingsMatchTheOneThreadScalarRendering) {
  const int all = render_workers() > 1 ? render_workers() : 4;
  for (const scene_case &c : identity_scenes()) {
    SCOPED_TRACE(c.name);
    set_scene(c.verts, c.tris, c.spheres);
    scene_camera_position = c.eye;
    scene_camera_lookat = v3_create(0, 0, 0);
    const rendering ref = render_on(INTERSECTION_ISA_SCALAR, 1);
    EXPECT_EQ(ref.tests, ref.rays * (long long)c.tris.size());
    size_t red = 0;
    for (size_t k = 0; k < ref.pixels.size(); k += 3) red += ref.pixels[k + 1] == 0;
    EXPECT_GT(red, ref.pixels.size() / 3 / 20) << "the scene should fill part of the picture";

    for (int isa : available_isas())
      for (int workers : {1, 3, all})
        for (bool tiles : {false, true}) {
          if (isa == INTERSECTION_ISA_SCALAR && workers == 1) continue;  // the reference itself
          SCOPED_TRACE(std::string(isa_name(isa)) + ", " + std::to_string(workers) + " workers" +
                       (tiles ? ", tiles" : ""));
          expect_same_rendering(render_on(isa, workers, tiles), ref);
        }
  }
  clear_scene();
}

// The tile threshold follows the copy's size: a copy beyond it uses tiles.
TEST(RenderPathsTest, TilesRunForCopiesBeyondTheCacheThreshold) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_uv_sphere(verts, tris, v3_create(0, 0, 0), 1, 7, 5);
  set_scene(verts, tris, {});
  EXPECT_EQ(intersection_use_tiles(), 0) << "70 triangles fit any cache";
  intersection_tile_threshold_override = 0;
  EXPECT_EQ(intersection_use_tiles(), 1);
  intersection_isa_override = INTERSECTION_ISA_SCALAR;
  EXPECT_EQ(intersection_use_tiles(), 0) << "the scalar path has no tiles";
  intersection_isa_override = -1;
  intersection_tile_threshold_override = -1;
  EXPECT_GT(intersection_cache_bytes(), 0);
  clear_scene();
}

// Without room for the whole picture's colours the driver renders on its own
// thread, one row at a time: the same picture, titles and counts.
TEST(RenderPathsTest, RenderingWithoutRoomForThePictureMatchesTheOneThreadRendering) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_uv_sphere(verts, tris, v3_create(0, 0, 0), 1, 6, 8);
  set_scene(verts, tris, {make_sphere(v3_create(1.2f, 0, 0.2f), 0.5f, 1)});
  scene_camera_position = v3_create(0, -4, 1);
  scene_camera_lookat = v3_create(0, 0, 0);
  const rendering ref = render_on(INTERSECTION_ISA_SCALAR, 1);

  // Every request as large as the colour buffer of the picture fails.
  alloc_fail_from = (size_t)framebuffer_width * framebuffer_height * sizeof(vec3);
  alloc_failures = 0;
  const rendering got = render_on(-1, 4);
  alloc_fail_from = SIZE_MAX;
  EXPECT_GT(alloc_failures.load(), 0) << "the colour buffer should have been refused";
  expect_same_rendering(got, ref);
  clear_scene();
}

}  // namespace
