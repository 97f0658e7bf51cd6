/*
 * intersection.cpp - ray-sphere and ray-triangle tests, the nearest-hit and
 * shadow queries over the whole scene, and their statistics counters.
 *
 * The scalar tests below are the reference: each step is the vector
 * operation it names, in that order. The queries run their triangle loops
 * either through these tests or through a SIMD kernel (intersection_kernel.inc,
 * built per instruction set in intersection_simd.cpp) over a
 * structure-of-arrays copy of the triangles; the kernels make the same
 * floating-point operations in the same order, so every path gives the same
 * hits, records and counters to the bit.
 *
 * Reentrancy: the copy and the per-origin table are written only by
 * intersection_prepare and intersection_prepare_origin, while no query runs;
 * a query reads them and the scene and writes only the caller's records and
 * the counters of its thread (intersection_count_into), so queries may run
 * on many threads at once.
 */
#include "intersection.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "intersection_internal.h"
#include "scene.h"

long long num_rays_shot = 0;
long long num_shadow_rays_shot = 0;
long long num_triangles_tested = 0;

int intersection_level_override = -1;
long long intersection_tile_threshold_override = -1;

/* ---- state of the triangle copy ----
 * Written only by intersection_prepare and intersection_prepare_origin, which
 * run while no query runs; the queries only read it. */

/* Farthest reach of the nearest-hit query, in multiples of the direction. */
static const float max_ray_parameter = 1000000.0f;

/* Float arrays of the copy (normal, three corners, three edges), and the
 * floats per triangle a query reads with the per-origin table. */
enum { soa_num_arrays = 21, soa_floats_read = soa_num_arrays + 1 };

static intersection_soa soa;       /* the copy; soa.count triangles */
static float *soa_block = nullptr; /* one allocation behind all arrays of soa */
static int soa_capacity = 0;       /* padded lanes the allocation holds */
static int soa_built = 0;          /* 1 once intersection_prepare made a copy */
/* The scene the copy was made from: its generation and its counts. */
static unsigned long long soa_generation = 0;
static int soa_num_triangles = 0;
static int soa_num_vertices = 0;

/* -(ray_origin - Va) . n per triangle for one origin (the camera's). */
static float *neg_c = nullptr;
static int neg_c_valid = 0;
static vec3 neg_c_origin;

/* Where the calling thread counts; null: the global counters. */
static thread_local intersection_counts *thread_counts = nullptr;

static int soa_is_current(void);
static const intersection_kernel *query_kernel(void);
static int same_bits(vec3 a, vec3 b);
static float *aligned_floats(size_t n);
static void fill_triangle_hit(intersection_point *ip, int k, vec3 ray_origin, vec3 ray_direction, float t);

static inline long long &rays_counter(void) { return thread_counts ? thread_counts->rays_shot : num_rays_shot; }
static inline long long &shadow_rays_counter(void) {
  return thread_counts ? thread_counts->shadow_rays_shot : num_shadow_rays_shot;
}
static inline long long &tests_counter(void) {
  return thread_counts ? thread_counts->triangles_tested : num_triangles_tested;
}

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
  tests_counter()++;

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

/* The spheres' part of the nearest-hit query: every sphere in array order,
 * a hit taken only when strictly nearer than *t_nearest. */
static int nearest_sphere(intersection_point *ip, vec3 ray_origin, vec3 ray_direction, float *t_nearest) {
  int have_hit = 0;
  intersection_point ip2;
  for (int s = 0; s < scene_num_spheres; s++) {
    if (ray_intersects_sphere(&ip2, scene_spheres[s], ray_origin, ray_direction) && ip2.t < *t_nearest) {
      *t_nearest = ip2.t;
      have_hit = 1;
      take_hit(ip, &ip2);
    }
  }
  return have_hit;
}

/* The per-origin table when it belongs to this very origin, else null. */
static const float *table_for(vec3 ray_origin) {
  return neg_c_valid && same_bits(ray_origin, neg_c_origin) ? neg_c : nullptr;
}

int find_first_intersection(intersection_point *ip, vec3 ray_origin, vec3 ray_direction) {
  rays_counter()++;

  float t_nearest = max_ray_parameter;
  int have_hit = nearest_sphere(ip, ray_origin, ray_direction, &t_nearest);

  const intersection_kernel *kernel = query_kernel();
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

  // Every triangle counts as tested, as in the scalar loop.
  tests_counter() += soa.count;
  const int k = kernel->nearest(&soa, table_for(ray_origin), ray_origin, ray_direction, &t_nearest);
  if (k < 0) return have_hit;
  fill_triangle_hit(ip, k, ray_origin, ray_direction, t_nearest);
  return 1;
}

void intersection_nearest_tile(intersection_point *ips, int *hits, vec3 ray_origin, const vec3 *ray_directions,
                               int n) {
  const intersection_kernel *kernel = query_kernel();
  if (!kernel) {
    for (int r = 0; r < n; r++) hits[r] = find_first_intersection(&ips[r], ray_origin, ray_directions[r]);
    return;
  }
  const float *table = table_for(ray_origin);
  for (int first = 0; first < n; first += INTERSECTION_TILE_MAX) {
    const int m = n - first < INTERSECTION_TILE_MAX ? n - first : INTERSECTION_TILE_MAX;
    float t_nearest[INTERSECTION_TILE_MAX];
    int best[INTERSECTION_TILE_MAX];
    for (int r = 0; r < m; r++) {
      t_nearest[r] = max_ray_parameter;
      hits[first + r] = nearest_sphere(&ips[first + r], ray_origin, ray_directions[first + r], &t_nearest[r]);
    }
    kernel->nearest_tile(&soa, table, ray_origin, ray_directions + first, m, t_nearest, best);
    for (int r = 0; r < m; r++) {
      if (best[r] < 0) continue;
      fill_triangle_hit(&ips[first + r], best[r], ray_origin, ray_directions[first + r], t_nearest[r]);
      hits[first + r] = 1;
    }
  }
  rays_counter() += n;
  tests_counter() += (long long)n * soa.count;
}

int shadow_check(vec3 ray_origin, vec3 ray_direction) {
  rays_counter()++;
  shadow_rays_counter()++;

  intersection_point ip;  // scratch; never read
  for (int s = 0; s < scene_num_spheres; s++)
    if (ray_intersects_sphere(&ip, scene_spheres[s], ray_origin, ray_direction)) return 1;

  const intersection_kernel *kernel = query_kernel();
  if (!kernel) {
    for (int t = 0; t < scene_num_triangles; t++)
      if (ray_intersects_triangle(&ip, scene_triangles[t], ray_origin, ray_direction)) return 1;
    return 0;
  }

  const int k = kernel->any(&soa, ray_origin, ray_direction);
  // The scalar loop stops after the first hit: tests up to and including it.
  tests_counter() += k < 0 ? soa.count : k + 1;
  return k >= 0;
}

void intersection_count_into(intersection_counts *c) { thread_counts = c; }

/* ---- the triangle copy ---- */

void intersection_prepare(void) {
  neg_c_valid = 0;
  soa_built = 0;
  const int count = scene_num_triangles > 0 && scene_triangles ? scene_num_triangles : 0;
  // The padded lane count must fit an int and the copy's bytes a size_t
  // (not a given on 32-bit targets); a bigger scene stays on the scalar path.
  const long long padded_ll = ((long long)count + INTERSECTION_BLOCK - 1) / INTERSECTION_BLOCK * INTERSECTION_BLOCK;
  if (padded_ll > INT_MAX || (unsigned long long)padded_ll > SIZE_MAX / sizeof(float) / soa_floats_read) return;
  const int padded = (int)padded_ll;

  if (padded > soa_capacity || !soa_block) {
    free(soa_block);
    free(neg_c);
    const int capacity = padded > 0 ? padded : INTERSECTION_BLOCK;
    soa_block = aligned_floats((size_t)capacity * soa_num_arrays);
    neg_c = aligned_floats((size_t)capacity);
    if (!soa_block || !neg_c) {
      // Out of memory: stay on the scalar path, which needs no copy.
      free(soa_block);
      free(neg_c);
      soa_block = nullptr;
      neg_c = nullptr;
      soa_capacity = 0;
      return;
    }
    soa_capacity = capacity;
  }

  float **arrays[soa_num_arrays] = {&soa.nx,  &soa.ny,  &soa.nz,  &soa.ax,  &soa.ay,  &soa.az,  &soa.bx,
                                &soa.by,  &soa.bz,  &soa.cx,  &soa.cy,  &soa.cz,  &soa.e0x, &soa.e0y,
                                &soa.e0z, &soa.e1x, &soa.e1y, &soa.e1z, &soa.e2x, &soa.e2y, &soa.e2z};
  for (int a = 0; a < soa_num_arrays; a++) *arrays[a] = soa_block + (size_t)a * soa_capacity;
  memset(soa_block, 0, sizeof(float) * (size_t)soa_capacity * soa_num_arrays);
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
  soa_generation = scene_generation;
  soa_num_triangles = scene_num_triangles;
  soa_num_vertices = scene_num_vertices;
}

void intersection_prepare_origin(vec3 ray_origin) {
  neg_c_valid = 0;
  if (!soa_is_current()) return;
  // Every level computes the same bits; the baseline kernel always runs.
  const int level = intersection_default_level();
  intersection_kernels[level].neg_c(&soa, ray_origin, neg_c);
  neg_c_origin = ray_origin;
  neg_c_valid = 1;
}

int intersection_use_tiles(void) {
  if (!query_kernel() || soa.count == 0) return 0;
  const long long bytes = (long long)soa.padded * soa_floats_read * (long long)sizeof(float);
  const long long threshold =
      intersection_tile_threshold_override >= 0 ? intersection_tile_threshold_override : intersection_cache_bytes();
  return bytes > threshold;
}

/* ---- levels ---- */

int intersection_level_supported(int level) {
  static const int has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  static const int has_avx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
  switch (level) {
    case INTERSECTION_LEVEL_SCALAR:
    case INTERSECTION_LEVEL_SSE2: return 1;
    case INTERSECTION_LEVEL_AVX2: return has_avx2;
    case INTERSECTION_LEVEL_AVX512: return has_avx512;
    default: return 0;
  }
}

int intersection_cpu_level(void) {
  int level = INTERSECTION_LEVEL_SSE2;
  while (level + 1 < INTERSECTION_LEVEL_COUNT && intersection_level_supported(level + 1)) level++;
  return level;
}

/*
 * The widest level the CPU has. AVX-512 against AVX2 was measured with
 * bench_intersect on the CPUs this program is known to run on: on AMD Zen 4
 * (512-bit operations issued as two 256-bit halves) AVX-512 still takes
 * 1.15x to 1.35x less time per test, from fewer instructions per lane and
 * compares straight into mask registers (bench/README.md); the Intel Xeon
 * (Skylake-SP) this program also runs on has two 512-bit pipes where its
 * 256-bit multiplies and adds share two ports. So it is taken wherever present.
 */
int intersection_default_level(void) {
  static const int level = intersection_cpu_level();
  return level;
}

const char *intersection_level_name(int level) {
  static const char *const names[INTERSECTION_LEVEL_COUNT] = {"scalar", "sse2", "avx2", "avx512"};
  return level >= 0 && level < INTERSECTION_LEVEL_COUNT ? names[level] : "unknown";
}

int intersection_active_level(void) {
  const intersection_kernel *k = query_kernel();
  return k ? (int)(k - intersection_kernels) : INTERSECTION_LEVEL_SCALAR;
}

long long intersection_cache_bytes(void) {
  static const long long bytes = [] {
    // The kernel's cache description first: in virtual machines sysconf's
    // figure (from cpuid) can be the host's rather than the guest's.
    long long b = 0;
    for (int index = 0; b <= 0 && index < 8; index++) {
      char path[64];
      int level = 0;
      snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/level", index);
      FILE *f = fopen(path, "r");
      if (!f) break;
      if (fscanf(f, "%d", &level) != 1) level = 0;
      fclose(f);
      if (level != 2) continue;
      snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/size", index);
      f = fopen(path, "r");
      if (!f) continue;
      long long v = 0;
      char unit = 0;
      if (fscanf(f, "%lld%c", &v, &unit) >= 1 && v > 0) b = unit == 'M' ? v << 20 : unit == 'K' ? v << 10 : v;
      fclose(f);
    }
#ifdef _SC_LEVEL2_CACHE_SIZE
    if (b <= 0) b = sysconf(_SC_LEVEL2_CACHE_SIZE);
#endif
    return b > 0 ? b : 1ll << 20;
  }();
  return bytes;
}

/* ---- helpers ---- */

/* The copy describes the scene as it is: made since the last change of the
 * scene arrays (the scene generation), for the same counts. */
static int soa_is_current(void) {
  return soa_built && soa_generation == scene_generation && soa_num_triangles == scene_num_triangles &&
         soa_num_vertices == scene_num_vertices;
}

/* The kernel the queries take now, or null for the scalar loops. */
static const intersection_kernel *query_kernel(void) {
  const int o = intersection_level_override;
  if (o == INTERSECTION_LEVEL_SCALAR || !soa_is_current()) return nullptr;
  const int level = o > 0 && o < INTERSECTION_LEVEL_COUNT && intersection_level_supported(o)
                        ? o
                        : intersection_default_level();
  return &intersection_kernels[level];
}

static int same_bits(vec3 a, vec3 b) { return memcmp(&a, &b, sizeof a) == 0; }

/* n floats, 64-byte aligned for the widest kernel; null when out of memory. */
static float *aligned_floats(size_t n) {
  size_t bytes = (n * sizeof(float) + 63) / 64 * 64;
  return (float *)aligned_alloc(64, bytes);
}

/* The record the scalar test writes for a hit on triangle k at t. */
static void fill_triangle_hit(intersection_point *ip, int k, vec3 ray_origin, vec3 ray_direction, float t) {
  ip->t = t;
  ip->p = v3_add(ray_origin, v3_multiply(ray_direction, t));
  ip->n = scene_triangles[k].n;
  ip->i = v3_normalize(v3_negate(ray_direction));
  ip->material = scene_triangles[k].material;
}
