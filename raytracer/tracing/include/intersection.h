/*
 * intersection.h - nearest-hit and shadow queries against the whole scene,
 * and the statistics counters they raise (owned by the intersection module).
 *
 * The queries read the scene arrays and may run on several threads at once
 * while nothing changes the scene; each thread counts into the global
 * counters unless it asked for counters of its own
 * (intersection_count_into).
 */
#ifndef INTERSECTION_H
#define INTERSECTION_H

#include "types.h"

extern long long num_rays_shot;        /* rays sent into the scene */
extern long long num_shadow_rays_shot; /* shadow rays */
extern long long num_triangles_tested; /* ray-triangle tests made */

/* The three statistics counters of one thread that renders for the driver. */
typedef struct intersection_counts {
  long long rays_shot;
  long long shadow_rays_shot;
  long long triangles_tested;
} intersection_counts;

/*
 * intersection_count_into - from now on, the queries and tests called on
 * this thread count into *c instead of the global counters; null returns the
 * thread to the globals. A worker thread calls it before its first query, so
 * threads never write a counter they share; the driver adds the per-thread
 * counts into the globals when the image is done.
 */
void intersection_count_into(intersection_counts *c);

/*
 * find_first_intersection - the nearest hit with t < 1e6 along the ray.
 * ray_direction need not be unit length. Returns 1 and fills *ip (ray_level
 * left undefined) on a hit; returns 0 and leaves *ip untouched otherwise.
 */
int find_first_intersection(intersection_point *ip, vec3 ray_origin, vec3 ray_direction);

/* shadow_check - 1 when the ray meets any sphere or triangle at some t >= 0, else 0. */
int shadow_check(vec3 ray_origin, vec3 ray_direction);

/*
 * The path the queries take: which instruction set runs the triangle loops,
 * when tiles of rays pay, and whether the trees skip what a ray cannot hit.
 * Every path gives the same hits, records and counters to the bit; they
 * differ in speed only, so tests and benchmarks choose one to compare it.
 */
typedef struct intersection_path {
  int isa;                  /* -1: intersection_default_isa(); 0 .. 3 force that instruction set
                             * (INTERSECTION_ISA_*; one the CPU lacks falls back to the default) */
  long long tile_threshold; /* bytes of triangle copy above which tiles of rays pay: -1 takes
                             * one core's second-level cache (intersection_cache_bytes); 0
                             * forces tiles for any non-empty copy */
  int tree;                 /* 1: the nearest-hit queries walk the block tree; 0: every block */
  int sphere_tree;          /* 1: the queries walk the sphere tree; 0: every sphere in array order */
} intersection_path;

/* intersection_default_path - the path taken when nothing is chosen: the
 * default instruction set, the cache threshold, both trees. */
intersection_path intersection_default_path(void);

/*
 * intersection_use_path - the queries take 'path' from now on, on every
 * thread, until the next call; before the first call they take the default
 * path. The render driver calls it at the start of each rendering with its
 * settings' path. Not while a query runs. Whatever the path, a stale or
 * missing triangle copy means the scalar loops.
 */
void intersection_use_path(intersection_path path);

/*
 * intersection_nearest_tile - find_first_intersection for n rays of one
 * origin, n >= 0: hits[r] and ips[r] are what find_first_intersection
 * (&ips[r], ray_origin, ray_directions[r]) returns and writes, the counters
 * rise as for n such calls. On the kernels the rays go in tiles of up to 16
 * (INTERSECTION_TILE_MAX, kernels.h): each block of triangles
 * meets the rays of a tile before the next block is read, so a mesh larger
 * than the cache streams from memory once per tile instead of once per ray.
 */
void intersection_nearest_tile(intersection_point *ips, int *hits, vec3 ray_origin, const vec3 *ray_directions,
                               int n);

/*
 * intersection_use_tiles - 1 when the triangle copy is larger than the cache
 * threshold (a core's second-level cache), so that tiles of rays pay; 0 for
 * the scalar path or a copy that fits.
 */
int intersection_use_tiles(void);

/*
 * intersection_prepare - build the query acceleration data (a copy of the
 * triangles for the SIMD kernels, the block tree over it, and the tree over
 * the spheres) from the current scene arrays, on this thread alone, unless
 * the data already describes them: made since the scene's last change (the
 * scene generation, scene_generation in scene.h) for the same arrays and
 * counts.
 * Every writer of the scene arrays raises the generation (scene_changed),
 * so an unchanged scene is not prepared again and an edited one always is;
 * code that edits the arrays in place without scene_changed is not seen
 * (the argument and the list of writers: triangle_copy.cpp). Once the
 * generation moves, the queries no longer use the data and run the scalar
 * tests until the next call. The render driver calls intersection_prepare_on
 * at the start of every rendering. Not while a query runs.
 */
void intersection_prepare(void);

/*
 * intersection_prepare_on - intersection_prepare on at most 'workers'
 * threads (at least 1): the render driver passes its worker count, so one
 * setting decides every thread of a rendering; intersection_prepare takes
 * 1. Returns 1 when the data is complete (or the scene has no triangles),
 * 0 when memory for the copy or the tree could not be had: the queries then
 * test every triangle (or every block), exactly but slowly.
 */
int intersection_prepare_on(int workers);

/*
 * intersection_prepare_origin - build the origin table, -(ray_origin - Va) . n,
 * for every triangle of a current copy, which every later query from exactly
 * this origin (bit for bit) reads instead of computing it; queries from any
 * other origin compute it themselves. Call after intersection_prepare, not
 * while a query runs; the render driver does so for the camera's eye where
 * the table pays (intersection_origin_table_pays). A table made
 * for the same origin over the same copy is kept.
 */
void intersection_prepare_origin(vec3 ray_origin);

/* intersection_prepare_origin_on - intersection_prepare_origin on at most
 * 'workers' threads. */
void intersection_prepare_origin_on(vec3 ray_origin, int workers);

/*
 * intersection_origin_table_pays - 1 when the queries of a rendering gain
 * from the origin table: they go one ray at a time (a copy within the tile
 * threshold), or test every block (no tree); 0 when tiles of rays walk the
 * tree, whose kernels form a block's entries once for all rays of a tile:
 * there a table would cost a pass over every triangle for each eye and
 * save little.
 */
int intersection_origin_table_pays(void);

#endif /* INTERSECTION_H */
