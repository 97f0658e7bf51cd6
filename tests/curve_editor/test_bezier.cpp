// Bezier evaluation and drawing: exact end points, known points of the start
// cubic, degenerate counts, and agreement with de Casteljau's construction.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <vector>

#include "bezier.h"
#include "fake_gl.h"

// The editor's start points: a cubic from the first four, up to six in use.
static const control_point start_points[6] = {{10, 20}, {50, 80}, {60, 10}, {90, 60}, {80, 80}, {100, 80}};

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
  EXPECT_FLOAT_EQ(x, 53.75f);
  EXPECT_FLOAT_EQ(y, 43.75f);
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
  EXPECT_FLOAT_EQ(v[8].args[0], 53.75f);
  EXPECT_FLOAT_EQ(v[8].args[1], 43.75f);
}
