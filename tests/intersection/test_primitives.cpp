// Ray-sphere and ray-triangle tests on tables of rays against a unit sphere
// and a unit right triangle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "intersection.h"
#include "intersection_internal.h"
#include "scene_fixture.h"

namespace {

vec3 V(float x, float y, float z) { return v3_create(x, y, z); }

// Compares exactly, without a tolerance, so the tables use inputs whose results come out exact in
// float. Zero and minus zero count as equal, which matters for negated directions; a NaN component
// would always fail.
void expect_vec(vec3 got, vec3 want, const char *what) {
  EXPECT_EQ(got.x, want.x) << what;
  EXPECT_EQ(got.y, want.y) << what;
  EXPECT_EQ(got.z, want.z) << what;
}

// A record filled with a byte pattern, to see which fields a test writes.
intersection_point sentinel_record() {
  intersection_point ip;
  // Fills padding as well as fields, so a whole-record memcmp can show that nothing was written. A
  // four-byte float then reads as about 1.5e16, a value no row expects.
  memset(&ip, 0x5a, sizeof ip);
  return ip;
}

// One ray and its expected record. On a miss only hit is compared, so the zeros in t, p, n and i
// are placeholders.
struct sphere_case {
  const char *name;
  float radius;
  vec3 origin, direction;
  int hit;
  // Counted in lengths of direction, not in distance: from z = -5 to the surface at z = -1 is 4
  // units, so direction (0, 0, 2) gives t = 2.
  float t;
  vec3 p, n, i;
};

// Rows pin the edge rules: a tangent ray hits, and so does one starting on the surface, with t =
// 0. From the centre the roots are -1 and 1, and the one ahead counts; n still points outward
// there, along the ray. A radius of -1 must give the same record as 1.
TEST(SphereTest, TableOfRaysAgainstUnitSphere) {
  const sphere_case cases[] = {
      {"front", 1, V(0, 0, -5), V(0, 0, 1), 1, 4, V(0, 0, -1), V(0, 0, -1), V(0, 0, -1)},
      {"doubled direction", 1, V(0, 0, -5), V(0, 0, 2), 1, 2, V(0, 0, -1), V(0, 0, -1), V(0, 0, -1)},
      {"from inside", 1, V(0, 0, 0), V(0, 0, 1), 1, 1, V(0, 0, 1), V(0, 0, 1), V(0, 0, -1)},
      {"touching", 1, V(1, 0, -5), V(0, 0, 1), 1, 5, V(1, 0, 0), V(1, 0, 0), V(0, 0, -1)},
      {"behind", 1, V(0, 0, 5), V(0, 0, 1), 0, 0, V(0, 0, 0), V(0, 0, 0), V(0, 0, 0)},
      {"leaving from surface", 1, V(0, 0, 1), V(0, 0, 1), 1, 0, V(0, 0, 1), V(0, 0, 1), V(0, 0, -1)},
      {"negative radius", -1, V(0, 0, -5), V(0, 0, 1), 1, 4, V(0, 0, -1), V(0, 0, -1), V(0, 0, -1)},
      {"passing by", 1, V(1.5f, 0, -5), V(0, 0, 1), 0, 0, V(0, 0, 0), V(0, 0, 0), V(0, 0, 0)},
  };
  const sphere sph = make_sphere(V(0, 0, 0), 1, 7);
  for (const sphere_case &c : cases) {
    SCOPED_TRACE(c.name);
    sphere s = sph;
    s.radius = c.radius;
    reset_counters();
    intersection_point ip = sentinel_record();
    const intersection_point before = ip;
    // Fatal, unlike the field checks below, because those mean something only when hit or miss
    // came out as expected.
    ASSERT_EQ(ray_intersects_sphere(&ip, s, c.origin, c.direction), c.hit);
    EXPECT_EQ(num_triangles_tested, 0);
    if (!c.hit) {
      EXPECT_EQ(memcmp(&ip, &before, sizeof ip), 0) << "a miss must leave the record alone";
      continue;
    }
    EXPECT_EQ(ip.t, c.t);
    expect_vec(ip.p, c.p, "p");
    expect_vec(ip.n, c.n, "n");
    expect_vec(ip.i, c.i, "i");
    EXPECT_EQ(ip.material, 7);
    // The caller's ray_level must survive a hit, so it still holds the fill pattern.
    EXPECT_EQ(ip.ray_level, before.ray_level);
  }
}

struct triangle_case {
  const char *name;
  // Given apart from the corners, so a row can contradict their winding order.
  vec3 normal;
  vec3 origin, direction;
  int hit;
  float t;
  vec3 p;
};

// A hit needs direction · normal below -1e-6, which rules out back faces and near-parallel rays.
// The normal must also agree with the corner order: "reversed normal, from below" has a product of
// -1 and meets the plane inside the triangle at t = 1, yet must miss.
TEST(TriangleTest, TableOfRaysAgainstUnitTriangle) {
  const vec3 up = V(0, 0, 1), down = V(0, 0, -1);
  const triangle_case cases[] = {
      {"front hit", up, V(0.25f, 0.25f, 1), V(0, 0, -1), 1, 1, V(0.25f, 0.25f, 0)},
      {"back face", up, V(0.25f, 0.25f, -1), V(0, 0, 1), 0, 0, V(0, 0, 0)},
      {"parallel", up, V(0.25f, 0.25f, 1), V(1, 0, 0), 0, 0, V(0, 0, 0)},
      {"on edge Va-Vb", up, V(0.5f, 0, 1), V(0, 0, -1), 1, 1, V(0.5f, 0, 0)},
      {"on corner Vc", up, V(0, 1, 1), V(0, 0, -1), 1, 1, V(0, 1, 0)},
      {"outside edge Vb-Vc", up, V(1, 1, 1), V(0, 0, -1), 0, 0, V(0, 0, 0)},
      {"plane behind", up, V(0.25f, 0.25f, -1), V(0, 0, -1), 0, 0, V(0, 0, 0)},
      {"from surface against normal", up, V(0.25f, 0.25f, 0), V(0, 0, -1), 1, 0, V(0.25f, 0.25f, 0)},
      {"from surface along normal", up, V(0.25f, 0.25f, 0), V(0, 0, 1), 0, 0, V(0, 0, 0)},
      {"reversed normal, from above", down, V(0.25f, 0.25f, 1), V(0, 0, -1), 0, 0, V(0, 0, 0)},
      {"reversed normal, from below", down, V(0.25f, 0.25f, -1), V(0, 0, 1), 0, 0, V(0, 0, 0)},
      {"reversed normal, slanted", down, V(0.1f, 0.2f, -2), V(0.05f, 0.02f, 1), 0, 0, V(0, 0, 0)},
      // Just beyond the parallel threshold: denom = -1.1e-6 goes on.
      {"grazing", up, V(0.25f, 0.25f, 1.1e-6f), V(0, 0, -1.1e-6f), 1, 1, V(0.25f, 0.25f, 0)},
      {"within threshold", up, V(0.25f, 0.25f, 1e-7f), V(0, 0, -0.9e-6f), 0, 0, V(0, 0, 0)},
      // denom = -(float)1e-6, just above -1e-6 in double: parallel (a float
      // comparison with -1e-6f would let it through); the next float goes on.
      {"float nearest -1e-6", up, V(0.25f, 0.25f, (float)1e-6), V(0, 0, -(float)1e-6), 0, 0, V(0, 0, 0)},
      {"next float below -1e-6", up, V(0.25f, 0.25f, 1.00000011e-6f), V(0, 0, -1.00000011e-6f), 1, 1,
       V(0.25f, 0.25f, 0)},
  };
  // The triangle holds only indices 0, 1 and 2; the intersection test takes the corners from the
  // scene, so they must be loaded before the first call.
  set_scene({V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)}, {}, {});
  for (const triangle_case &c : cases) {
    SCOPED_TRACE(c.name);
    const triangle tri = make_triangle(0, 1, 2, c.normal, 3);
    reset_counters();
    intersection_point ip = sentinel_record();
    const intersection_point before = ip;
    ASSERT_EQ(ray_intersects_triangle(&ip, tri, c.origin, c.direction), c.hit);
    EXPECT_EQ(num_triangles_tested, 1) << "every call counts, hit or miss";
    if (!c.hit) {
      EXPECT_EQ(memcmp(&ip, &before, sizeof ip), 0);
      continue;
    }
    EXPECT_EQ(ip.t, c.t);
    expect_vec(ip.p, c.p, "p");
    expect_vec(ip.n, c.normal, "n is the stored normal");
    // Unit length whatever the direction's length: the grazing row's direction is only 1.1e-6
    // long.
    expect_vec(ip.i, v3_normalize(v3_negate(c.direction)), "i");
    EXPECT_EQ(ip.material, 3);
    EXPECT_EQ(ip.ray_level, before.ray_level);
  }
  clear_scene();
}

// The normal's length cancels out of t but stays in the reported n, so code that uses n cannot
// assume unit length.
TEST(TriangleTest, StoredNormalIsCopiedUnnormalised) {
  set_scene({V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)}, {}, {});
  const vec3 n = V(0, 0, 3);
  intersection_point ip;
  ASSERT_EQ(ray_intersects_triangle(&ip, make_triangle(0, 1, 2, n, 0), V(0.25f, 0.25f, 1), V(0, 0, -1)), 1);
  EXPECT_EQ(ip.t, 1.0f);  // -(1 * 3) / -3
  expect_vec(ip.n, n, "n");
  clear_scene();
}

// Comparisons with NaN are false, so checks that reject on a true comparison let every ray
// through. Callers must therefore expect a reported hit whose t is NaN.
TEST(TriangleTest, NaNNormalHitsAnyRayWithNaNParameter) {
  set_scene({V(0, 0, 0), V(0, 0, 0), V(0, 0, 0)}, {}, {});
  const vec3 nan_normal = v3_normalize(V(0, 0, 0));
  ASSERT_TRUE(std::isnan(nan_normal.x));
  const vec3 dirs[] = {V(0, 0, 1), V(0, 0, -1), V(1, 0, 0), V(0.3f, -0.4f, 0.5f)};
  for (vec3 d : dirs) {
    intersection_point ip;
    ASSERT_EQ(ray_intersects_triangle(&ip, make_triangle(0, 1, 2, nan_normal, 0), V(5, 5, 5), d), 1);
    // Needs isnan, since NaN is unequal even to itself and EXPECT_EQ could not match it.
    EXPECT_TRUE(std::isnan(ip.t));
  }
  clear_scene();
}

}  // namespace
