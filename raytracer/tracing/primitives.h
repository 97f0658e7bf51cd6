/*
 * primitives.h - the scalar ray-sphere and ray-triangle tests
 * (primitives.cpp), the reference of every query path. Internal to the
 * tracing layer, its tests and benchmarks.
 */
#ifndef INTERSECTION_PRIMITIVES_H
#define INTERSECTION_PRIMITIVES_H

#include "intersection.h"
#include "types.h"

/*
 * ray_intersects_sphere - test the ray ray_origin + t*ray_direction, t >= 0,
 * against sph. Returns 1 and fills t, p, n, i and material of *ip on a hit
 * (ray_level untouched); returns 0 and leaves *ip as it was on a miss.
 * Counts nothing.
 */
int ray_intersects_sphere(intersection_point *ip, sphere sph, vec3 ray_origin, vec3 ray_direction);

/*
 * ray_intersects_triangle - test the ray against the front of tri, whose
 * corners are read from scene_vertices. Adds 1 to the triangle-test counter
 * of the calling thread (see intersection_count_into) on every call. Returns
 * 1 and fills t, p, n (tri.n as stored), i and material of *ip on a hit;
 * returns 0 and leaves *ip as it was on a miss. A NaN normal passes every
 * step: a hit with t = NaN.
 */
int ray_intersects_triangle(intersection_point *ip, triangle tri, vec3 ray_origin, vec3 ray_direction);

#endif /* INTERSECTION_PRIMITIVES_H */
