// literal_render.cpp - the literal baseline of bench_render: a rendering as
// the algorithm reads, one thread, every ray against every sphere and every
// triangle with the scalar tests, the vector operations written inline
// (static inline copies of the v3_ operations). Built in its own translation
// unit at -O2 (bench/CMakeLists.txt), -ffp-contract=off as everywhere.
#include <cmath>

#include "bench_literal.h"
#include "camera_math.h"
#include "framebuffer.h"
#include "scene.h"

namespace {

inline vec3 mk(float x, float y, float z) { return vec3{x, y, z}; }
inline vec3 sub(vec3 a, vec3 b) { return mk(a.x - b.x, a.y - b.y, a.z - b.z); }
inline vec3 add(vec3 a, vec3 b) { return mk(a.x + b.x, a.y + b.y, a.z + b.z); }
inline vec3 mul(vec3 a, float s) { return mk(s * a.x, s * a.y, s * a.z); }
inline vec3 neg(vec3 a) { return mk(-a.x, -a.y, -a.z); }
// Float addition is not associative, so x and y are summed before z; bench_render compares pixels
// byte by byte, and another grouping could move a hit across an edge.
inline float dot(vec3 a, vec3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline vec3 cross(vec3 a, vec3 b) { return mk(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
// Squares, sum and root are formed in double and only the quotients are rounded to float; a zero
// vector divides 0 by 0 and gives NaN.
inline vec3 normalize(vec3 a) {
  const double l = std::sqrt((double)a.x * a.x + (double)a.y * a.y + (double)a.z * a.z);
  return mk((float)(a.x / l), (float)(a.y / l), (float)(a.z / l));
}

// Solves for the ray parameter t as a quadratic. With o = (3, 0, 0), d = (-1, 0, 0) and a unit
// sphere at the origin, A = 1, B = -6, C = 8 and D = 4, so t = (6 - 2) / 2 = 2.
inline int sphere_hit(intersection_point *ip, const sphere &s, vec3 o, vec3 d) {
  const float A = dot(d, d);
  const vec3 diff = sub(o, s.center);
  const float B = 2.0f * dot(diff, d);
  const float C = dot(diff, diff) - s.radius * s.radius;
  const float D = B * B - 4.0f * A * C;
  if (D < 0) return 0;
  const float r = std::sqrt(D);
  float t = (-B - r) / (2.0f * A);
  if (t < 0) {
    // The near root is behind the origin; the far one is still a hit when the ray starts inside
    // the sphere.
    t = (-B + r) / (2.0f * A);
    if (t < 0) return 0;
  }
  ip->t = t;
  ip->p = add(o, mul(d, t));
  ip->n = normalize(sub(ip->p, s.center));
  ip->i = normalize(neg(d));
  ip->material = s.material;
  return 1;
}

inline int triangle_hit(intersection_point *ip, const triangle &tri, vec3 o, vec3 d, long long *tests) {
  // Counted before the early returns, so the total is rays times triangles whatever is hit.
  ++*tests;
  const float denom = dot(d, tri.n);
  // Comparisons with NaN are false, so a triangle with a NaN normal passes every rejection and
  // returns 1 with t NaN; the caller's ip2.t < t_nearest then drops it.
  if ((double)denom > -1e-6 && (double)denom < 1e-6) return 0;
  if (denom > 0) return 0;
  const vec3 va = scene_vertices[tri.v[0]], vb = scene_vertices[tri.v[1]], vc = scene_vertices[tri.v[2]];
  const float t = -dot(sub(o, va), tri.n) / denom;
  if (t < 0) return 0;
  const vec3 p = add(o, mul(d, t));
  // With the corners counter-clockwise around the normal, p must not lie outside any of the three
  // edges; zero passes, so a point exactly on an edge is inside.
  if (dot(cross(sub(vb, va), sub(p, va)), tri.n) < 0) return 0;
  if (dot(cross(sub(vc, vb), sub(p, vb)), tri.n) < 0) return 0;
  if (dot(cross(sub(va, vc), sub(p, vc)), tri.n) < 0) return 0;
  ip->t = t;
  ip->p = p;
  ip->n = tri.n;
  ip->i = normalize(neg(d));
  ip->material = tri.material;
  return 1;
}

// put_pixel's conversion: the low eight bits of the truncated product (the
// scene's colours keep it within the int range).
inline unsigned char to_byte(float c) { return (unsigned char)(int)(c * 255.0f); }

}  // namespace

// pixels must hold the whole picture even for a band, because row j is written at its absolute
// offset.
long long literal_render_rows(int first, int count, unsigned char *pixels) {
  long long tests = 0;
  const vec3 eye = scene_camera_position;
  const vec3 forward = normalize(sub(scene_camera_lookat, eye));
  const vec3 right = normalize(cross(forward, mk(0, 0, 1)));
  const vec3 up = cross(right, forward);
  const double vfov_radians = VFOV / 180.0 * M_PI;
  const float plane_h = (float)(2.0 * tan(vfov_radians / 2.0));
  const float plane_w = plane_h * ((float)framebuffer_width / (float)framebuffer_height);
  for (int j = first; j < first + count; j++) {
    // Samples pixel centres with row 0 at the top: of 512 rows, row 0 gives (0.5 - 0.5 / 512) *
    // plane_h.
    const float sy = (0.5f - ((float)j + 0.5f) / (float)framebuffer_height) * plane_h;
    for (int i = 0; i < framebuffer_width; i++) {
      const float sx = (((float)i + 0.5f) / (float)framebuffer_width - 0.5f) * plane_w;
      const vec3 d = add(add(forward, mul(right, sx)), mul(up, sy));
      intersection_point ip, ip2;
      int have_hit = 0;
      float t_nearest = 1000000.0f;
      for (int s = 0; s < scene_num_spheres; s++)
        if (sphere_hit(&ip2, scene_spheres[s], eye, d) && ip2.t < t_nearest) {
          t_nearest = ip2.t;
          have_hit = 1;
          ip = ip2;
        }
      for (int t = 0; t < scene_num_triangles; t++)
        if (triangle_hit(&ip2, scene_triangles[t], eye, d, &tests) && ip2.t < t_nearest) {
          t_nearest = ip2.t;
          have_hit = 1;
          ip = ip2;
        }
      const vec3 c = have_hit ? mk(1, 0, 0) : scene_background_color;
      unsigned char *px = pixels + 3 * ((size_t)j * framebuffer_width + i);
      px[0] = to_byte(c.x);
      px[1] = to_byte(c.y);
      px[2] = to_byte(c.z);
    }
  }
  return tests;
}
