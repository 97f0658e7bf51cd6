/*
 * sphere_tree.h - the tree over the scene's spheres (sphere_tree.cpp), its
 * build and the spheres' part of the queries by way of it. Internal to the
 * tracing layer, its tests and benchmarks.
 */
#ifndef INTERSECTION_SPHERE_TREE_H
#define INTERSECTION_SPHERE_TREE_H

#include "intersection.h"
#include "types.h"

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

#endif /* INTERSECTION_SPHERE_TREE_H */
