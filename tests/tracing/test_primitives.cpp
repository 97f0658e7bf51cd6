// Ray-sphere and ray-triangle tests on tables of rays against spheres (the
// unit sphere, and others where the rounding of the arithmetic shows) and a
// unit right triangle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "intersection.h"
#include "primitives.h"
#include "scene_fixture.h"

namespace {

vec3 V(float x, float y, float z) { return v3_create(x, y, z); }

void expect_vec(vec3 got, vec3 want, const char *what) {
  EXPECT_EQ(got.x, want.x) << what;
  EXPECT_EQ(got.y, want.y) << what;
  EXPECT_EQ(got.z, want.z) << what;
}

// Equal values, or both NaN (the IEEE results of an overflowing ray).
void expect_same_value(float got, float want, const char *what) {
  if (std::isnan(want))
    EXPECT_TRUE(std::isnan(got)) << what << ": got " << got << ", want NaN";
  else
    EXPECT_EQ(got, want) << what;
}

void expect_vec_or_nan(vec3 got, vec3 want, const char *what) {
  expect_same_value(got.x, want.x, what);
  expect_same_value(got.y, want.y, what);
  expect_same_value(got.z, want.z, what);
}

// The same float to the bit: a t of -0 is not a t of +0.
void expect_bits(float got, float want, const char *what) {
  EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << what << ": got " << got << ", want " << want;
}

// A record filled with a byte pattern, to see which fields a test writes.
intersection_point sentinel_record() {
  intersection_point ip;
  memset(&ip, 0x5a, sizeof ip);
  return ip;
}

struct sphere_case {
  const char *name;
  vec3 center;
  float radius;
  vec3 origin, direction;
  int hit;
  float t;
  vec3 p, n, i;
};

TEST(SphereTest, TableOfRaysAgainstSpheres) {
  const vec3 O = V(0, 0, 0);
  const sphere_case cases[] = {
      // Unit sphere at the origin.
      {"front", O, 1, V(0, 0, -5), V(0, 0, 1), 1, 4, V(0, 0, -1), V(0, 0, -1), V(0, 0, -1)},
      {"doubled direction", O, 1, V(0, 0, -5), V(0, 0, 2), 1, 2, V(0, 0, -1), V(0, 0, -1), V(0, 0, -1)},
      {"from inside", O, 1, V(0, 0, 0), V(0, 0, 1), 1, 1, V(0, 0, 1), V(0, 0, 1), V(0, 0, -1)},
      {"touching", O, 1, V(1, 0, -5), V(0, 0, 1), 1, 5, V(1, 0, 0), V(1, 0, 0), V(0, 0, -1)},
      {"behind", O, 1, V(0, 0, 5), V(0, 0, 1), 0, 0, V(0, 0, 0), V(0, 0, 0), V(0, 0, 0)},
      {"leaving from surface", O, 1, V(0, 0, 1), V(0, 0, 1), 1, 0, V(0, 0, 1), V(0, 0, 1), V(0, 0, -1)},
      {"negative radius", O, -1, V(0, 0, -5), V(0, 0, 1), 1, 4, V(0, 0, -1), V(0, 0, -1), V(0, 0, -1)},
      {"passing by", O, 1, V(1.5f, 0, -5), V(0, 0, 1), 0, 0, V(0, 0, 0), V(0, 0, 0), V(0, 0, 0)},
      // On the surface going in: the nearer root is exactly 0 and is kept,
      // not the far side at t = 2.
      {"entering from surface", O, 1, V(0, 0, -1), V(0, 0, 1), 1, 0, V(0, 0, -1), V(0, 0, -1), V(0, 0, -1)},
      // On the surface, tangent: D = 0 and the root is (-0 - 0) / 2 = -0,
      // which is not below 0 and so is reported as it is.
      {"tangent from surface", O, 1, V(1, 0, 0), V(0, 0, 1), 1, -0.0f, V(1, 0, 0), V(1, 0, 0), V(0, 0, -1)},
      // Radius 5 at the origin, passing at distance 5 from the centre: B = -20,
      // C = 25 + 100 - 25 = 100, D = 400 - 400 = 0.
      {"tangent off axis", O, 5, V(3, 4, -10), V(0, 0, 1), 1, 10, V(3, 4, 0), V(0.6f, 0.8f, 0), V(0, 0, -1)},
      // Radius 2 about (1, 1, 1), from 1 above the centre downwards: B = -2,
      // C = 1 - 4 = -3, D = 16; the roots are -1 and 3.
      {"inside off centre", V(1, 1, 1), 2, V(1, 1, 2), V(0, 0, -1), 1, 3, V(1, 1, -1), V(0, 0, -1), V(0, 0, 1)},
      // Radius 2^60: B = -2^63, C = 2^124 - 2^120, D = 2^122; t = (2^63 - 2^61) / 2.
      {"huge radius", O, 0x1p60f, V(0, 0, -0x1p62f), V(0, 0, 1), 1, 0x3p60f, V(0, 0, -0x1p60f), V(0, 0, -1),
       V(0, 0, -1)},
      // Radius 3 * 2^-74 from the centre with direction length 1/2: A = 1/4 and
      // C = -r^2 = -18 * 2^-149, a subnormal. 4 * A * C = C exactly and D = r^2,
      // so t = 2r; forming A * C first would round it to -4 * 2^-149.
      {"tiny radius", O, 0x3p-74f, V(0, 0, 0), V(0, 0, 0.5f), 1, 0x3p-73f, V(0, 0, 0x3p-74f), V(0, 0, 1),
       V(0, 0, -1)},
      // A direction of length 2^63 from the centre of a sphere of radius 1/2:
      // 4 * A = 2^128 overflows, D and t are infinite, and p = o + t * d holds
      // 0 * inf = NaN. (Forming A * C first keeps D finite.)
      {"overflowing direction", O, 0.5f, V(0, 0, 0), V(0, 0, 0x1p63f), 1, INFINITY, V(NAN, NAN, INFINITY),
       V(NAN, NAN, NAN), V(0, 0, -1)},
  };
  for (const sphere_case &c : cases) {
    SCOPED_TRACE(c.name);
    const sphere s = make_sphere(c.center, c.radius, 7);
    reset_counters();
    intersection_point ip = sentinel_record();
    const intersection_point before = ip;
    ASSERT_EQ(ray_intersects_sphere(&ip, s, c.origin, c.direction), c.hit);
    EXPECT_EQ(num_triangles_tested, 0);
    if (!c.hit) {
      EXPECT_EQ(memcmp(&ip, &before, sizeof ip), 0) << "a miss must leave the record alone";
      continue;
    }
    expect_bits(ip.t, c.t, "t");
    expect_vec_or_nan(ip.p, c.p, "p");
    expect_vec_or_nan(ip.n, c.n, "n");
    expect_vec(ip.i, c.i, "i");
    EXPECT_EQ(ip.material, 7);
    EXPECT_EQ(ip.ray_level, before.ray_level);
  }
}

struct triangle_case {
  const char *name;
  vec3 normal;
  vec3 origin, direction;
  int hit;
  float t;
  vec3 p;
};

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
    expect_vec(ip.i, v3_normalize(v3_negate(c.direction)), "i");
    EXPECT_EQ(ip.material, 3);
    EXPECT_EQ(ip.ray_level, before.ray_level);
  }
  clear_scene();
}

TEST(TriangleTest, StoredNormalIsCopiedUnnormalised) {
  set_scene({V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)}, {}, {});
  const vec3 n = V(0, 0, 3);
  intersection_point ip;
  ASSERT_EQ(ray_intersects_triangle(&ip, make_triangle(0, 1, 2, n, 0), V(0.25f, 0.25f, 1), V(0, 0, -1)), 1);
  EXPECT_EQ(ip.t, 1.0f);  // -(1 * 3) / -3
  expect_vec(ip.n, n, "n");
  clear_scene();
}

TEST(TriangleTest, NaNNormalHitsAnyRayWithNaNParameter) {
  set_scene({V(0, 0, 0), V(0, 0, 0), V(0, 0, 0)}, {}, {});
  const vec3 nan_normal = v3_normalize(V(0, 0, 0));
  ASSERT_TRUE(std::isnan(nan_normal.x));
  const vec3 dirs[] = {V(0, 0, 1), V(0, 0, -1), V(1, 0, 0), V(0.3f, -0.4f, 0.5f)};
  for (vec3 d : dirs) {
    intersection_point ip;
    ASSERT_EQ(ray_intersects_triangle(&ip, make_triangle(0, 1, 2, nan_normal, 0), V(5, 5, 5), d), 1);
    EXPECT_TRUE(std::isnan(ip.t));
  }
  clear_scene();
}

}  // namespace
