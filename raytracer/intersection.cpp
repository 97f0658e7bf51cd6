/*
 * intersection.cpp - ray-sphere and ray-triangle tests, the nearest-hit and
 * shadow queries over the whole scene, and their statistics counters.
 *
 * The scalar tests below are the reference: each step is the vector
 * operation it names, in that order. The queries run their triangle loops
 * either through these tests or through a SIMD kernel (intersection_simd.cpp)
 * over a structure-of-arrays copy of the triangles; the kernels make the same
 * floating-point operations in the same order, so both paths give the same
 * hits, records and counters to the bit.
 */
#include "intersection.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "intersection_internal.h"
#include "scene.h"

long long num_rays_shot = 0;
long long num_shadow_rays_shot = 0;
long long num_triangles_tested = 0;

int intersection_level_override = -1;

/* ---- state of the triangle copy ---- */

/* Farthest reach of the nearest-hit query, in multiples of the direction. */
static const float max_ray_parameter = 1000000.0f;

static isect_soa soa;              /* the copy; soa.count triangles */
static float *soa_block = nullptr; /* one allocation behind all arrays of soa */
static int soa_capacity = 0;       /* padded lanes the allocation holds */
static int soa_built = 0;          /* 1 once intersection_prepare made a copy */
/* The scene arrays the copy was made from; any difference makes it stale. */
static const triangle *soa_triangles = nullptr;
static const vec3 *soa_vertices = nullptr;
static int soa_num_triangles = 0;
static int soa_num_vertices = 0;

/* -(ray_origin - Va) . n per triangle for one origin (camera rays share it). */
static float *neg_c = nullptr;
static int neg_c_capacity = 0;
static int neg_c_valid = 0;
static vec3 neg_c_origin;
/* An origin seen on consecutive queries that has no table yet. */
static vec3 pending_origin;
static int pending_count = 0;

/* Queries in a row with one new origin before its table is built. */
static const int origin_repeats_for_table = 2;

static int soa_is_current(void);
static int query_level(void);
static int same_bits(vec3 a, vec3 b);
static float *aligned_floats(size_t n);
static void fill_triangle_hit(intersection_point *ip, int k, vec3 ray_origin, vec3 ray_direction, float t);

/* ---- scalar tests ---- */

int ray_intersects_sphere(intersection_point *ip, sphere sph, vec3 ray_origin, vec3 ray_direction) {
  float A = v3_dotprod(ray_direction, ray_direction);
  vec3 diff = v3_subtract(ray_origin, sph.center);
  float B = 2.0f * v3_dotprod(diff, ray_direction);
  float C = v3_dotprod(diff, diff) - sph.radius * sph.radius;
  float D = B * B - 4.0f * A * C;
  if (D < 0) return 0;  // D = 0: the ray touches; both roots are the same point

  float s = std::sqrt(D);
  float t_hit = (-B - s) / (2.0f * A);
  if (t_hit < 0) {
    t_hit = (-B + s) / (2.0f * A);  // origin inside: where the ray leaves
    if (t_hit < 0) return 0;
  }

  ip->t = t_hit;
  ip->p = v3_add(ray_origin, v3_multiply(ray_direction, t_hit));
  ip->n = v3_normalize(v3_subtract(ip->p, sph.center));
  ip->i = v3_normalize(v3_negate(ray_direction));
  ip->material = sph.material;
  return 1;
}

int ray_intersects_triangle(intersection_point *ip, triangle tri, vec3 ray_origin, vec3 ray_direction) {
  num_triangles_tested++;

  float denom = v3_dotprod(ray_direction, tri.n);
  // Parallel to the plane, compared in double against the double constants.
  if ((double)denom > -1e-6 && (double)denom < 1e-6) return 0;
  if (denom > 0) return 0;  // back face

  vec3 va = scene_vertices[tri.v[0]];
  vec3 vb = scene_vertices[tri.v[1]];
  vec3 vc = scene_vertices[tri.v[2]];

  float t_plane = -v3_dotprod(v3_subtract(ray_origin, va), tri.n) / denom;
  if (t_plane < 0) return 0;  // plane behind the origin; t = 0 goes on

  vec3 p = v3_add(ray_origin, v3_multiply(ray_direction, t_plane));
  // Inside test against the stored normal; 0 (on an edge) passes.
  if (v3_dotprod(v3_crossprod(v3_subtract(vb, va), v3_subtract(p, va)), tri.n) < 0) return 0;
  if (v3_dotprod(v3_crossprod(v3_subtract(vc, vb), v3_subtract(p, vb)), tri.n) < 0) return 0;
  if (v3_dotprod(v3_crossprod(v3_subtract(va, vc), v3_subtract(p, vc)), tri.n) < 0) return 0;

  ip->t = t_plane;
  ip->p = p;
  ip->n = tri.n;
  ip->i = v3_normalize(v3_negate(ray_direction));
  ip->material = tri.material;
  return 1;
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

int find_first_intersection(intersection_point *ip, vec3 ray_origin, vec3 ray_direction) {
  num_rays_shot++;

  int have_hit = 0;
  float t_nearest = max_ray_parameter;
  intersection_point ip2;

  for (int s = 0; s < scene_num_spheres; s++) {
    if (ray_intersects_sphere(&ip2, scene_spheres[s], ray_origin, ray_direction) && ip2.t < t_nearest) {
      t_nearest = ip2.t;
      have_hit = 1;
      take_hit(ip, &ip2);
    }
  }

  const int level = query_level();
  if (level == INTERSECTION_LEVEL_SCALAR) {
    for (int t = 0; t < scene_num_triangles; t++) {
      if (ray_intersects_triangle(&ip2, scene_triangles[t], ray_origin, ray_direction) && ip2.t < t_nearest) {
        t_nearest = ip2.t;
        have_hit = 1;
        take_hit(ip, &ip2);
      }
    }
    return have_hit;
  }

  // Every triangle counts as tested, as in the scalar loop.
  num_triangles_tested += soa.count;

  // A table of -(o - Va) . n pays once an origin repeats (all camera rays).
  const float *table = nullptr;
  if (neg_c_valid && same_bits(ray_origin, neg_c_origin)) {
    table = neg_c;
  } else {
    if (pending_count > 0 && same_bits(ray_origin, pending_origin)) {
      pending_count++;
    } else {
      pending_origin = ray_origin;
      pending_count = 1;
    }
    if (pending_count >= origin_repeats_for_table) {
      if (level == INTERSECTION_LEVEL_AVX2)
        isect_neg_c_avx2(&soa, ray_origin, neg_c);
      else
        isect_neg_c_sse2(&soa, ray_origin, neg_c);
      neg_c_valid = 1;
      neg_c_origin = ray_origin;
      pending_count = 0;
      table = neg_c;
    }
  }

  const int k = level == INTERSECTION_LEVEL_AVX2
                    ? isect_nearest_avx2(&soa, table, ray_origin, ray_direction, &t_nearest)
                    : isect_nearest_sse2(&soa, table, ray_origin, ray_direction, &t_nearest);
  if (k < 0) return have_hit;
  fill_triangle_hit(ip, k, ray_origin, ray_direction, t_nearest);
  return 1;
}

int shadow_check(vec3 ray_origin, vec3 ray_direction) {
  num_rays_shot++;
  num_shadow_rays_shot++;

  intersection_point ip;  // scratch; never read
  for (int s = 0; s < scene_num_spheres; s++)
    if (ray_intersects_sphere(&ip, scene_spheres[s], ray_origin, ray_direction)) return 1;

  const int level = query_level();
  if (level == INTERSECTION_LEVEL_SCALAR) {
    for (int t = 0; t < scene_num_triangles; t++)
      if (ray_intersects_triangle(&ip, scene_triangles[t], ray_origin, ray_direction)) return 1;
    return 0;
  }

  const int k = level == INTERSECTION_LEVEL_AVX2 ? isect_any_avx2(&soa, ray_origin, ray_direction)
                                                 : isect_any_sse2(&soa, ray_origin, ray_direction);
  // The scalar loop stops after the first hit: tests up to and including it.
  num_triangles_tested += k < 0 ? soa.count : k + 1;
  return k >= 0;
}

/* ---- the triangle copy ---- */

void intersection_prepare(void) {
  const int count = scene_num_triangles > 0 && scene_triangles ? scene_num_triangles : 0;
  const int num_arrays = 21;
  // The padded lane count must fit an int and the copy's bytes a size_t
  // (not a given on 32-bit targets); a bigger scene stays on the scalar path.
  const long long padded_ll = ((long long)count + ISECT_BLOCK - 1) / ISECT_BLOCK * ISECT_BLOCK;
  if (padded_ll > INT_MAX || (unsigned long long)padded_ll > SIZE_MAX / sizeof(float) / num_arrays) {
    soa_built = 0;
    return;
  }
  const int padded = (int)padded_ll;

  if (padded > soa_capacity || !soa_block) {
    free(soa_block);
    free(neg_c);
    const int capacity = padded > 0 ? padded : ISECT_BLOCK;
    soa_block = aligned_floats((size_t)capacity * num_arrays);
    neg_c = aligned_floats((size_t)capacity);
    if (!soa_block || !neg_c) {
      // Out of memory: stay on the scalar path, which needs no copy.
      free(soa_block);
      free(neg_c);
      soa_block = nullptr;
      neg_c = nullptr;
      soa_capacity = neg_c_capacity = 0;
      soa_built = 0;
      return;
    }
    soa_capacity = neg_c_capacity = capacity;
  }

  float **arrays[num_arrays] = {&soa.nx,  &soa.ny,  &soa.nz,  &soa.ax,  &soa.ay,  &soa.az,  &soa.bx,
                                &soa.by,  &soa.bz,  &soa.cx,  &soa.cy,  &soa.cz,  &soa.e0x, &soa.e0y,
                                &soa.e0z, &soa.e1x, &soa.e1y, &soa.e1z, &soa.e2x, &soa.e2y, &soa.e2z};
  for (int a = 0; a < num_arrays; a++) *arrays[a] = soa_block + (size_t)a * soa_capacity;
  memset(soa_block, 0, sizeof(float) * (size_t)soa_capacity * num_arrays);
  soa.count = count;
  soa.padded = padded;

  for (int k = 0; k < count; k++) {
    const triangle tri = scene_triangles[k];
    int in_range = 1;
    for (int c = 0; c < 3; c++)
      if (tri.v[c] < 0 || tri.v[c] >= scene_num_vertices) in_range = 0;
    // The loader never keeps such a triangle; should one appear, its lane
    // reads nothing and keeps the zero normal, which the parallel test
    // rejects for every finite direction.
    if (!in_range) continue;

    const vec3 va = scene_vertices[tri.v[0]];
    const vec3 vb = scene_vertices[tri.v[1]];
    const vec3 vc = scene_vertices[tri.v[2]];
    const vec3 e0 = v3_subtract(vb, va);
    const vec3 e1 = v3_subtract(vc, vb);
    const vec3 e2 = v3_subtract(va, vc);
    soa.nx[k] = tri.n.x, soa.ny[k] = tri.n.y, soa.nz[k] = tri.n.z;
    soa.ax[k] = va.x, soa.ay[k] = va.y, soa.az[k] = va.z;
    soa.bx[k] = vb.x, soa.by[k] = vb.y, soa.bz[k] = vb.z;
    soa.cx[k] = vc.x, soa.cy[k] = vc.y, soa.cz[k] = vc.z;
    soa.e0x[k] = e0.x, soa.e0y[k] = e0.y, soa.e0z[k] = e0.z;
    soa.e1x[k] = e1.x, soa.e1y[k] = e1.y, soa.e1z[k] = e1.z;
    soa.e2x[k] = e2.x, soa.e2y[k] = e2.y, soa.e2z[k] = e2.z;
  }

  soa_built = 1;
  soa_triangles = scene_triangles;
  soa_vertices = scene_vertices;
  soa_num_triangles = scene_num_triangles;
  soa_num_vertices = scene_num_vertices;
  neg_c_valid = 0;
  pending_count = 0;
}

int intersection_cpu_level(void) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? INTERSECTION_LEVEL_AVX2 : INTERSECTION_LEVEL_SSE2;
}

int intersection_active_level(void) { return query_level(); }

/* ---- helpers ---- */

static int soa_is_current(void) {
  return soa_built && soa_triangles == scene_triangles && soa_vertices == scene_vertices &&
         soa_num_triangles == scene_num_triangles && soa_num_vertices == scene_num_vertices;
}

static int query_level(void) {
  static int cpu_level = -1;
  if (cpu_level < 0) cpu_level = intersection_cpu_level();
  if (intersection_level_override == INTERSECTION_LEVEL_SCALAR || !soa_is_current())
    return INTERSECTION_LEVEL_SCALAR;
  if (intersection_level_override == INTERSECTION_LEVEL_SSE2) return INTERSECTION_LEVEL_SSE2;
  return cpu_level;
}

static int same_bits(vec3 a, vec3 b) { return memcmp(&a, &b, sizeof a) == 0; }

/* n floats, 32-byte aligned for the widest kernel; null when out of memory. */
static float *aligned_floats(size_t n) {
  size_t bytes = (n * sizeof(float) + 31) / 32 * 32;
  return (float *)aligned_alloc(32, bytes);
}

/* The record the scalar test writes for a hit on triangle k at t. */
static void fill_triangle_hit(intersection_point *ip, int k, vec3 ray_origin, vec3 ray_direction, float t) {
  ip->t = t;
  ip->p = v3_add(ray_origin, v3_multiply(ray_direction, t));
  ip->n = scene_triangles[k].n;
  ip->i = v3_normalize(v3_negate(ray_direction));
  ip->material = scene_triangles[k].material;
}
