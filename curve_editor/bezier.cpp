// bezier.cpp - see bezier.h. All arithmetic is single precision except the
// parameter step of the drawing loop, which is formed in double.
#include "bezier.h"

#include <GL/gl.h>
#include <cmath>

int F(int x) {
  int result = 1;
  for (int k = 2; k <= x; k++) result *= k;
  return result;
}

void evaluate_bezier_curve(float *x, float *y, const control_point *p, int n, float u) {
  *x = 0.0f;
  *y = 0.0f;
  float u_diff = 1.0f - u;
  for (int i = 0; i < n; i++) {
    // Binomial coefficient: integer factorials, one floating-point division.
    // powf(0, 0) is 1, so the end terms survive at u = 0 and u = 1.
    float scalar = (float)F(n - 1) / (float)(F(i) * F(n - 1 - i)) * powf(u, (float)i) *
                   powf(u_diff, (float)(n - 1 - i));
    *x += scalar * p[i].x;
    *y += scalar * p[i].y;
  }
}

void draw_bezier_curve(int num_segments, const control_point *p, int n) {
  glBegin(GL_LINE_STRIP);
  float u = 0.0f;
  do {
    float x, y;
    evaluate_bezier_curve(&x, &y, p, n, u);
    glVertex2f(x, y);
    u = (float)(u + 1.0 / num_segments);
  } while (u <= 1.0f);
  glEnd();
}

int intersect_cubic_bezier_curve(float *, const control_point *, float) { return 0; }
