/*
 * intersection.cpp - the nearest-hit and shadow queries over the whole
 * scene, and their statistics counters.
 *
 * The queries run their triangle loops either through the scalar tests
 * (primitives.cpp) or through a SIMD kernel (intersection_kernel.inc, one
 * per instruction set, instruction_sets.cpp) over the structure-of-arrays
 * copy of the triangles (triangle_copy.cpp); the nearest-hit query lets the
 * block tree (block_tree.cpp) skip the blocks that cannot hold its hit, and
 * both queries let the sphere tree (sphere_tree.cpp) skip spheres. The
 * kernels make the same floating-point operations in the same order and
 * skip only what cannot change the result, so every path gives the same
 * hits, records and counters to the bit; the counters count the tests of
 * the scalar loop.
 *
 * Reentrancy: a query reads the copy and the scene and writes only the
 * caller's records and the counters of its thread (intersection_count_into),
 * so queries may run on many threads at once.
 */
#include "intersection.h"

#include "block_tree.h"
#include "instruction_sets.h"
#include "kernels.h"
#include "origin_table.h"
#include "primitives.h"
#include "queries.h"
#include "scene.h"
#include "sphere_tree.h"
#include "triangle_copy.h"

long long num_rays_shot = 0;
long long num_shadow_rays_shot = 0;
long long num_triangles_tested = 0;

/* Where the calling thread counts (intersection_count_into); null: the globals. */
static thread_local intersection_counts *thread_counts = nullptr;

/* The default path: the default instruction set, the cache threshold, both
 * trees; and the path the queries take (intersection_use_path), written
 * only while no query runs. */
static const intersection_path default_path = {-1, -1, 1, 1};
static intersection_path query_path = default_path;

/* Farthest reach of the nearest-hit query, in multiples of the direction. */
static const float max_ray_parameter = 1000000.0f;

static void fill_triangle_hit(intersection_point *ip, int k, vec3 ray_origin, vec3 ray_direction, float t);

static inline long long &rays_counter(void) {
  return thread_counts ? thread_counts->rays_shot : num_rays_shot;
}
static inline long long &shadow_rays_counter(void) {
  return thread_counts ? thread_counts->shadow_rays_shot : num_shadow_rays_shot;
}
long long &intersection_tests_counter(void) {
  return thread_counts ? thread_counts->triangles_tested : num_triangles_tested;
}

/* ---- queries ---- */

/* Copy the fields a test writes; the caller's ray_level stays as it was. */
static void take_hit(intersection_point *ip, const intersection_point *ip2) {
  ip->t = ip2->t;
  ip->p = ip2->p;
  ip->n = ip2->n;
  ip->i = ip2->i;
  ip->material = ip2->material;
}

/* The spheres' part of the nearest-hit query: every sphere in array order,
 * a hit taken only when strictly nearer than *t_nearest; the sphere tree
 * (sphere_tree.cpp) gives the same hit where it serves the ray. */
static int nearest_sphere(intersection_point *ip, vec3 ray_origin, vec3 ray_direction, float *t_nearest) {
  intersection_point ip2;
  const int tree_hit = intersection_sphere_tree_nearest(ray_origin, ray_direction, t_nearest, &ip2);
  if (tree_hit >= 0) {
    if (tree_hit) take_hit(ip, &ip2);
    return tree_hit;
  }
  int have_hit = 0;
  for (int s = 0; s < scene_num_spheres; s++) {
    if (ray_intersects_sphere(&ip2, scene_spheres[s], ray_origin, ray_direction) && ip2.t < *t_nearest) {
      *t_nearest = ip2.t;
      have_hit = 1;
      take_hit(ip, &ip2);
    }
  }
  return have_hit;
}

/* The block tree when the queries may take it for a copy that is current. */
static const intersection_tree *query_tree(void) { return query_path.tree ? intersection_current_tree() : nullptr; }

int find_first_intersection(intersection_point *ip, vec3 ray_origin, vec3 ray_direction) {
  rays_counter()++;

  float t_nearest = max_ray_parameter;
  int have_hit = nearest_sphere(ip, ray_origin, ray_direction, &t_nearest);

  const intersection_kernel *kernel = intersection_query_kernel();
  if (!kernel) {
    intersection_point ip2;
    for (int t = 0; t < scene_num_triangles; t++) {
      if (ray_intersects_triangle(&ip2, scene_triangles[t], ray_origin, ray_direction) && ip2.t < t_nearest) {
        t_nearest = ip2.t;
        have_hit = 1;
        take_hit(ip, &ip2);
      }
    }
    return have_hit;
  }

  const intersection_soa *soa = intersection_current_copy();
  // Every triangle counts as tested, as in the scalar loop.
  intersection_tests_counter() += soa->count;
  const float *table = intersection_origin_table_for(ray_origin);
  intersection_tree_ray_data r;
  const int k = query_tree() && intersection_tree_ray(ray_origin, ray_direction, t_nearest, &r)
                    ? intersection_tree_nearest(kernel, soa, table, ray_origin, ray_direction, &r, &t_nearest)
                    : kernel->nearest(soa, table, ray_origin, ray_direction, &t_nearest);
  if (k < 0) return have_hit;
  fill_triangle_hit(ip, k, ray_origin, ray_direction, t_nearest);
  return 1;
}

void intersection_nearest_tile(intersection_point *ips, int *hits, vec3 ray_origin, const vec3 *ray_directions,
                               int n) {
  const intersection_kernel *kernel = intersection_query_kernel();
  if (!kernel) {
    for (int r = 0; r < n; r++) hits[r] = find_first_intersection(&ips[r], ray_origin, ray_directions[r]);
    return;
  }
  const intersection_soa *soa = intersection_current_copy();
  const float *table = intersection_origin_table_for(ray_origin);
  const int use_tree = query_tree() != nullptr;
  for (int first = 0; first < n; first += INTERSECTION_TILE_MAX) {
    const int m = n - first < INTERSECTION_TILE_MAX ? n - first : INTERSECTION_TILE_MAX;
    float t_nearest[INTERSECTION_TILE_MAX];
    int best[INTERSECTION_TILE_MAX];
    intersection_tree_ray_data r[INTERSECTION_TILE_MAX];
    int tree_fits = use_tree;
    for (int q = 0; q < m; q++) {
      t_nearest[q] = max_ray_parameter;
      hits[first + q] = nearest_sphere(&ips[first + q], ray_origin, ray_directions[first + q], &t_nearest[q]);
      if (tree_fits && !intersection_tree_ray(ray_origin, ray_directions[first + q], t_nearest[q], &r[q]))
        tree_fits = 0;
    }
    if (tree_fits)
      intersection_tree_nearest_tile(kernel, soa, table, ray_origin, ray_directions + first, r, m, t_nearest, best);
    else
      kernel->nearest_tile(soa, table, ray_origin, ray_directions + first, m, t_nearest, best);
    for (int q = 0; q < m; q++) {
      if (best[q] < 0) continue;
      fill_triangle_hit(&ips[first + q], best[q], ray_origin, ray_directions[first + q], t_nearest[q]);
      hits[first + q] = 1;
    }
  }
  rays_counter() += n;
  intersection_tests_counter() += (long long)n * soa->count;
}

int shadow_check(vec3 ray_origin, vec3 ray_direction) {
  rays_counter()++;
  shadow_rays_counter()++;

  intersection_point ip;  // scratch; never read
  // Whether any sphere is hit is all that decides the result and the
  // counters, so the sphere tree may find another one first.
  const int sphere_hit = intersection_sphere_tree_any(ray_origin, ray_direction);
  if (sphere_hit > 0) return 1;
  if (sphere_hit < 0)
    for (int s = 0; s < scene_num_spheres; s++)
      if (ray_intersects_sphere(&ip, scene_spheres[s], ray_origin, ray_direction)) return 1;

  const intersection_kernel *kernel = intersection_query_kernel();
  if (!kernel) {
    for (int t = 0; t < scene_num_triangles; t++)
      if (ray_intersects_triangle(&ip, scene_triangles[t], ray_origin, ray_direction)) return 1;
    return 0;
  }

  const intersection_soa *soa = intersection_current_copy();
  const int k = kernel->any(soa, ray_origin, ray_direction);
  // The scalar loop stops after the first hit: tests up to and including it.
  intersection_tests_counter() += k < 0 ? soa->count : k + 1;
  return k >= 0;
}

void intersection_count_into(intersection_counts *c) { thread_counts = c; }

intersection_path intersection_default_path(void) { return default_path; }

void intersection_use_path(intersection_path path) { query_path = path; }

intersection_path intersection_query_path(void) { return query_path; }


/* The record the scalar test writes for a hit on triangle k at t. */
static void fill_triangle_hit(intersection_point *ip, int k, vec3 ray_origin, vec3 ray_direction, float t) {
  ip->t = t;
  ip->p = v3_add(ray_origin, v3_multiply(ray_direction, t));
  ip->n = scene_triangles[k].n;
  ip->i = v3_normalize(v3_negate(ray_direction));
  ip->material = scene_triangles[k].material;
}

