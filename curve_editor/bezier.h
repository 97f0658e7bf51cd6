// bezier.h - planar Bezier curves of any degree: evaluation in Bernstein form
// and drawing as an OpenGL line strip.
#ifndef BEZIER_H
#define BEZIER_H

// A point of the plane in the editor's world units.
struct control_point {
  float x;
  float y;
};

// F - the factorial x! as an integer product, F(0) = 1.
//   x: 0 to 12 (13! overflows a 32-bit int; larger x is not defined).
//   Result: x!.
int F(int x);

// evaluate_bezier_curve - the point of a Bezier curve at one parameter value.
//   x, y: receive the point, in the control points' units.
//   p: n control points; the curve has degree n - 1.
//   n: number of control points; n <= 0 gives (0, 0), n = 1 the one point.
//   u: curve parameter, 0 at p[0] and 1 at p[n - 1] (exactly, at both ends).
void evaluate_bezier_curve(float *x, float *y, const control_point *p, int n, float u);

// draw_bezier_curve - draw the curve as one GL_LINE_STRIP in the current colour.
//   num_segments: at least 1 and below 2^25 (beyond, the single-precision
//     parameter stops advancing). For a power of two the strip has
//     num_segments + 1 vertices at u = k / num_segments.
//   p, n: as for evaluate_bezier_curve.
void draw_bezier_curve(int num_segments, const control_point *p, int n);

// intersect_cubic_bezier_curve - placeholder for a curve/vertical-line query.
//   y, p, x: not used; y is never written.
//   Result: always 0.
int intersect_cubic_bezier_curve(float *y, const control_point *p, float x);

#endif
