/*
 * triangle_copy.h - the kernels' structure-of-arrays copy of the scene's
 * triangles (triangle_copy.cpp): its layout, the accessors of a lane, the
 * current copy, the statistics of the preparations and the copy's aligned
 * memory. Internal to the tracing layer, its tests and benchmarks.
 */
#ifndef INTERSECTION_TRIANGLE_COPY_H
#define INTERSECTION_TRIANGLE_COPY_H

#include <chrono>
#include <cstddef>

#include "types.h"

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
 * direction; lane_order.cpp), whatever the order of the scene arrays.
 * Lane k's normal is n[k]. The inside test's three edges (e x (p - v)) . n
 * are tested in the order of the edge slots: slot j starts at corner v[j]
 * and its edge is e_j = v[j + 1 mod 3] - v[j], which the kernels form with
 * the float subtraction of the scalar test, so it has the scalar edge's
 * bits. The corners are the scene triangle's in its own cyclic order,
 * rotated so that the lanes of a block tend to fail on the same slot
 * (edge_slots.cpp; a lane passes only when all three pass, so the order
 * changes no result); anchor_slot[k] is the slot whose corner is the
 * scene triangle's first corner Va, from which the plane offset is taken, as in the scalar test.
 * Padding lanes and triangles with a corner index outside the vertex array
 * have a zero normal and zero corners; the kernels mask the padding lanes
 * off.
 *
 * Per block b of INTERSECTION_BLOCK lanes: block_lowest_index[b] is the
 * lowest scene index among its lanes (INT_MAX for padding only);
 * cone[4b .. 4b + 3] is a normal cone (normal_cones.cpp; axis x, y, z and
 * reach): a ray direction d with d . axis > |d| reach faces away from
 * every lane of the block (their denominators rounded as the kernels round
 * them exceed the parallel limit), so the block can be skipped unread; reach is +infinity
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

/* intersection_component - component a (0: x, 1: y, 2: z) of v, in double,
 * for the preparation's per-axis loops. */
static inline double intersection_component(vec3 v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

/*
 * intersection_lane_triangle - the scene index of the triangle in lane k of
 * the current copy; -1 for a padding lane, a lane beyond the copy, or no
 * current copy. For tests that check where triangles land.
 */
int intersection_lane_triangle(int k);

/* intersection_current_copy - the copy when it describes the scene as it
 * is now (made since the scene's last change, for the same counts), else
 * null. */
const intersection_soa *intersection_current_copy(void);

/* intersection_copy_bytes_read - the bytes of the current copy a query
 * reads (the normal and corners of every padded lane): what the tile
 * threshold weighs. */
long long intersection_copy_bytes_read(void);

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

/* intersection_seconds_since - seconds from t0 to now: the statistics' times. */
static inline double intersection_seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/* intersection_allocate - 'bytes' of memory aligned to 64 bytes, through
 * the nothrow operator new, untouched: the threads that fill it take its
 * page faults. Null when the memory cannot be had. intersection_release
 * gives it back (null: nothing). */
void *intersection_allocate(size_t bytes);
void intersection_release(void *p);

#endif /* INTERSECTION_TRIANGLE_COPY_H */
