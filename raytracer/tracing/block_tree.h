/*
 * block_tree.h - the tree over the blocks of the triangle copy
 * (block_tree.cpp): its nodes, its build, the margin of a lane, and the
 * walks of the nearest-hit query. Internal to the tracing layer, its tests
 * and benchmarks.
 */
#ifndef INTERSECTION_BLOCK_TREE_H
#define INTERSECTION_BLOCK_TREE_H

#include "kernels.h"
#include "triangle_copy.h"
#include "types.h"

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

#endif /* INTERSECTION_BLOCK_TREE_H */
