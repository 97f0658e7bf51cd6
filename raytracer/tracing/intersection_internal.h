/*
 * intersection_internal.h - internals of the intersection module, for its
 * own source files, its tests and its benchmarks: the primitive tests, the
 * kernels and their triangle copy, and the knobs that force a path. Not part
 * of the interface that other modules of the ray tracer use.
 */
#ifndef INTERSECTION_INTERNAL_H
#define INTERSECTION_INTERNAL_H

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

/* ---- query paths ---- */

/* Instruction sets of the triangle loops: the literal scalar tests or a SIMD kernel. */
enum {
  INTERSECTION_ISA_SCALAR = 0,
  INTERSECTION_ISA_SSE2 = 1,   /* 4 lanes, x86-64 baseline */
  INTERSECTION_ISA_AVX2 = 2,   /* 8 lanes, only when the CPU has AVX2 */
  INTERSECTION_ISA_AVX512 = 3, /* 16 lanes (AVX-512F), only when the CPU has it */
  INTERSECTION_ISA_COUNT = 4
};

/*
 * intersection_isa_override - the instruction set the queries use: -1 (the default)
 * takes intersection_default_isa(); 0..3 force that instruction set for tests and
 * benchmarks (an instruction set the CPU lacks falls back to the default one).
 * Whatever the instruction set, a stale or missing triangle copy means the scalar path.
 * Set it only while no query runs on another thread.
 */
extern int intersection_isa_override;

/* intersection_isa_supported - 1 when this CPU runs the instruction set (scalar and SSE2 always). */
int intersection_isa_supported(int isa);

/* intersection_cpu_isa - the widest instruction set this CPU runs. */
int intersection_cpu_isa(void);

/*
 * intersection_default_isa - the instruction set taken when nothing is forced: the
 * widest instruction set the CPU has, which is also the fastest on the CPUs measured
 * (see intersection.cpp).
 */
int intersection_default_isa(void);

/* intersection_isa_name - "scalar", "sse2", "avx2" or "avx512". */
const char *intersection_isa_name(int isa);

/*
 * intersection_active_isa - the instruction set the next query would take with the
 * scene as it is now: 0 when the triangle copy is stale or was never built.
 */
int intersection_active_isa(void);

/*
 * intersection_tile_threshold_override - bytes of triangle copy above which
 * intersection_use_tiles() answers 1: -1 (the default) takes the core's own
 * second-level cache (intersection_cache_bytes()); 0 forces tiles for any
 * non-empty copy, for tests. Set it only while no query runs.
 *
 * Why not the shared last-level cache: a copy that fits there but not in a
 * core's own cache is read from it once per ray by every worker, and all
 * cores together run out of its bandwidth; bench_render measured tiles 1.3x
 * (one worker) to 1.6x (15 workers) faster on 100,000 triangles (8.8 MB of
 * copy, a 32 MiB shared cache, 1 MiB per core).
 */
extern long long intersection_tile_threshold_override;

/* intersection_cache_bytes - size of one core's second-level cache in
 * bytes, from /sys (else sysconf); 1 MiB when neither tells. */
long long intersection_cache_bytes(void);

/* ---- structure-of-arrays copy of the scene's triangles ---- */

/* Lanes per block of the copy: the widest kernel's; the arrays are padded
 * to a multiple of it. */
#define INTERSECTION_BLOCK 16

/* Three arrays of one vector quantity, a component each. */
typedef struct intersection_soa3 {
  float *x, *y, *z;
} intersection_soa3;

/*
 * One array per component, each 'padded' floats long and 64-byte aligned.
 * Lane k holds scene triangle index[k]: the lanes are ordered so that the
 * triangles of a block face alike (by normal direction, then position),
 * whatever the order of the scene arrays. Lane k's normal is n[k] and its
 * first corner Va is a[k] (the plane offset is taken from Va, as in the
 * scalar test). The inside test's three edges (e x (p - v)) . n, formed
 * exactly as the scalar test forms them, are stored in the order the
 * kernels test them: edge slot j holds e[j] and v[j], one of (Vb - Va, Va),
 * (Vc - Vb, Vb), (Va - Vc, Vc); a lane passes only when all three pass, so
 * the order changes no result, and it is chosen so that the lanes of a block
 * tend to fail on the same slot. Padding lanes and triangles with a corner
 * index outside the vertex array have a zero normal and zero corners; the
 * kernels mask the padding lanes off.
 *
 * Per block b of INTERSECTION_BLOCK lanes: block_min[b] is the lowest scene
 * index among its lanes (INT_MAX for padding only); cone[4b .. 4b + 3] is a
 * normal cone (axis x, y, z and reach): a ray direction d with
 * d . axis > |d| reach faces away from every lane of the block (their
 * denominators rounded as the kernels round them exceed the parallel
 * limit), so the block can be skipped unread; reach is +infinity where no
 * such bound holds (a NaN or infinite normal).
 */
typedef struct intersection_soa {
  int count;  /* triangles in the copy */
  int padded; /* count rounded up to a multiple of INTERSECTION_BLOCK */
  int *index; /* scene triangle index per lane; -1 on padding lanes */
  int *block_min;
  double *cone;
  intersection_soa3 n, a;
  intersection_soa3 e[3], v[3];
} intersection_soa;

/*
 * intersection_lane_triangle - the scene index of the triangle in lane k of
 * the current copy; -1 for a padding lane, a lane beyond the copy, or no
 * current copy. For tests that check where triangles land.
 */
int intersection_lane_triangle(int k);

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
 *   to its t and returns its scene index, or -1. origin_table, when not null, holds
 *   -((ray_origin - Va) . n) per triangle for this very origin (padded
 *   length); otherwise the kernel computes it.
 * nearest_tile: nearest for n (1..INTERSECTION_TILE_MAX) rays of one origin
 *   at once, every block of triangles tested against all n rays before the
 *   next; ray r's bound and result are t_nearest[r] and best[r] (a scene
 *   index; -1: none).
 * any: the lowest scene index whose test hits at any t >= 0 (or NaN), or -1.
 * origin_table: fill origin_table[k] = -((ray_origin - Va[k]) . n[k]) for all padded lanes.
 */
typedef struct intersection_kernel {
  int lanes;
  int (*nearest)(const intersection_soa *s, const float *origin_table, vec3 ray_origin, vec3 ray_direction,
                 float *t_nearest);
  void (*nearest_tile)(const intersection_soa *s, const float *origin_table, vec3 ray_origin, const vec3 *ray_directions,
                       int n, float *t_nearest, int *best);
  int (*any)(const intersection_soa *s, vec3 ray_origin, vec3 ray_direction);
  void (*origin_table)(const intersection_soa *s, vec3 ray_origin, float *origin_table);
} intersection_kernel;

/* The kernels by instruction set; entry 0 (scalar) is all null. Call an instruction set's
 * functions only when intersection_isa_supported(isa). */
extern const intersection_kernel intersection_kernels[INTERSECTION_ISA_COUNT];

#endif /* INTERSECTION_INTERNAL_H */
