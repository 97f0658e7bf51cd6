// Vector math: the cases where a plausible slip would go unnoticed elsewhere.
#include <gtest/gtest.h>

#include <cmath>

#include "v3math.h"

static void expect_vec(vec3 v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

TEST(V3Math, NormalizeZeroGivesNaNAndUnitOtherwise) {
  vec3 z = v3_normalize(v3_create(0, 0, 0));
  EXPECT_TRUE(std::isnan(z.x) && std::isnan(z.y) && std::isnan(z.z));
  vec3 a = v3_create(3, 0, 4);
  expect_vec(v3_normalize(a), 0.6f, 0.0f, 0.8f);
  expect_vec(a, 3, 0, 4);  // argument unchanged
  // Length is formed in double: components whose squares overflow float still normalise.
  expect_vec(v3_normalize(v3_create(3e30f, 0, 4e30f)), 0.6f, 0.0f, 0.8f);
}

TEST(V3Math, CrossProductIsRightHanded) {
  expect_vec(v3_crossprod(v3_create(1, 0, 0), v3_create(0, 1, 0)), 0, 0, 1);
  expect_vec(v3_crossprod(v3_create(0, 1, 0), v3_create(1, 0, 0)), 0, 0, -1);
  expect_vec(v3_crossprod(v3_create(0, 1, 0), v3_create(0, 0, 1)), 1, 0, 0);
  expect_vec(v3_crossprod(v3_create(1, 2, 3), v3_create(4, 5, 6)), -3, 6, -3);
}

TEST(V3Math, ComponentIndexSelection) {
  vec3 a = v3_create(1, 2, 3);
  struct {
    int i;
    float get;
    vec3 set;  // a with component i replaced by 9
  } cases[] = {
      {0, 1, {9, 2, 3}}, {1, 2, {1, 9, 3}}, {2, 3, {1, 2, 9}},
      {3, 3, {1, 2, 9}}, {5, 3, {1, 2, 9}}, {-1, 3, {1, 2, 9}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.i);
    EXPECT_EQ(v3_component(a, c.i), c.get);
    vec3 s = v3_set_component(a, c.i, 9);
    expect_vec(s, c.set.x, c.set.y, c.set.z);
  }
}

TEST(V3Math, ArithmeticOrderAndOperands) {
  vec3 a = v3_create(1, 2, 3), b = v3_create(-4, 0.5f, 8);
  expect_vec(v3_subtract(a, b), 5, 1.5f, -5);
  vec3 n = v3_negate(v3_subtract(b, a));
  expect_vec(v3_subtract(a, b), n.x, n.y, n.z);
  expect_vec(v3_add(a, b), -3, 2.5f, 11);
  expect_vec(v3_multiply(a, 2), 2, 4, 6);
  EXPECT_FLOAT_EQ(v3_dotprod(a, b), -4 + 1 + 24);
  EXPECT_FLOAT_EQ(v3_length(v3_create(3, 4, 0)), 5);
  // Dot product sums (x + y) first: x + (y + z) would give 0 here.
  EXPECT_EQ(v3_dotprod(v3_create(1, -1, 1), v3_create(1e8f, 1e8f, 1)), 1.0f);
}
