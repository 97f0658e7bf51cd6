// Shading and ray colour: every shader's colour for any hit, and the levels
// of rays that are traced and what each query counts.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "intersection.h"
#include "scene.h"
#include "scene_fixture.h"
#include "shaders.h"

static const vec3 kRed = {1.0f, 0.0f, 0.0f};

static bool same(vec3 a, vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
static std::string str(vec3 a) {
  return "(" + std::to_string(a.x) + ", " + std::to_string(a.y) + ", " + std::to_string(a.z) + ")";
}

// A scene the test builds (scene_builder); afterwards the scene is emptied
// and the background is white again.
class RayColorTest : public ::testing::Test, public scene_builder {
 protected:
  void TearDown() override {
    clear_scene();
    scene_background_color = v3_create(1.0f, 1.0f, 1.0f);
  }
};

TEST(Shade, EveryShaderGivesRedForAnyHit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const intersection_point hits[] = {
      {1.0f, {0, 0, 0}, {0, 0, 1}, {0, 0, 1}, 0, 0},
      {0.0f, {1, 2, 3}, {1, 0, 0}, {-1, 0, 0}, 7, 2},
      {nan, {nan, nan, nan}, {nan, nan, nan}, {0, 1, 0}, -3, 5},
      {1e6f, {-4, 5, 6}, {0, -1, 0}, {0, 1, 0}, 2147483647, -1},
  };
  vec3 (*const shaders[])(intersection_point) = {shade, shade_constant, shade_matte, shade_blinn_phong,
                                                 shade_reflection};
  for (const intersection_point &ip : hits)
    for (auto f : shaders) EXPECT_TRUE(same(f(ip), kRed)) << "material " << ip.material;
}

TEST_F(RayColorTest, TracesLevelsUpToTwoAndCountsTheQuery) {
  // A unit sphere at the origin, a triangle at x = 10 in the plane y = 0
  // facing -y, and two triangles no test ray reaches.
  spheres.push_back(sphere{{0, 0, 0}, 1.0f, 3});
  vertices = {{9, 0, -1}, {11, 0, -1}, {10, 0, 1}, {50, 50, 50}, {51, 50, 50}, {50, 51, 50}};
  add_triangle(0, 1, 2);
  add_triangle(3, 4, 5);
  add_triangle(3, 5, 4);
  use_scene();
  const vec3 background = {0.25f, 0.5f, 0.75f};
  scene_background_color = background;

  const vec3 at_sphere[2] = {{0, -5, 0}, {0, 1, 0}};
  const vec3 at_triangle[2] = {{10, -5, 0}, {0, 2, 0}};
  const vec3 at_nothing[2] = {{0, -5, 0}, {0, -1, 0}};
  struct Case {
    int level;
    const vec3 *ray;
    vec3 want;
    bool traced;
  } cases[] = {
      {-1, at_sphere, kRed, true},        {0, at_sphere, kRed, true},          {1, at_sphere, kRed, true},
      {2, at_sphere, kRed, true},         {0, at_triangle, kRed, true},        {2, at_triangle, kRed, true},
      {0, at_nothing, background, true},  {2, at_nothing, background, true},   {3, at_sphere, background, false},
      {3, at_triangle, background, false}, {100, at_sphere, background, false},
  };
  for (const Case &k : cases) {
    const long long rays = num_rays_shot, tested = num_triangles_tested, shadow = num_shadow_rays_shot;
    vec3 got = ray_color(k.level, k.ray[0], k.ray[1]);
    EXPECT_TRUE(same(got, k.want)) << "level " << k.level << " got " << str(got);
    EXPECT_EQ(num_rays_shot - rays, k.traced ? 1 : 0) << "level " << k.level;
    EXPECT_EQ(num_triangles_tested - tested, k.traced ? 3 : 0) << "level " << k.level;
    EXPECT_EQ(num_shadow_rays_shot, shadow);
  }
}
