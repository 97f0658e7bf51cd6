// Renderings of meshes whose triangles come in no useful order (a shuffled
// sphere with rotated corners, a scan-like noisy sphere in its parent's
// order) on the block tree: a band of rows through the middle, on every
// instruction set, on one worker and on four, with tiles of rays forced and
// left to the cache threshold, must give the pixels and counters of
// the one-thread scalar rendering; so must a scene of thousands of spheres
// on the sphere tree. And the render driver's worker count follows the
// affinity mask.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "affinity.h"
#include "cpu_facts.h"
#include "framebuffer.h"
#include "intersection.h"
#include "loader_normal.h"
#include "render.h"
#include "render_internal.h"
#include "render_paths.h"
#include "scene.h"
#include "scene_fixture.h"

namespace {

// A unit UV sphere of stacks x slices quads; noise > 0 moves each vertex
// by up to noise along each axis (a scan-like surface).
void sphere_mesh(std::vector<vec3> &verts, std::vector<triangle> &tris, int stacks, int slices, float noise,
                 std::mt19937 &rng) {
  std::uniform_real_distribution<float> jitter(-noise, noise);
  add_uv_sphere(verts, tris, v3_create(0, 0, 0), 1, stacks, slices, [&](vec3 p) {
    return noise > 0 ? v3_add(p, v3_create(jitter(rng), jitter(rng), jitter(rng))) : p;
  });
}

const band middle_band = {224, 24};

void expect_every_path_matches_scalar(const std::vector<vec3> &verts, const std::vector<triangle> &tris) {
  set_scene(verts, tris, {});
  scene_camera_position = v3_create(2.2f, -1.5f, 1.1f);
  scene_camera_lookat = v3_create(0.1f, 0, 0);
  const rendering ref = render_on(INTERSECTION_ISA_SCALAR, 1, false, middle_band);
  EXPECT_EQ(ref.tests, ref.rays * (long long)tris.size());
  size_t red = 0;
  for (size_t k = 0; k < ref.pixels.size(); k += 3) red += ref.pixels[k + 1] == 0;
  EXPECT_GT(red, (size_t)framebuffer_width * middle_band.count / 4) << "the mesh should fill part of the band";
  for (int isa : available_isas()) {
    if (isa == INTERSECTION_ISA_SCALAR) continue;
    for (int workers : {1, 4})
      for (bool tiles : {false, true}) {
        SCOPED_TRACE(std::string(isa_name(isa)) + ", " + std::to_string(workers) + " workers" +
                     (tiles ? ", tiles" : ""));
        const rendering got = render_on(isa, workers, tiles, middle_band);
        EXPECT_TRUE(got.pixels == ref.pixels);
        EXPECT_EQ(got.rays, ref.rays);
        EXPECT_EQ(got.shadow_rays, ref.shadow_rays);
        EXPECT_EQ(got.tests, ref.tests);
      }
  }
  clear_scene();
}

TEST(RenderIdentityTest, ShuffledSphereWithRotatedCornersMatchesScalar) {
  std::mt19937 rng(11);
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  sphere_mesh(verts, tris, 30, 40, 0, rng);
  std::shuffle(tris.begin(), tris.end(), rng);
  for (triangle &t : tris) std::rotate(t.v, t.v + rng() % 3, t.v + 3);  // same winding, another first corner
  expect_every_path_matches_scalar(verts, tris);
}

// Each quad of a coarse noisy sphere split into four, the children in their
// parent's order, the new vertices moved a little: a scan's order.
TEST(RenderIdentityTest, SubdividedScanLikeMeshInParentOrderMatchesScalar) {
  std::mt19937 rng(12);
  std::vector<vec3> verts;
  std::vector<triangle> coarse, tris;
  sphere_mesh(verts, coarse, 16, 24, 0.01f, rng);
  std::uniform_real_distribution<float> jitter(-0.004f, 0.004f);
  for (const triangle &t : coarse) {
    int mid[3];
    for (int e = 0; e < 3; e++) {
      const vec3 m = v3_multiply(v3_add(verts[t.v[e]], verts[t.v[(e + 1) % 3]]), 0.5f);
      mid[e] = (int)verts.size();
      verts.push_back(v3_add(m, v3_create(jitter(rng), jitter(rng), jitter(rng))));
    }
    const int kids[4][3] = {{t.v[0], mid[0], mid[2]}, {mid[0], t.v[1], mid[1]}, {mid[2], mid[1], t.v[2]},
                            {mid[0], mid[1], mid[2]}};
    for (const int *k : kids) {
      tris.push_back(make_triangle(k[0], k[1], k[2], loader_normal(verts[k[0]], verts[k[1]], verts[k[2]]), 0));
    }
  }
  expect_every_path_matches_scalar(verts, tris);
}

// Thousands of small spheres in the band's view, in front of a mesh and
// beside it (where a sphere the tree missed would show: every hit has the
// same colour): the sphere tree on every worker count and tile setting
// gives the pixels and counters of the one-thread scalar rendering with
// every sphere tested.
TEST(RenderIdentityTest, ManySpheresMatchTheLinearLoop) {
  std::mt19937 rng(13);
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  sphere_mesh(verts, tris, 12, 16, 0, rng);
  const vec3 eye = v3_create(2.2f, -1.5f, 1.1f), forward = v3_normalize(v3_subtract(v3_create(0.1f, 0, 0), eye));
  const vec3 right = v3_normalize(v3_crossprod(forward, v3_create(0, 0, 1))), up = v3_crossprod(right, forward);
  std::uniform_real_distribution<float> unit(-1, 1), along(0.5f, 5), size(-10, -6);
  std::vector<sphere> spheres;
  for (int k = 0; k < 3000; k++) {
    const float s = along(rng);
    const vec3 c = v3_add(eye, v3_add(v3_multiply(forward, s), v3_add(v3_multiply(right, 0.8f * s * unit(rng)),
                                                                      v3_multiply(up, 0.06f * s * unit(rng)))));
    spheres.push_back(make_sphere(c, std::exp2(size(rng)), k % 3));
  }
  set_scene(verts, tris, spheres);
  scene_camera_position = eye;
  scene_camera_lookat = v3_create(0.1f, 0, 0);
  render_settings linear = render_default_settings();
  linear.workers = 1;
  linear.path = isa_path(INTERSECTION_ISA_SCALAR);
  linear.path.sphere_tree = 0;
  const rendering ref = render_with(linear, middle_band);
  for (int workers : {1, 4})
    for (bool tiles : {false, true}) {
      SCOPED_TRACE(std::to_string(workers) + " workers" + (tiles ? ", tiles" : ""));
      const rendering got = render_on(-1, workers, tiles, middle_band);
      EXPECT_TRUE(got.pixels == ref.pixels);
      EXPECT_EQ(got.rays, ref.rays);
      EXPECT_EQ(got.shadow_rays, ref.shadow_rays);
      EXPECT_EQ(got.tests, ref.tests);
    }
  clear_scene();
}

// The render driver's threads (and with them the preparation's) are by
// default those of the affinity mask.
TEST(RenderIdentityTest, WorkerCountFollowsTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(render_cpu_count(), CPU_COUNT(&all));
  EXPECT_EQ(render_default_settings().workers, CPU_COUNT(&all));
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one CPU: no smaller mask to set";
  int count = 0, workers = 0;
  ASSERT_TRUE(with_affinity(first_cpus(all, 2), [&] {
    count = render_cpu_count();
    workers = render_default_settings().workers;
  }));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(workers, 2);
}

}  // namespace
