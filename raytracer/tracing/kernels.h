/*
 * kernels.h - the SIMD kernels over the triangle copy (intersection_simd.cpp,
 * one source intersection_kernel.inc per instruction set): what each entry
 * computes, and the table of them by instruction set. Internal to the
 * tracing layer, its tests and benchmarks.
 */
#ifndef INTERSECTION_KERNELS_H
#define INTERSECTION_KERNELS_H

#include "cpu_facts.h"
#include "triangle_copy.h"
#include "types.h"

/* Most rays one call of a tile kernel takes: intersection_nearest_tile
 * splits its rays into tiles of this many. */
#define INTERSECTION_TILE_MAX 16

/*
 * The kernel of one instruction set over the copy; every instruction set makes the same
 * float operations in the same order (intersection_kernel.inc), so they
 * differ in speed only.
 *
 * nearest: among the triangles whose test hits with t < *t_nearest, the one
 *   with the smallest t, the lowest scene index on ties; lowers *t_nearest
 *   to its t and returns its scene index, or -1. table, when not null, is an origin table: it holds
 *   -((ray_origin - Va) . n) per triangle for this very origin (padded
 *   length); otherwise the kernel computes it.
 * nearest_tile: nearest for n (1..INTERSECTION_TILE_MAX) rays of one origin
 *   at once, every block of triangles tested against all n rays before the
 *   next; ray r's bound and result are t_nearest[r] and best[r] (a scene
 *   index; -1: none).
 * any: the lowest scene index whose test hits at any t >= 0 (or NaN), or -1.
 * fill_origin_table: table[k] = -((ray_origin - Va) . n[k]) for the lanes
 *   first .. end - 1 (multiples of INTERSECTION_BLOCK, end <= padded).
 * block_nearest: nearest for the one block of INTERSECTION_BLOCK lanes
 *   from lane b on, updating *t_best and *best (-1: none kept yet).
 * block_nearest_tile: block_nearest for the rays r of a tile whose bit r
 *   is set in 'rays', each with its own t_best[r] and best[r].
 */
typedef struct intersection_kernel {
  int (*nearest)(const intersection_soa *s, const float *table, vec3 ray_origin, vec3 ray_direction,
                 float *t_nearest);
  void (*nearest_tile)(const intersection_soa *s, const float *table, vec3 ray_origin, const vec3 *ray_directions,
                       int n, float *t_nearest, int *best);
  int (*any)(const intersection_soa *s, vec3 ray_origin, vec3 ray_direction);
  void (*fill_origin_table)(const intersection_soa *s, vec3 ray_origin, float *table, int first, int end);
  void (*block_nearest)(const intersection_soa *s, const float *table, vec3 ray_origin, vec3 ray_direction, int b,
                        float *t_best, int *best);
  void (*block_nearest_tile)(const intersection_soa *s, const float *table, vec3 ray_origin,
                             const vec3 *ray_directions, unsigned rays, int b, float *t_best, int *best);
} intersection_kernel;

/* The kernels by instruction set; entry 0 (scalar) is all null. Call an instruction set's
 * functions only when intersection_isa_supported(isa). */
extern const intersection_kernel intersection_kernels[INTERSECTION_ISA_COUNT];

#endif /* INTERSECTION_KERNELS_H */
