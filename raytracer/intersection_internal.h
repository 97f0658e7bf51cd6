/*
 * intersection_internal.h - internals of the intersection module, for its
 * own source files, its tests and its benchmarks. Not part of the interface
 * that other modules of the ray tracer use.
 */
#ifndef INTERSECTION_INTERNAL_H
#define INTERSECTION_INTERNAL_H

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
 * corners are read from scene_vertices. Adds 1 to num_triangles_tested on
 * every call. Returns 1 and fills t, p, n (tri.n as stored), i and material
 * of *ip on a hit; returns 0 and leaves *ip as it was on a miss. A NaN normal
 * passes every step: a hit with t = NaN.
 */
int ray_intersects_triangle(intersection_point *ip, triangle tri, vec3 ray_origin, vec3 ray_direction);

/* ---- query paths ---- */

/* Levels of the triangle loops: the literal scalar tests or a SIMD kernel. */
enum {
  INTERSECTION_LEVEL_SCALAR = 0,
  INTERSECTION_LEVEL_SSE2 = 1, /* 4 lanes, x86-64 baseline */
  INTERSECTION_LEVEL_AVX2 = 2  /* 8 lanes, used only when the CPU has AVX2 */
};

/*
 * intersection_level_override - the level the queries use: -1 (the default)
 * picks the best level the CPU has; 0..2 force that level for tests and
 * benchmarks (a SIMD level the CPU lacks falls back to the best one it has).
 * Whatever the level, a stale or missing triangle copy means the scalar path.
 */
extern int intersection_level_override;

/* intersection_cpu_level - the best level this CPU runs (SSE2 or AVX2). */
int intersection_cpu_level(void);

/*
 * intersection_active_level - the level the next query would take with the
 * scene as it is now: 0 when the triangle copy is stale or was never built.
 */
int intersection_active_level(void);

/* ---- structure-of-arrays copy of the scene's triangles ---- */

/* Lanes per block of the copy; the arrays are padded to a multiple of it. */
#define ISECT_BLOCK 8

/*
 * One array per component, each 'padded' floats long and 32-byte aligned.
 * Triangle k's corners are (ax, ay, az)[k], (bx, ...)[k], (cx, ...)[k]; its
 * normal is (nx, ny, nz)[k]; e0 = Vb - Va, e1 = Vc - Vb, e2 = Va - Vc are
 * the edge vectors of the inside test, formed exactly as the scalar test
 * forms them. Padding lanes and triangles with a corner index outside the
 * vertex array have a zero normal and zero corners; the kernels mask the
 * padding lanes off.
 */
typedef struct isect_soa {
  int count;  /* triangles in the copy */
  int padded; /* count rounded up to a multiple of ISECT_BLOCK */
  float *nx, *ny, *nz;
  float *ax, *ay, *az;
  float *bx, *by, *bz;
  float *cx, *cy, *cz;
  float *e0x, *e0y, *e0z;
  float *e1x, *e1y, *e1z;
  float *e2x, *e2y, *e2z;
} isect_soa;

/*
 * Kernels over the copy, one pair per SIMD level. Each returns the index of
 * the triangle the scalar loop would have settled on, or -1.
 *
 * isect_nearest_*: among the triangles whose test hits with t < *t_nearest,
 * the one with the smallest t, the lowest index on ties; lowers *t_nearest
 * to its t. neg_c, when not null, holds -((ray_origin - Va) . n) per
 * triangle for this very origin (padded length); otherwise it is computed.
 *
 * isect_any_*: the lowest index whose test hits at any t >= 0 (or NaN).
 */
int isect_nearest_sse2(const isect_soa *s, const float *neg_c, vec3 ray_origin, vec3 ray_direction,
                       float *t_nearest);
int isect_any_sse2(const isect_soa *s, vec3 ray_origin, vec3 ray_direction);
int isect_nearest_avx2(const isect_soa *s, const float *neg_c, vec3 ray_origin, vec3 ray_direction,
                       float *t_nearest);
int isect_any_avx2(const isect_soa *s, vec3 ray_origin, vec3 ray_direction);

/* isect_neg_c_* - fill neg_c[k] = -((ray_origin - Va[k]) . n[k]) for all padded lanes. */
void isect_neg_c_sse2(const isect_soa *s, vec3 ray_origin, float *neg_c);
void isect_neg_c_avx2(const isect_soa *s, vec3 ray_origin, float *neg_c);

#endif /* INTERSECTION_INTERNAL_H */
