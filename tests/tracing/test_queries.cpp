// Nearest-hit and shadow queries over small scenes, on every path the CPU
// runs (scalar reference, SSE2, AVX2 and AVX-512 kernels): order and ties,
// reach, NaN normals, counters, and the fallback when the triangle copy is
// stale (the scene generation changed) or the arrays were resized.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alloc_limit.h"
#include "cpu_facts.h"
#include "instruction_sets.h"
#include "intersection.h"
#include "scene.h"
#include "scene_fixture.h"
#include "shaders.h"

namespace {

vec3 V(float x, float y, float z) { return v3_create(x, y, z); }

// Runs body once per isa, with the queries forced to that isa.
template <typename F>
void for_each_isa(F body) {
  for (int isa : available_isas()) {
    SCOPED_TRACE(isa_name(isa));
    use_isa(isa);
    body(isa);
  }
  use_isa(-1);
}

// A unit-square pair of triangles in the plane z = h facing +z, corners
// appended to verts; material m.
void add_square(std::vector<vec3> &verts, std::vector<triangle> &tris, float h, int m) {
  const int b = (int)verts.size();
  verts.push_back(V(-1, -1, h));
  verts.push_back(V(1, -1, h));
  verts.push_back(V(1, 1, h));
  verts.push_back(V(-1, 1, h));
  tris.push_back(make_triangle(b, b + 1, b + 2, V(0, 0, 1), m));
  tris.push_back(make_triangle(b, b + 2, b + 3, V(0, 0, 1), m));
}

TEST(QueryTest, EmptySceneMissesAndCountsRays) {
  clear_scene();
  for_each_isa([](int) {
    reset_counters();
    intersection_point ip;
    memset(&ip, 0x33, sizeof ip);
    const intersection_point before = ip;
    EXPECT_EQ(find_first_intersection(&ip, V(0, 0, 0), V(0, 0, 1)), 0);
    EXPECT_EQ(memcmp(&ip, &before, sizeof ip), 0);
    EXPECT_EQ(shadow_check(V(0, 0, 0), V(0, 0, 1)), 0);
    EXPECT_EQ(num_rays_shot, 2);
    EXPECT_EQ(num_shadow_rays_shot, 1);
    EXPECT_EQ(num_triangles_tested, 0);
  });
}

TEST(QueryTest, NearestHitFollowsOrderAndTies) {
  // Squares at the given heights (material = index of the square); the ray
  // comes down from z = 5 at (0.25, 0.25), so a higher square is nearer.
  struct order_case {
    const char *name;
    std::vector<float> heights;
    std::vector<sphere> spheres;
    int material;  // expected
    float t;
  };
  const std::vector<order_case> cases = {
      {"nearer square later in the array", {0, 1, 2, 0.5f}, {}, 2, 3},
      {"equal t: lowest index wins", {0, 2, 1, 2, 2}, {}, 1, 3},
      {"equal t across 4- and 8-lane blocks", {0, 0, 0, 3, 1, 3}, {}, 3, 2},
      {"farther sphere first", {}, {make_sphere(V(0.25f, 0.25f, -10), 1, 20), make_sphere(V(0.25f, 0.25f, 0), 1, 21)}, 21, 4},
      // Sphere top at z = 0 and a square at z = 0: both at t = 5.
      {"sphere before triangle at equal t", {0, 0}, {make_sphere(V(0.25f, 0.25f, -1), 1, 30)}, 30, 5},
      {"triangle nearer than sphere", {2}, {make_sphere(V(0.25f, 0.25f, -1), 1, 30)}, 0, 3},
  };
  for (const order_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<vec3> verts;
    std::vector<triangle> tris;
    for (size_t k = 0; k < c.heights.size(); k++) add_square(verts, tris, c.heights[k], (int)k);
    set_scene(verts, tris, c.spheres);
    for_each_isa([&](int) {
      intersection_point ip;
      ip.ray_level = 9;
      ASSERT_EQ(find_first_intersection(&ip, V(0.25f, 0.25f, 5), V(0, 0, -1)), 1);
      EXPECT_EQ(ip.material, c.material);
      EXPECT_EQ(ip.t, c.t);
      EXPECT_EQ(ip.p.z, 5 - c.t);
      EXPECT_EQ(ip.ray_level, 9) << "the query leaves ray_level to the caller";
    });
  }
  clear_scene();
}

TEST(QueryTest, NearestHitReachesBelowOneMillionOnlyShadowsAnyDistance) {
  struct reach_case {
    const char *name;
    float far_z;  // primitive below the origin at this depth
    bool use_sphere;
    int nearest_hit;
  };
  const reach_case cases[] = {
      {"sphere two million away", 2e6f, true, 0},
      {"triangle two million away", 2e6f, false, 0},
      {"triangle at exactly one million", 1e6f, false, 0},
      {"triangle just inside one million", 999999.94f, false, 1},
  };
  for (const reach_case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.use_sphere) {
      set_scene({}, {}, {make_sphere(V(0, 0, -c.far_z - 1), 1, 0)});
    } else {
      set_scene({V(-1, -1, -c.far_z), V(1, -1, -c.far_z), V(0, 1, -c.far_z)},
                {make_triangle(0, 1, 2, V(0, 0, 1), 0)}, {});
    }
    for_each_isa([&](int) {
      intersection_point ip;
      EXPECT_EQ(find_first_intersection(&ip, V(0, 0, 0), V(0, 0, -1)), c.nearest_hit);
      EXPECT_EQ(shadow_check(V(0, 0, 0), V(0, 0, -1)), 1);
    });
  }
  clear_scene();
}

TEST(QueryTest, CountersOfNearestAndShadowQueries) {
  // 19 triangles (not a whole number of blocks); the ray meets only
  // triangle 12, and the sphere only when it is moved onto the ray.
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  for (int k = 0; k < 10; k++) add_square(verts, tris, k == 6 ? 0.0f : -50.0f - k, k);
  tris.pop_back();
  for (size_t k = 0; k < verts.size(); k++)  // all squares but 6 off the ray
    if (k / 4 != 6) verts[k].x += 10;

  struct count_case {
    const char *name;
    vec3 sphere_center;
    int shadow_tests;  // triangles the shadow query tests
  };
  const count_case cases[] = {
      {"ray meets a triangle", V(50, 0, 0), 13},
      {"ray meets the sphere first", V(0.5f, 0.25f, 3), 0},
  };
  for (const count_case &c : cases) {
    SCOPED_TRACE(c.name);
    set_scene(verts, tris, {make_sphere(c.sphere_center, 0.5f, 99)});
    for_each_isa([&](int) {
      reset_counters();
      intersection_point ip;
      ASSERT_EQ(find_first_intersection(&ip, V(0.5f, 0.25f, 5), V(0, 0, -1)), 1);
      EXPECT_EQ(num_triangles_tested, 19);
      EXPECT_EQ(shadow_check(V(0.5f, 0.25f, 5), V(0, 0, -1)), 1);
      EXPECT_EQ(num_triangles_tested, 19 + c.shadow_tests);
      EXPECT_EQ(shadow_check(V(0.5f, 0.25f, 5), V(0, 0, 1)), 0) << "upwards: nothing";
      EXPECT_EQ(num_triangles_tested, 19 + c.shadow_tests + 19);
      EXPECT_EQ(num_rays_shot, 3);
      EXPECT_EQ(num_shadow_rays_shot, 2);
    });
  }
  clear_scene();
}

TEST(QueryTest, RayLeavingSphereSurfaceHitsItAtZero) {
  set_scene({}, {}, {make_sphere(V(0, 0, 0), 1, 4)});
  for_each_isa([](int) {
    intersection_point ip;
    ASSERT_EQ(find_first_intersection(&ip, V(0, 0, 1), V(0, 0, 1)), 1);
    EXPECT_EQ(ip.t, 0.0f);
    EXPECT_EQ(ip.material, 4);
    EXPECT_EQ(shadow_check(V(0, 0, 1), V(0, 0, 1)), 1);
  });
  clear_scene();
}

TEST(QueryTest, NaNNormalTriangleNeverNearestAlwaysShadows) {
  // Square at z = 0 (triangles 0, 1), then a zero-area triangle with the NaN
  // normal its corners give.
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_square(verts, tris, 0, 1);
  verts.push_back(V(3, 3, 3));
  tris.push_back(make_triangle(4, 4, 4, v3_normalize(V(0, 0, 0)), 2));
  set_scene(verts, tris, {});
  struct nan_case {
    vec3 direction;
    int square_hit;  // whether the ray meets the square
  };
  const nan_case cases[] = {
      {V(0, 0, -1), 1}, {V(-0.1f, 0.1f, -0.9f), 1}, {V(0, 0, 1), 0}, {V(1, 0, 0), 0}, {V(-0.2f, 0.3f, -0.9f), 0}};
  for_each_isa([&](int) {
    for (const nan_case &c : cases) {
      intersection_point ip;
      ip.material = -1;
      EXPECT_EQ(find_first_intersection(&ip, V(0.25f, 0.25f, 5), c.direction), c.square_hit);
      EXPECT_EQ(ip.material, c.square_hit ? 1 : -1);
      EXPECT_EQ(shadow_check(V(0.25f, 0.25f, 5), c.direction), 1);
    }
  });
  clear_scene();
}

TEST(QueryTest, StaleCopyFallsBackToSceneArrays) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_square(verts, tris, 0, 1);
  set_scene(verts, tris, {});
  ASSERT_NE(intersection_active_isa(), INTERSECTION_ISA_SCALAR);

  // Grow the arrays without a new intersection_prepare: a nearer square.
  scene_vertices = (vec3 *)realloc(scene_vertices, 8 * sizeof(vec3));
  scene_triangles = (triangle *)realloc(scene_triangles, 4 * sizeof(triangle));
  for (int k = 0; k < 4; k++) scene_vertices[4 + k] = v3_add(scene_vertices[k], V(0, 0, 2));
  scene_triangles[2] = make_triangle(4, 5, 6, V(0, 0, 1), 2);
  scene_triangles[3] = make_triangle(4, 6, 7, V(0, 0, 1), 2);
  scene_num_vertices = 8;
  scene_num_triangles = 4;

  for_each_isa([](int) {
    EXPECT_EQ(intersection_active_isa(), INTERSECTION_ISA_SCALAR);
    reset_counters();
    intersection_point ip;
    ASSERT_EQ(find_first_intersection(&ip, V(0.25f, 0.25f, 5), V(0, 0, -1)), 1);
    EXPECT_EQ(ip.material, 2);
    EXPECT_EQ(num_triangles_tested, 4);
  });
  intersection_prepare();
  EXPECT_NE(intersection_active_isa(), INTERSECTION_ISA_SCALAR);
  clear_scene();
}

// A second scene written into the very memory of the first, with the same
// counts (as when the allocator hands the freed arrays back to a new
// reading): the queries must answer for the new scene on every instruction set, never
// from the copy of the old one.
TEST(QueryTest, NewSceneInReusedMemoryGivesTheSameAnswerOnEveryLevel) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_square(verts, tris, 0, 1);
  set_scene(verts, tris, {});
  const vec3 *old_vertices = scene_vertices;
  const triangle *old_triangles = scene_triangles;

  struct scene_case {
    const char *name;
    float height;  // of the new square
    int material;
    vec3 normal;
  };
  const scene_case cases[] = {
      {"new square higher, new material", 2, 2, V(0, 0, 1)},
      {"new square facing away", 1, 3, V(0, 0, -1)},
      {"new square lower", -3, 4, V(0, 0, 1)},
  };
  for (const scene_case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int k = 0; k < 4; k++) scene_vertices[k].z = c.height;
    for (int k = 0; k < 2; k++) {
      scene_triangles[k].material = c.material;
      scene_triangles[k].n = c.normal;
    }
    scene_changed();  // what the scene reader does for every change
    ASSERT_EQ(scene_vertices, old_vertices);
    ASSERT_EQ(scene_triangles, old_triangles);

    use_isa(INTERSECTION_ISA_SCALAR);
    intersection_point want;
    memset(&want, 0x5a, sizeof want);
    const int want_hit = find_first_intersection(&want, V(0.25f, 0.25f, 5), V(0, 0, -1));
    EXPECT_EQ(want_hit, c.normal.z > 0);
    for_each_isa([&](int) {
      intersection_point ip;
      memset(&ip, 0x5a, sizeof ip);
      EXPECT_EQ(find_first_intersection(&ip, V(0.25f, 0.25f, 5), V(0, 0, -1)), want_hit);
      EXPECT_EQ(memcmp(&ip, &want, sizeof ip), 0) << "t " << ip.t << ", material " << ip.material;
      EXPECT_EQ(shadow_check(V(0.25f, 0.25f, 5), V(0, 0, -1)), want_hit);
    });
    // A new copy for the new scene takes the kernels again, with the same answer.
    intersection_prepare();
    for_each_isa([&](int isa) {
      if (isa != INTERSECTION_ISA_SCALAR) {
        EXPECT_EQ(intersection_active_isa(), isa);
      }
      intersection_point ip;
      memset(&ip, 0x5a, sizeof ip);
      EXPECT_EQ(find_first_intersection(&ip, V(0.25f, 0.25f, 5), V(0, 0, -1)), want_hit);
      EXPECT_EQ(memcmp(&ip, &want, sizeof ip), 0);
    });
  }
  clear_scene();
}

// Every way the scene reader changes the arrays raises the scene generation.
TEST(QueryTest, SceneChangesRaiseTheGeneration) {
  struct change {
    const char *name;
    void (*apply)();
  };
  const change changes[] = {
      {"scene_reset", [] { scene_reset(); }},
      {"a sphere line",
       [] {
         int material = 0;
         scene_process_line("sphere 0 0 0 1\n", 15, &material);
       }},
      {"a light line",
       [] {
         int material = 0;
         scene_process_line("light 0 0 5 1\n", 14, &material);
       }},
      {"the fixture's scene", [] { set_scene({V(0, 0, 0)}, {}, {}); }},
  };
  for (const change &c : changes) {
    const unsigned long long before = scene_generation;
    c.apply();
    EXPECT_NE(scene_generation, before) << c.name;
  }
  clear_scene();
}

// A thread that asked for counters of its own counts there and leaves the
// globals alone; without (and after) that, queries count into the globals.
TEST(QueryTest, QueriesCountIntoTheThreadsOwnCountersWhenAsked) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_square(verts, tris, 0, 1);
  verts.push_back(V(3, 3, 3));
  tris.push_back(make_triangle(4, 4, 4, V(0, 0, 1), 2));  // 3 triangles
  set_scene(verts, tris, {make_sphere(V(5, 5, 5), 1, 0)});
  for_each_isa([](int) {
    reset_counters();
    intersection_counts own = {0, 0, 0};
    intersection_count_into(&own);
    intersection_point ip;
    find_first_intersection(&ip, V(0.25f, 0.25f, 5), V(0, 0, -1));
    shadow_check(V(0.25f, 0.25f, 5), V(0, 0, 1));
    intersection_count_into(nullptr);
    EXPECT_EQ(own.rays_shot, 2);
    EXPECT_EQ(own.shadow_rays_shot, 1);
    EXPECT_EQ(own.triangles_tested, 6);
    EXPECT_EQ(num_rays_shot, 0);
    EXPECT_EQ(num_shadow_rays_shot, 0);
    EXPECT_EQ(num_triangles_tested, 0);

    find_first_intersection(&ip, V(0.25f, 0.25f, 5), V(0, 0, -1));
    EXPECT_EQ(num_rays_shot, 1);
    EXPECT_EQ(num_triangles_tested, 3);
    EXPECT_EQ(own.rays_shot, 2) << "back on the globals";
  });
  clear_scene();
}

// ray_color_tile over many rays at once (one tile query for all, the
// colours written over the directions) and, without room for the rays'
// hit records, one query per ray: both the colours and counts of one
// ray_color call per ray.
TEST(QueryTest, TileColoursMatchOneQueryPerRayWithAndWithoutRoomForTheRecords) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_square(verts, tris, 0, 1);
  set_scene(verts, tris, {make_sphere(V(0.5f, 0.5f, 0.5f), 0.25f, 2)});
  intersection_path tiles = intersection_default_path();
  tiles.tile_threshold = 0;
  intersection_use_path(tiles);
  const vec3 o = V(0.5f, -2, 2);
  std::vector<vec3> dirs;
  for (int j = 0; j < 100; j++)
    for (int i = 0; i < 100; i++) dirs.push_back(V(-0.8f + 0.016f * i, 2, -2.5f + 0.02f * j));
  const int n = (int)dirs.size();

  reset_counters();
  std::vector<vec3> want(dirs.size());
  for (int r = 0; r < n; r++) want[r] = ray_color(0, o, dirs[r]);
  const long long want_rays = num_rays_shot, want_tests = num_triangles_tested;
  int red = 0;
  for (const vec3 &c : want) red += c.y == 0;
  EXPECT_GT(red, n / 10);
  EXPECT_LT(red, n);

  for (bool room : {true, false}) {
    SCOPED_TRACE(room ? "room for the records" : "no room for the records");
    std::vector<vec3> colors = dirs;
    reset_counters();
    alloc_failures = 0;
    if (!room) alloc_fail_from = (size_t)n * sizeof(intersection_point);
    ray_color_tile(0, o, colors.data(), n, colors.data());
    alloc_fail_from = SIZE_MAX;
    EXPECT_EQ(alloc_failures.load() > 0, !room);
    EXPECT_EQ(memcmp(colors.data(), want.data(), want.size() * sizeof(vec3)), 0);
    EXPECT_EQ(num_rays_shot, want_rays);
    EXPECT_EQ(num_triangles_tested, want_tests);
  }
  intersection_use_path(intersection_default_path());
  clear_scene();
}

}  // namespace
