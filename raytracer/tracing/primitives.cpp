/*
 * primitives.cpp - the ray-sphere and ray-triangle tests. They are the
 * reference of every query path: each step is the vector operation it
 * names, in that order; the SIMD kernels (intersection_kernel.inc) make the
 * same float operations per lane.
 */
#include <cmath>

#include "primitives.h"
#include "queries.h"
#include "scene.h"

int ray_intersects_sphere(intersection_point *ip, sphere sph, vec3 ray_origin, vec3 ray_direction) {
  float A = v3_dotprod(ray_direction, ray_direction);
  vec3 diff = v3_subtract(ray_origin, sph.center);
  float B = 2.0f * v3_dotprod(diff, ray_direction);
  float C = v3_dotprod(diff, diff) - sph.radius * sph.radius;
  float D = B * B - 4.0f * A * C;
  if (D < 0) return 0;  // D = 0: the ray touches; both roots are the same point

  float s = std::sqrt(D);
  float t_hit = (-B - s) / (2.0f * A);
  if (t_hit < 0) {
    t_hit = (-B + s) / (2.0f * A);  // origin inside: where the ray leaves
    if (t_hit < 0) return 0;
  }

  ip->t = t_hit;
  ip->p = v3_add(ray_origin, v3_multiply(ray_direction, t_hit));
  ip->n = v3_normalize(v3_subtract(ip->p, sph.center));
  ip->i = v3_normalize(v3_negate(ray_direction));
  ip->material = sph.material;
  return 1;
}

int ray_intersects_triangle(intersection_point *ip, triangle tri, vec3 ray_origin, vec3 ray_direction) {
  intersection_tests_counter()++;

  float denom = v3_dotprod(ray_direction, tri.n);
  // Parallel to the plane, compared in double against the double constants.
  if ((double)denom > -1e-6 && (double)denom < 1e-6) return 0;
  if (denom > 0) return 0;  // back face

  vec3 va = scene_vertices[tri.v[0]];
  vec3 vb = scene_vertices[tri.v[1]];
  vec3 vc = scene_vertices[tri.v[2]];

  float t_plane = -v3_dotprod(v3_subtract(ray_origin, va), tri.n) / denom;
  if (t_plane < 0) return 0;  // plane behind the origin; t = 0 goes on

  vec3 p = v3_add(ray_origin, v3_multiply(ray_direction, t_plane));
  // Inside test against the stored normal; 0 (on an edge) passes.
  if (v3_dotprod(v3_crossprod(v3_subtract(vb, va), v3_subtract(p, va)), tri.n) < 0) return 0;
  if (v3_dotprod(v3_crossprod(v3_subtract(vc, vb), v3_subtract(p, vb)), tri.n) < 0) return 0;
  if (v3_dotprod(v3_crossprod(v3_subtract(va, vc), v3_subtract(p, vc)), tri.n) < 0) return 0;

  ip->t = t_plane;
  ip->p = p;
  ip->n = tri.n;
  ip->i = v3_normalize(v3_negate(ray_direction));
  ip->material = tri.material;
  return 1;
}
