// Bezier evaluation and drawing: exact end points, known points of the start
// cubic, degenerate counts, agreement with de Casteljau's construction, and
// every bit of the single-precision arithmetic in its fixed order.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <vector>

#include "bezier.h"
#include "fake_gl.h"

// The editor's start points: a cubic from the first four, up to six in use.
static const control_point start_points[6] = {{10, 20}, {50, 80}, {60, 10}, {90, 60}, {80, 80}, {100, 80}};

// Control points with coordinates that no binary fraction holds exactly, so
// every product and sum of the evaluation rounds.
static const control_point odd_points[6] = {{13.7f, -2.25f}, {-41.3f, 77.1f}, {0.3f, 0.7f},
                                            {99.9f, 12.34f}, {-5.5f, 63.21f}, {27.18f, -31.4f}};

static uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

// Reference in single precision, in the order of operations the curve is
// defined by: per term, the binomial coefficient (here from Pascal's
// triangle, exact in a float) times powf(u, i) times powf(1 - u, n - 1 - i),
// each product rounded to float; then x += weight * p.x in float. Every
// intermediate goes through a float variable, so nothing is held wider.
static control_point reference_point(const control_point *p, int n, float u) {
  int row[13] = {1};
  for (int k = 1; k < n; k++)
    for (int i = k; i > 0; i--) row[i] += row[i - 1];
  const float u_diff = 1.0f - u;
  float x = 0.0f, y = 0.0f;
  for (int i = 0; i < n; i++) {
    const float binomial = (float)row[i];
    float weight = binomial * powf(u, (float)i);
    weight = weight * powf(u_diff, (float)(n - 1 - i));
    const float term_x = weight * p[i].x;
    const float term_y = weight * p[i].y;
    x = x + term_x;
    y = y + term_y;
  }
  return {x, y};
}

// The parameter values of a drawing: a running sum in single precision of
// the step 1 / num_segments formed in double, while it is at most 1.
static std::vector<float> reference_parameters(int num_segments) {
  std::vector<float> us;
  const double step = 1.0 / (double)num_segments;
  float u = 0.0f;
  while (u <= 1.0f) {
    us.push_back(u);
    const double next = (double)u + step;
    u = (float)next;
  }
  return us;
}

// Reference: repeated linear interpolation, independent of Bernstein weights.
static control_point de_casteljau(const control_point *p, int n, double u) {
  std::vector<double> x, y;
  for (int i = 0; i < n; i++) x.push_back(p[i].x), y.push_back(p[i].y);
  for (int level = n - 1; level > 0; level--)
    for (int i = 0; i < level; i++) {
      x[i] = (1 - u) * x[i] + u * x[i + 1];
      y[i] = (1 - u) * y[i] + u * y[i + 1];
    }
  return {(float)x[0], (float)y[0]};
}

TEST(BezierFactorial, KnownValues) {
  struct {
    int x, expected;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {5, 120}, {12, 479001600}};
  for (const auto &c : cases) EXPECT_EQ(F(c.x), c.expected) << "F(" << c.x << ")";
}

TEST(BezierEvaluate, EndPointsAreExactForEveryDegree) {
  for (int n = 2; n <= 6; n++) {
    SCOPED_TRACE(n);
    float x, y;
    evaluate_bezier_curve(&x, &y, start_points, n, 0.0f);
    EXPECT_EQ(x, start_points[0].x);
    EXPECT_EQ(y, start_points[0].y);
    evaluate_bezier_curve(&x, &y, start_points, n, 1.0f);
    EXPECT_EQ(x, start_points[n - 1].x);
    EXPECT_EQ(y, start_points[n - 1].y);
  }
}

TEST(BezierEvaluate, MidpointOfStartCubic) {
  float x, y;
  evaluate_bezier_curve(&x, &y, start_points, 4, 0.5f);
  EXPECT_EQ(x, 53.75f);
  EXPECT_EQ(y, 43.75f);
}

// Every bit, for 1 to 6 points, at the parameters of drawings whose segment
// counts are not powers of two (so u rounds), for round and odd coordinates.
TEST(BezierEvaluate, SinglePrecisionToTheBit) {
  const control_point *sets[] = {start_points, odd_points};
  int evaluations = 0, mismatches = 0;
  std::string first;
  for (const control_point *p : sets)
    for (int n = 1; n <= 6; n++)
      for (int num_segments : {3, 10, 11, 997})
        for (float u : reference_parameters(num_segments)) {
          float x, y;
          evaluate_bezier_curve(&x, &y, p, n, u);
          const control_point r = reference_point(p, n, u);
          evaluations++;
          if (bits(x) == bits(r.x) && bits(y) == bits(r.y)) continue;
          if (mismatches++ == 0)
            first = testing::PrintToString(n) + " points, u = " + testing::PrintToString(u) + ": got (" +
                    testing::PrintToString(x) + ", " + testing::PrintToString(y) + "), expected (" +
                    testing::PrintToString(r.x) + ", " + testing::PrintToString(r.y) + ")";
        }
  EXPECT_EQ(mismatches, 0) << "of " << evaluations << " evaluations; first: " << first;
}

TEST(BezierEvaluate, AgreesWithDeCasteljau) {
  const float us[] = {0.1f, 0.25f, 0.5f, 0.7f, 0.95f};
  for (int n = 2; n <= 6; n++)
    for (float u : us) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " u=" << u);
      float x, y;
      evaluate_bezier_curve(&x, &y, start_points, n, u);
      control_point r = de_casteljau(start_points, n, u);
      EXPECT_NEAR(x, r.x, 1e-4);
      EXPECT_NEAR(y, r.y, 1e-4);
    }
}

TEST(BezierEvaluate, TwoPointsGiveTheStraightSegment) {
  const control_point seg[2] = {{-4, 10}, {12, 2}};
  const float us[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  for (float u : us) {
    SCOPED_TRACE(u);
    float x, y;
    evaluate_bezier_curve(&x, &y, seg, 2, u);
    EXPECT_FLOAT_EQ(x, -4 + 16 * u);
    EXPECT_FLOAT_EQ(y, 10 - 8 * u);
  }
}

TEST(BezierEvaluate, DegenerateCounts) {
  const control_point one[1] = {{7.5f, -3}};
  const float us[] = {0.0f, 0.3f, 1.0f};
  for (float u : us) {
    SCOPED_TRACE(u);
    float x = 99, y = 99;
    evaluate_bezier_curve(&x, &y, one, 1, u);
    EXPECT_EQ(x, 7.5f);
    EXPECT_EQ(y, -3.0f);
    for (int n : {0, -1}) {
      x = y = 99;
      evaluate_bezier_curve(&x, &y, start_points, n, u);
      EXPECT_EQ(x, 0.0f);
      EXPECT_EQ(y, 0.0f);
    }
  }
}

TEST(BezierIntersect, ReturnsZeroAndLeavesResultAlone) {
  float y = 42;
  EXPECT_EQ(intersect_cubic_bezier_curve(&y, start_points, 50), 0);
  EXPECT_EQ(y, 42);
}

// One line strip, num_segments + 1 vertices from the first to the last point;
// 65536 is the editor's largest count.
TEST(BezierDraw, VerticesOfOneLineStrip) {
  struct {
    int segments, n;
  } cases[] = {{16, 4}, {1, 4}, {1, 2}, {65536, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.segments << " segments, " << c.n << " points");
    fake_gl_reset();
    draw_bezier_curve(c.segments, start_points, c.n);
    ASSERT_GE(fake_gl_log.size(), 2u);
    EXPECT_EQ(fake_gl_log.front().name, "glBegin");
    EXPECT_EQ(fake_gl_log.front().args[0], GL_LINE_STRIP);
    EXPECT_EQ(fake_gl_log.back().name, "glEnd");
    std::vector<fake_gl_call> v = fake_gl_calls("glVertex2f");
    ASSERT_EQ(v.size(), (size_t)c.segments + 1);
    EXPECT_EQ(fake_gl_log.size(), v.size() + 2);
    EXPECT_EQ(v.front().args, (std::vector<double>{start_points[0].x, start_points[0].y}));
    EXPECT_EQ(v.back().args, (std::vector<double>{start_points[c.n - 1].x, start_points[c.n - 1].y}));
  }
}

TEST(BezierDraw, StartCubicNinthVertexIsTheMidpoint) {
  fake_gl_reset();
  draw_bezier_curve(16, start_points, 4);
  std::vector<fake_gl_call> v = fake_gl_calls("glVertex2f");
  ASSERT_EQ(v.size(), 17u);
  EXPECT_EQ(v[8].args[0], 53.75);
  EXPECT_EQ(v[8].args[1], 43.75);
}

// Segment counts that are not powers of two: the rounded running sum decides
// the number of vertices and whether the last one lies at u = 1 (for 10
// segments it stops at u = 0.9000001, for 100,000 after 99,902 vertices).
// Every vertex is the reference point at its parameter, to the bit.
TEST(BezierDraw, RoundedParameterDecidesTheVertices) {
  struct {
    int segments, n;
    size_t vertices;
    bool ends_at_last_point;
  } cases[] = {{3, 4, 4, true},     {10, 4, 10, false},    {11, 5, 12, false},
               {50, 6, 51, false},  {999, 3, 1000, false}, {100000, 6, 99902, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.segments << " segments, " << c.n << " points");
    fake_gl_reset();
    draw_bezier_curve(c.segments, odd_points, c.n);
    const std::vector<fake_gl_call> v = fake_gl_calls("glVertex2f");
    ASSERT_EQ(v.size(), c.vertices);
    const std::vector<float> us = reference_parameters(c.segments);
    ASSERT_EQ(us.size(), c.vertices);
    int mismatches = 0;
    for (size_t k = 0; k < v.size(); k++) {
      const control_point r = reference_point(odd_points, c.n, us[k]);
      mismatches += bits((float)v[k].args[0]) != bits(r.x) || bits((float)v[k].args[1]) != bits(r.y);
    }
    EXPECT_EQ(mismatches, 0) << "vertices differ from the reference";
    const bool at_last = v.back().args[0] == odd_points[c.n - 1].x && v.back().args[1] == odd_points[c.n - 1].y;
    EXPECT_EQ(at_last, c.ends_at_last_point);
  }
}
