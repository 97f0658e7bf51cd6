// Vector math: the cases where a plausible slip would go unnoticed elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "v3math.h"

namespace {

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

// ---- independent references ----
// Small integer components make every square and sum exact in long double, so
// each step below is rounded to float exactly once, as float arithmetic does.

float float_square(float a) { return (float)((long double)a * a); }
float float_sum(float a, float b) { return (float)((long double)a + b); }

// The float nearest to the square root of s, checked against the midpoints to
// its neighbours: (r - ulp/2)^2 < s < (r + ulp/2)^2, exact in long double.
float float_sqrt(float s) {
  const float r = (float)sqrtl((long double)s);
  const long double lo = ((long double)r + std::nextafter(r, 0.0f)) / 2;
  const long double hi = ((long double)r + std::nextafter(r, INFINITY)) / 2;
  EXPECT_TRUE(lo * lo < s && s < hi * hi) << "reference sqrt of " << s << " not nearest";
  return r;
}

// a / sqrt(length2) rounded once to float. Unless it is 0, the test asserts that the exact
// quotient lies far (2^-40 relative) from a point halfway between two floats,
// so the few roundings of a double computation cannot change the float.
float float_quotient(float a, long double length2) {
  const long double q = a / sqrtl(length2);
  const float f = (float)q;
  if (q == 0) return f;  // exact
  const long double toward0 = std::fabs(((long double)f + std::nextafter(f, 0.0f)) / 2 - q);
  const long double away = std::fabs(((long double)f + std::nextafter(f, 2 * f)) / 2 - q);
  EXPECT_GT(std::fmin(toward0, away), std::fabs(q) * 0x1p-40L) << "quotient too close to a rounding tie";
  return f;
}

// Same float, same bits (-0 differs from +0; NaN equals NaN of the same bits).
void expect_bits(float got, float want, const char *what) {
  EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << what << ": got " << got << ", want " << want;
}

}  // namespace

TEST(V3Math, LengthSumsInOrderToTheBit) {
  // (x^2 + y^2) + z^2 in float, then the float square root. In every row
  // after the first, the other grouping x^2 + (y^2 + z^2) gives another float.
  const vec3 cases[] = {
      {3, 4, 0},    {4097, 43, 41}, {43, 41, 4097}, {4397, 43, 43},
      {1, 1, 6098}, {-45, 3, 4597}, {5597, 45, -25},
  };
  for (const vec3 &a : cases) {
    SCOPED_TRACE(testing::Message() << a.x << ", " << a.y << ", " << a.z);
    const float want = float_sqrt(float_sum(float_sum(float_square(a.x), float_square(a.y)), float_square(a.z)));
    expect_bits(v3_length(a), want, "length");
  }
}

TEST(V3Math, NormalizeDividesInDoubleToTheBit) {
  // Length and quotients in double, each quotient rounded to float once. From
  // the third row on, a quotient formed in float (by a float length) differs.
  const vec3 cases[] = {
      {3, 0, 4}, {2, 3, 6}, {1, 0, 4}, {1, 1, 2}, {-1, 1, 4}, {1, -1, 10}, {0, 1, 18}, {9, 0, -1},
  };
  for (const vec3 &a : cases) {
    SCOPED_TRACE(testing::Message() << a.x << ", " << a.y << ", " << a.z);
    const long double length2 = (long double)a.x * a.x + (long double)a.y * a.y + (long double)a.z * a.z;
    const vec3 n = v3_normalize(a);
    expect_bits(n.x, float_quotient(a.x, length2), "x");
    expect_bits(n.y, float_quotient(a.y, length2), "y");
    expect_bits(n.z, float_quotient(a.z, length2), "z");
  }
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
