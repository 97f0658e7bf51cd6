/*
 * intersection_internal.h - internals of the intersection module, for its
 * own source files, its tests and its benchmarks: the primitive tests, the
 * kernels and their triangle copy, and the path the queries take. Not part
 * of the interface that other modules of the ray tracer use.
 */
#ifndef INTERSECTION_INTERNAL_H
#define INTERSECTION_INTERNAL_H

#include <cstddef>
#include <cstdint>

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

/* intersection_query_path - the path of the last intersection_use_path
 * (the default path before the first), which the queries take. */
intersection_path intersection_query_path(void);

/* intersection_isa_supported - 1 when this CPU runs the instruction set (scalar and SSE2 always). */
int intersection_isa_supported(int isa);

/* intersection_cpu_isa - the widest instruction set this CPU runs. */
int intersection_cpu_isa(void);

/*
 * intersection_default_isa - the instruction set taken when nothing is forced: the
 * widest instruction set the CPU has, which is also the fastest on the CPUs measured
 * (bench/README.md).
 */
int intersection_default_isa(void);

/* intersection_isa_name - "scalar", "sse2", "avx2" or "avx512". */
const char *intersection_isa_name(int isa);

/*
 * intersection_active_isa - the instruction set the next query would take with the
 * scene as it is now: 0 when the triangle copy is stale or was never built.
 */
int intersection_active_isa(void);

/* intersection_cache_bytes - size of one core's second-level cache in
 * bytes, from /sys (else sysconf); 1 MiB when neither tells. The default
 * tile threshold (intersection_path): why not the shared last-level cache?
 * A copy that fits there but not in a core's own cache is read from it
 * once per ray by every worker, and all cores together run out of its
 * bandwidth (bench/README.md, "Ray tiles"). */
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
 * triangles of a block lie close together (by place, then normal
 * direction; triangle_copy.cpp), whatever the order of the scene arrays.
 * Lane k's normal is n[k]. The inside test's three edges (e x (p - v)) . n
 * are tested in the order of the edge slots: slot j starts at corner v[j]
 * and its edge is e_j = v[j + 1 mod 3] - v[j], which the kernels form with
 * the float subtraction of the scalar test, so it has the scalar edge's
 * bits. The corners are the scene triangle's in its own cyclic order,
 * rotated so that the lanes of a block tend to fail on the same slot (a lane
 * passes only when all three pass, so the order changes no result);
 * anchor_slot[k] is the slot whose corner is the scene triangle's first
 * corner Va, from which the plane offset is taken, as in the scalar test.
 * Padding lanes and triangles with a corner index outside the vertex array
 * have a zero normal and zero corners; the kernels mask the padding lanes
 * off.
 *
 * Per block b of INTERSECTION_BLOCK lanes: block_lowest_index[b] is the
 * lowest scene index among its lanes (INT_MAX for padding only);
 * cone[4b .. 4b + 3] is a normal cone (axis x, y, z and reach): a ray
 * direction d with d . axis > |d| reach faces away from every lane of the
 * block (their denominators rounded as the kernels round them exceed the
 * parallel limit), so the block can be skipped unread; reach is +infinity
 * where no such bound holds (a NaN or infinite normal).
 */
typedef struct intersection_soa {
  int count;  /* triangles in the copy */
  int padded; /* count rounded up to a multiple of INTERSECTION_BLOCK */
  int *index; /* scene triangle index per lane; -1 on padding lanes */
  int *block_lowest_index;
  double *cone;
  unsigned char *anchor_slot; /* 0, 1 or 2 per lane */
  intersection_soa3 n;
  intersection_soa3 v[3];
} intersection_soa;

/* Lane k of a copy as the bounds read it: its normal, the corner v_j and
 * edge e_j of edge slot j (e_j = v_(j+1 mod 3) - v_j, as the kernels form
 * it), and the scene triangle's first corner Va, which the plane offset
 * uses. Code outside the copy and the kernels reads lanes only through
 * these, so the copy's layout can change behind them. */
static inline vec3 intersection_lane_normal(const intersection_soa *s, int k) {
  return vec3{s->n.x[k], s->n.y[k], s->n.z[k]};
}
static inline vec3 intersection_lane_corner(const intersection_soa *s, int k, int j) {
  return vec3{s->v[j].x[k], s->v[j].y[k], s->v[j].z[k]};
}
static inline vec3 intersection_lane_edge(const intersection_soa *s, int k, int j) {
  const int next = j == 2 ? 0 : j + 1;
  return vec3{s->v[next].x[k] - s->v[j].x[k], s->v[next].y[k] - s->v[j].y[k], s->v[next].z[k] - s->v[j].z[k]};
}
static inline vec3 intersection_lane_anchor(const intersection_soa *s, int k) {
  return intersection_lane_corner(s, k, s->anchor_slot[k]);
}

/*
 * intersection_lane_triangle - the scene index of the triangle in lane k of
 * the current copy; -1 for a padding lane, a lane beyond the copy, or no
 * current copy. For tests that check where triangles land.
 */
int intersection_lane_triangle(int k);

/* Most rays one call of a tile kernel takes: intersection_nearest_tile
 * splits its rays into tiles of this many. */
#define INTERSECTION_TILE_MAX 16

/* intersection_current_copy - the copy when it describes the scene as it
 * is now (made since the scene's last change, for the same counts), else
 * null. */
const intersection_soa *intersection_current_copy(void);

/* intersection_origin_table_for - the eye's origin table
 * (intersection_prepare_origin) when it was made for exactly this origin,
 * bit for bit, and the copy is current; else null. */
const float *intersection_origin_table_for(vec3 ray_origin);

/*
 * What the preparations did, for tests and benchmarks (counts since the
 * start; times of the last step of each kind, in seconds). A rendering of
 * an unchanged scene makes no preparation: 'preparations' counts the
 * copies made (order, copy and tree), 'reuses' the calls that found the
 * copy current, 'trees' the tree builds, 'origin_tables' the origin tables
 * filled (none when the eye did not move either).
 */
typedef struct intersection_prepare_stats {
  long long preparations, reuses, trees, origin_tables;
  double order_seconds, copy_seconds, tree_seconds, table_seconds;
} intersection_prepare_stats;
extern intersection_prepare_stats intersection_prepare_statistics;

/*
 * intersection_radix_sort - sort the 64-bit words from[0 .. count - 1] by
 * their bits shift .. shift + key_bits - 1, stably, on at most 'workers'
 * threads, with to[0 .. count - 1] as the second buffer and 'counts'
 * (workers << 11 ints) for the digit counts. Returns the buffer that holds
 * the sorted words (from or to). The permutation is that of one thread's
 * stable sort, whatever the worker count: the lane order's sort.
 */
uint64_t *intersection_radix_sort(uint64_t *from, uint64_t *to, int count, int shift, int key_bits, int *counts,
                                  int workers);

/* intersection_allocate - 'bytes' of memory aligned to 64 bytes, through
 * the nothrow operator new, untouched: the threads that fill it take its
 * page faults. Null when the memory cannot be had. intersection_release
 * gives it back (null: nothing). */
void *intersection_allocate(size_t bytes);
void intersection_release(void *p);

/* ---- counters ---- */

/* intersection_tests_counter - the triangle-test counter the calling thread counts into. */
long long &intersection_tests_counter(void);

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

/* intersection_query_kernel - the kernel the queries take now, or null for
 * the scalar loops (scalar forced, or no current copy). */
const intersection_kernel *intersection_query_kernel(void);

/* ---- the block tree (block_tree.cpp) ---- */

/* One node: its box, low above high when no lane below it can be hit,
 * +-2^100 on every side when it bounds nothing (never skipped); in float,
 * rounded outward from the bound computed in double. */
typedef struct intersection_tree_node {
  float lo[3], hi[3];   /* grown by the margin's part that does not depend on the ray */
  float slope;          /* s of the part that does, s (|o|inf + t |d|inf), rounded up */
  float coordinate_max; /* the largest magnitude of a coordinate of the box, rounded up */
} intersection_tree_node;

/*
 * A complete binary tree over the blocks of the copy, in heap order: node
 * 1 the root, node i's children 2i and 2i + 1, block b's leaf at node
 * leaves + b (leaves: blocks rounded up to a power of two; the leaves
 * beyond the last block are empty). A node's box contains every point at
 * which a lane below it can report a hit, with the rounding margin derived
 * in block_tree.cpp.
 */
typedef struct intersection_tree {
  int leaves, blocks;
  intersection_tree_node *node; /* 2 leaves nodes, node 0 unused */
} intersection_tree;

/* Work of the tree walks: node tests and block tests, one per ray each (a
 * tile's block test of five rays counts five). Tests and benchmarks read
 * them; they never reach the user. */
typedef struct intersection_tree_stats {
  long long node_tests, block_tests;
} intersection_tree_stats;

/* intersection_tree_count_into - the calling thread's walks add their work
 * to *st from now on; null: they count nothing (the default). */
void intersection_tree_count_into(intersection_tree_stats *st);

/* intersection_tree_build - bounds and tree over the blocks of s, on at
 * most 'workers' threads; 0 when out of memory (no tree). */
int intersection_tree_build(const intersection_soa *s, int workers);

/* intersection_tree_release - give the tree's memory back (no tree until
 * the next intersection_tree_build): a changed scene's preparation does so
 * before it makes the new copy. */
void intersection_tree_release(void);

/* The margin of one lane as the tree bounds it (block_tree.cpp), its terms
 * in units of u = 2^-24: a hit reported at float t with float point p, q =
 * o + t d exactly, R_ray = |o|inf + t |d|inf, has |p - q|inf <= point u
 * R_ray; q within plane u (R_tri + R_ray) of the lane's plane; p projected
 * onto it at most edge u |p - v_j|inf outside side j of the lane's
 * projected triangle T'; and q inside T''s box lo .. hi grown by absolute
 * + slope (R_tri + R_ray). corner is the factor f of the growth at the
 * corners. */
typedef struct intersection_lane_margin {
  double lo[3], hi[3];
  double point, plane, edge, corner;
  double absolute, slope, r_tri;
} intersection_lane_margin;

/* intersection_tree_lane_margin - *m for lane k of s: 1 when bounded, 0
 * when the lane adds nothing (a zero or NaN normal), -1 when it makes its
 * block unbounded (*m then partly filled). */
int intersection_tree_lane_margin(const intersection_soa *s, int k, intersection_lane_margin *m);

/* intersection_tree_triangle_kind - what intersection_tree_lane_margin
 * returns for a lane holding the triangle of normal n and corners
 * corner[0..2] in scene order (its edges formed as the kernels form
 * them), whichever edge slot the lane tests first: for the lane order,
 * which puts the lanes the tree cannot bound into blocks of their own. */
int intersection_tree_triangle_kind(vec3 n, const vec3 corner[3]);

/* intersection_current_tree - the tree of the last intersection_tree_build,
 * or null; valid only while the copy it was built over is current. */
const intersection_tree *intersection_current_tree(void);

/* One ray as the node test reads it. */
typedef struct intersection_tree_ray_data {
  double o[3], d[3], inv[3]; /* inv: 1 / d per axis, 0 where d is 0 */
  double oinf, dinf;         /* |o|inf, |d|inf */
} intersection_tree_ray_data;

/* intersection_tree_ray - *r for the ray; 1 when the tree's bounds hold
 * for it up to t_bound (finite, |d|inf <= 2^40 and |o|inf + t_bound |d|inf
 * <= 2^40), else 0: the query then tests every block. */
int intersection_tree_ray(vec3 ray_origin, vec3 ray_direction, float t_bound, intersection_tree_ray_data *r);

/* intersection_tree_enters - 1 when the ray may meet the node's box
 * (grown by its margin) at some t in [0, t_best], with *t_enter the
 * (rounded down) t where it enters; 0 when no lane below the node can give
 * a hit the query would take at t <= t_best. */
int intersection_tree_enters(const intersection_tree_node *node, const intersection_tree_ray_data *r, float t_best,
                             double *t_enter);

/* intersection_tree_nearest - kernel->nearest by way of the tree: the same
 * result, testing only the blocks whose nodes the ray enters. */
int intersection_tree_nearest(const intersection_kernel *kernel, const intersection_soa *s, const float *table,
                              vec3 ray_origin, vec3 ray_direction, const intersection_tree_ray_data *r,
                              float *t_nearest);

/* intersection_tree_nearest_tile - kernel->nearest_tile by way of the
 * tree, r[q] the node data of ray q (n <= INTERSECTION_TILE_MAX). */
void intersection_tree_nearest_tile(const intersection_kernel *kernel, const intersection_soa *s, const float *table,
                                    vec3 ray_origin, const vec3 *ray_directions, const intersection_tree_ray_data *r,
                                    int n, float *t_nearest, int *best);

/* ---- the sphere tree (sphere_tree.cpp) ---- */

/* intersection_sphere_tests - sphere tests made by the tree's walks on
 * this thread; a statistic for tests (no counter of the queries). */
extern thread_local long long intersection_sphere_tests;

/* intersection_sphere_tree_build - the tree over the current scene's
 * spheres, on at most 'workers' threads; 0 when out of memory (no tree: the
 * queries test every sphere). Called by intersection_prepare_on. */
int intersection_sphere_tree_build(int workers);

/* intersection_sphere_tree_current - 1 when the sphere tree was built for
 * the scene as it is now (its generation, spheres and count), so a
 * preparation keeps it. */
int intersection_sphere_tree_current(void);

/*
 * intersection_sphere_tree_nearest - the spheres' part of the nearest-hit
 * query by way of the tree: among the spheres whose test hits with
 * t < *t_nearest, the smallest t, the lowest scene index on ties; lowers
 * *t_nearest to its t, writes the test's record to *ip and returns 1, or
 * returns 0 (nothing written). Returns -1 when the tree does not serve
 * this ray (disabled, stale, or the ray outside its limits): the caller
 * tests every sphere.
 */
int intersection_sphere_tree_nearest(vec3 ray_origin, vec3 ray_direction, float *t_nearest, intersection_point *ip);

/* intersection_sphere_tree_any - 1 when some sphere's test hits the ray (at
 * any t >= 0), 0 when none does; -1 as for intersection_sphere_tree_nearest. */
int intersection_sphere_tree_any(vec3 ray_origin, vec3 ray_direction);

/* intersection_sphere_node_enters - the tree's node test for a node that
 * holds sphere s alone: 0 when the walks would skip it for a nearest-hit
 * bound of t_best, else 1 (always 1 for a sphere or ray outside the
 * tree's limits). For tests of the margin. */
int intersection_sphere_node_enters(sphere s, vec3 ray_origin, vec3 ray_direction, float t_best);

/* intersection_sphere_growth - how far beyond |radius| a hit that the
 * sphere test reports can lie from the centre, exactly measured, for
 * y = max(t_hit |d|_2, |o - c|_2) + |radius| (within the tree's limits):
 * the bound the tree's boxes grow by (sphere_tree.cpp). */
double intersection_sphere_growth(double y);

#endif /* INTERSECTION_INTERNAL_H */
