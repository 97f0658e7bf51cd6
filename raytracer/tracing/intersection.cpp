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
 * Reentrancy: the copy and the origin table are written only by
 * intersection_prepare and intersection_prepare_origin, while no query runs;
 * a query reads them and the scene and writes only the caller's records and
 * the counters of its thread (intersection_count_into), so queries may run
 * on many threads at once.
 */
#include "intersection.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "intersection_internal.h"
#include "scene.h"

long long num_rays_shot = 0;
long long num_shadow_rays_shot = 0;
long long num_triangles_tested = 0;

int intersection_isa_override = -1;
long long intersection_tile_threshold_override = -1;

/* ---- state of the triangle copy ----
 * Written only by intersection_prepare and intersection_prepare_origin, which
 * run while no query runs; the queries only read it. */

/* Farthest reach of the nearest-hit query, in multiples of the direction. */
static const float max_ray_parameter = 1000000.0f;

/* Vector arrays of the copy (normal, first corner, three edges and their
 * corners); the floats per triangle a query reads with the origin table
 * (all but the first corner, and the table); the bytes per lane of the
 * copy's allocation (the arrays, the table, the index, the first edge slot,
 * and per block the cone and the lowest index). */
enum {
  soa_num_vectors = 8,
  soa_floats_read = 3 * (soa_num_vectors - 1) + 1,
  soa_bytes_per_lane = (3 * soa_num_vectors + 1) * sizeof(float) + sizeof(int) + 1 +
                       (4 * sizeof(double) + sizeof(int) + INTERSECTION_BLOCK - 1) / INTERSECTION_BLOCK
};

static intersection_soa soa;       /* the copy; soa.count triangles */
static float *soa_block = nullptr; /* one allocation behind soa's arrays and the origin table */
static int soa_capacity = 0;       /* padded lanes the allocation holds */
static int soa_built = 0;          /* 1 once intersection_prepare made a copy */
/* The scene the copy was made from: its generation and its counts. */
static unsigned long long soa_generation = 0;
static int soa_num_triangles = 0;
static int soa_num_vertices = 0;
/* The lane order (soa.index, and the scalar edge slot each lane tests
 * first, soa_first_slot) and the scene it was made for. The order only
 * decides speed: a rebuild for the same scene generation and counts keeps
 * it and copies the arrays again, so a rendering pays for the order only
 * when the scene changed, and still sees arrays that were edited in place. */
static unsigned char *soa_first_slot = nullptr;
static int soa_order_valid = 0;
static unsigned long long soa_order_generation = 0;
static int soa_order_triangles = 0;
static int soa_order_vertices = 0;

/* -(ray_origin - Va) . n per lane for one origin (the camera's), in soa_block. */
static float *origin_table = nullptr;
static int origin_table_valid = 0;
static vec3 origin_table_ray_origin;

/* Where the calling thread counts; null: the global counters. */
static thread_local intersection_counts *this_thread_counts = nullptr;

static int soa_is_current(void);
static const intersection_kernel *query_kernel(void);
static int same_bits(vec3 a, vec3 b);
static int copy_order(int count, int *order);
static void fill_lane(int k);
static void fill_block(int b);
static void order_edge_slots(int b, int end);

static inline void store_lane(intersection_soa3 a, int k, vec3 v) {
  a.x[k] = v.x;
  a.y[k] = v.y;
  a.z[k] = v.z;
}
static inline vec3 load_lane(intersection_soa3 a, int k) { return v3_create(a.x[k], a.y[k], a.z[k]); }
static inline double component(vec3 v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }
static void fill_triangle_hit(intersection_point *ip, int k, vec3 ray_origin, vec3 ray_direction, float t);

static inline long long &rays_counter(void) { return this_thread_counts ? this_thread_counts->rays_shot : num_rays_shot; }
static inline long long &shadow_rays_counter(void) {
  return this_thread_counts ? this_thread_counts->shadow_rays_shot : num_shadow_rays_shot;
}
static inline long long &tests_counter(void) {
  return this_thread_counts ? this_thread_counts->triangles_tested : num_triangles_tested;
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

/* The origin table when it belongs to this very origin, else null. */
static const float *origin_table_for(vec3 ray_origin) {
  return origin_table_valid && same_bits(ray_origin, origin_table_ray_origin) ? origin_table : nullptr;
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
  const int k = kernel->nearest(&soa, origin_table_for(ray_origin), ray_origin, ray_direction, &t_nearest);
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
  const float *table = origin_table_for(ray_origin);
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

void intersection_count_into(intersection_counts *c) { this_thread_counts = c; }

/* fn(first, end) over the items 0 .. n - 1 in contiguous parts of at least
 * 'grain' items, on up to the machine's threads, this one included; the
 * parts write disjoint data. A part whose thread cannot be started runs on
 * this thread. Returns when every part is done. */
template <typename F>
static void in_parallel(int n, int grain, F fn) {
  int parts = n / grain;
  const int cpus = (int)std::thread::hardware_concurrency();
  if (parts > cpus) parts = cpus;
  if (parts <= 1) {
    fn(0, n);
    return;
  }
  std::vector<std::thread> threads;
  int started = 1;  // parts 1 .. started - 1 run on threads
  try {
    threads.reserve((size_t)parts - 1);
    for (; started < parts; started++)
      threads.emplace_back(fn, (int)((long long)n * started / parts), (int)((long long)n * (started + 1) / parts));
  } catch (const std::exception &) {
    // No room or no thread: the rest runs here.
  }
  fn(0, (int)((long long)n / parts));
  for (int p = started; p < parts; p++) fn((int)((long long)n * p / parts), (int)((long long)n * (p + 1) / parts));
  for (std::thread &t : threads) t.join();
}

/* ---- the triangle copy ---- */

void intersection_prepare(void) {
  origin_table_valid = 0;
  soa_built = 0;
  const int count = scene_num_triangles > 0 && scene_triangles ? scene_num_triangles : 0;
  // The padded lane count must fit an int and the copy's bytes a size_t
  // (not a given on 32-bit targets); a bigger scene stays on the scalar path.
  const long long padded_ll = ((long long)count + INTERSECTION_BLOCK - 1) / INTERSECTION_BLOCK * INTERSECTION_BLOCK;
  if (padded_ll > INT_MAX || (unsigned long long)padded_ll > SIZE_MAX / soa_bytes_per_lane) return;
  const int padded = (int)padded_ll;

  if (padded > soa_capacity || !soa_block) {
    free(soa_block);
    const int capacity = padded > 0 ? padded : INTERSECTION_BLOCK;
    soa_block = (float *)aligned_alloc(64, ((size_t)capacity * soa_bytes_per_lane + 63) / 64 * 64);
    soa_order_valid = 0;
    if (!soa_block) {
      soa_capacity = 0;  // out of memory: stay on the scalar path, which needs no copy
      return;
    }
    soa_capacity = capacity;
  }
  // The float arrays, the origin table, the cones, the indices, the first slots.
  const size_t cap = (size_t)soa_capacity, blocks = cap / INTERSECTION_BLOCK;
  intersection_soa3 *arrays[soa_num_vectors] = {&soa.n, &soa.a, &soa.e[0], &soa.e[1], &soa.e[2],
                                                &soa.v[0], &soa.v[1], &soa.v[2]};
  for (int k = 0; k < soa_num_vectors; k++) {
    arrays[k]->x = soa_block + (3 * k + 0) * cap;
    arrays[k]->y = soa_block + (3 * k + 1) * cap;
    arrays[k]->z = soa_block + (3 * k + 2) * cap;
  }
  memset(soa_block, 0, sizeof(float) * cap * 3 * soa_num_vectors);
  origin_table = soa_block + 3 * soa_num_vectors * cap;
  soa.cone = (double *)(origin_table + cap);
  soa.index = (int *)(soa.cone + 4 * blocks);
  soa.block_min = soa.index + cap;
  soa_first_slot = (unsigned char *)(soa.block_min + blocks);
  soa.count = count;
  soa.padded = padded;

  const int same_order = soa_order_valid && soa_order_generation == scene_generation &&
                         soa_order_triangles == scene_num_triangles && soa_order_vertices == scene_num_vertices;
  if (!same_order) {
    soa_order_valid = 0;
    if (!copy_order(count, soa.index)) return;  // out of memory: the scalar path
    for (int k = count; k < padded; k++) soa.index[k] = -1;
    memset(soa_first_slot, 0, cap);
  }
  in_parallel(padded / INTERSECTION_BLOCK, 1024, [same_order](int first, int end) {
    for (int b = first * INTERSECTION_BLOCK; b < end * INTERSECTION_BLOCK; b += INTERSECTION_BLOCK) {
      const int lanes_end = b + INTERSECTION_BLOCK < soa.count ? b + INTERSECTION_BLOCK : soa.count;
      for (int k = b; k < lanes_end; k++) fill_lane(k);
      fill_block(b);
      if (!same_order) order_edge_slots(b, lanes_end);
    }
  });
  soa_order_valid = 1;
  soa_order_generation = scene_generation;
  soa_order_triangles = scene_num_triangles;
  soa_order_vertices = scene_num_vertices;

  soa_built = 1;
  soa_generation = scene_generation;
  soa_num_triangles = scene_num_triangles;
  soa_num_vertices = scene_num_vertices;
}

void intersection_prepare_origin(vec3 ray_origin) {
  origin_table_valid = 0;
  if (!soa_is_current()) return;
  // Every instruction set computes the same bits; the baseline kernel always runs.
  const int isa = intersection_default_isa();
  intersection_kernels[isa].origin_table(&soa, ray_origin, origin_table);
  origin_table_ray_origin = ray_origin;
  origin_table_valid = 1;
}

int intersection_lane_triangle(int k) {
  return soa_is_current() && k >= 0 && k < soa.padded ? soa.index[k] : -1;
}

int intersection_use_tiles(void) {
  if (!query_kernel() || soa.count == 0) return 0;
  const long long bytes = (long long)soa.padded * soa_floats_read * (long long)sizeof(float);
  const long long threshold =
      intersection_tile_threshold_override >= 0 ? intersection_tile_threshold_override : intersection_cache_bytes();
  return bytes > threshold;
}

/* ---- order of the copy ----
 * Lanes sorted by a key of the triangle's normal direction (an octahedral
 * map of the unit sphere in 2^normal_bits x 2^normal_bits cells, along a
 * Z-order curve), then of its centroid's position in the copy's bounding box
 * (2^position_bits cells per axis, Z-order; finer for more triangles, so
 * that a cell of one normal direction and one place holds only a few), then
 * by scene index. Blocks of neighbouring lanes then face alike and lie close
 * together: a camera ray leaves most blocks at the first step, as on a mesh
 * written row by row. */

enum { normal_bits = 5, max_position_bits = 7, radix_bits = 10 };
static_assert(normal_bits <= 8, "the bit spreading below takes 8 and 10 bits");

/* The cells of the position part of the key. */
struct order_grid {
  double lo[3], extent[3];
  int position_bits;
};

/* The low 10 bits of v spread to every third bit. */
static uint64_t spread_by_3(uint64_t v) {
  v &= 0x3ff;
  v = (v | v << 16) & 0x30000ff;
  v = (v | v << 8) & 0x300f00f;
  v = (v | v << 4) & 0x30c30c3;
  return (v | v << 2) & 0x9249249;
}

/* The low 8 bits of v spread to every second bit. */
static uint64_t spread_by_2(uint64_t v) {
  v &= 0xff;
  v = (v | v << 4) & 0x0f0f;
  v = (v | v << 2) & 0x3333;
  return (v | v << 1) & 0x5555;
}

/* x in [0, 1] (NaN as 0) to a cell 0 .. 2^bits - 1. */
static uint64_t cell_of(double x, int bits) {
  const double c = x * (double)(1u << bits);
  if (!(c > 0)) return 0;
  return c >= (double)((1u << bits) - 1) ? (1u << bits) - 1 : (uint64_t)c;
}

/* The key after every triangle's: for a normal that is zero, NaN or
 * infinite (no block of facing lanes is made of it) and a corner out of range. */
static uint64_t last_key(const order_grid &g) { return 1ull << (2 * normal_bits + 3 * g.position_bits); }

/* The sort key of a triangle whose corners are in range. */
static uint64_t order_key(const triangle &tri, const order_grid &g) {
  const double nx = tri.n.x, ny = tri.n.y, nz = tri.n.z;
  const double l1 = fabs(nx) + fabs(ny) + fabs(nz);
  if (!(l1 > 0) || !std::isfinite(l1)) return last_key(g);
  double u = nx / l1, v = ny / l1;
  if (nz < 0) {  // the lower half folded over the corners of the square
    const double fu = (1 - fabs(v)) * (u < 0 ? -1 : 1), fv = (1 - fabs(u)) * (v < 0 ? -1 : 1);
    u = fu;
    v = fv;
  }
  const uint64_t normal = spread_by_2(cell_of((u + 1) / 2, normal_bits)) |
                          spread_by_2(cell_of((v + 1) / 2, normal_bits)) << 1;
  uint64_t position = 0;
  for (int a = 0; a < 3; a++) {
    double c = 0;
    for (int k = 0; k < 3; k++) c += component(scene_vertices[tri.v[k]], a);
    const double x = g.extent[a] > 0 ? (c / 3 - g.lo[a]) / g.extent[a] : 0;
    position |= spread_by_3(cell_of(x, g.position_bits)) << a;
  }
  return normal << (3 * g.position_bits) | position;
}

/* order[0 .. count - 1]: the scene indices of the triangles in lane order.
 * Returns 0 when out of memory. */
static int copy_order(int count, int *order) {
  if (count == 0) return 1;
  // Key and scene index in one word, the index in the low index_bits.
  uint64_t *e = (uint64_t *)malloc(2 * sizeof(uint64_t) * (size_t)count);
  if (!e) return 0;
  int index_bits = 1;
  while (index_bits < 31 && (count - 1) >> index_bits) index_bits++;
  order_grid g;
  double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (int a = 0; a < 3; a++) g.lo[a] = HUGE_VAL;
  for (int v = 0; v < scene_num_vertices; v++)
    for (int a = 0; a < 3; a++) {
      const double x = component(scene_vertices[v], a);
      if (!std::isfinite(x)) continue;
      if (x < g.lo[a]) g.lo[a] = x;
      if (x > hi[a]) hi[a] = x;
    }
  for (int a = 0; a < 3; a++) g.extent[a] = hi[a] > g.lo[a] ? hi[a] - g.lo[a] : 0;
  // A surface crosses about pi 4^bits of the (2^bits)^3 cells: about two
  // triangles per cell, within the bits the word leaves beside the index.
  g.position_bits = 1;
  while (g.position_bits < max_position_bits && M_PI * (double)(1ll << (2 * g.position_bits)) < count / 2.0 &&
         2 * normal_bits + 3 * (g.position_bits + 1) + 1 + index_bits <= 64)
    g.position_bits++;
  const uint64_t last = last_key(g);
  in_parallel(count, 16384, [e, &g, last, index_bits](int first, int end) {
    for (int k = first; k < end; k++) {
      const triangle &tri = scene_triangles[k];
      int in_range = 1;
      for (int c = 0; c < 3; c++)
        if (tri.v[c] < 0 || tri.v[c] >= scene_num_vertices) in_range = 0;
      e[k] = (in_range ? order_key(tri, g) : last) << index_bits | (uint64_t)k;
    }
  });
  // Least significant digit of the key first, each pass stable: equal keys
  // stay in scene order.
  uint64_t *from = e, *to = e + count;
  for (int shift = index_bits; last >> (shift - index_bits); shift += radix_bits) {
    static const int digits = 1 << radix_bits;
    int start[digits + 1] = {0};
    for (int k = 0; k < count; k++) start[((from[k] >> shift) & (digits - 1)) + 1]++;
    for (int d = 0; d < digits; d++) start[d + 1] += start[d];
    for (int k = 0; k < count; k++) to[start[(from[k] >> shift) & (digits - 1)]++] = from[k];
    std::swap(from, to);
  }
  for (int k = 0; k < count; k++) order[k] = (int)(from[k] & ((1ull << index_bits) - 1));
  free(e);
  return 1;
}

/* Lane k from its scene triangle, the edge slots in the scalar order from
 * the lane's first slot on. */
static void fill_lane(int k) {
  const triangle tri = scene_triangles[soa.index[k]];
  for (int c = 0; c < 3; c++)
    // The loader never keeps such a triangle; should one appear, its lane
    // reads nothing and keeps the zero normal, which the parallel test
    // rejects for every finite direction.
    if (tri.v[c] < 0 || tri.v[c] >= scene_num_vertices) return;
  const vec3 corner[3] = {scene_vertices[tri.v[0]], scene_vertices[tri.v[1]], scene_vertices[tri.v[2]]};
  store_lane(soa.n, k, tri.n);
  store_lane(soa.a, k, corner[0]);
  for (int j = 0; j < 3; j++) {
    const int c = (soa_first_slot[k] + j) % 3;
    store_lane(soa.e[j], k, v3_subtract(corner[(c + 1) % 3], corner[c]));
    store_lane(soa.v[j], k, corner[c]);
  }
}

/* Bound on the relative rounding error of a float dot product of three
 * terms: 3u / (1 - 3u), u = 2^-24. */
static const double dot_rounding = 3.0 / 16777216.0 / (1.0 - 3.0 / 16777216.0);

/* Block b's lowest scene index and its normal cone (see intersection_soa). */
static void fill_block(int b) {
  const int end = b + INTERSECTION_BLOCK < soa.count ? b + INTERSECTION_BLOCK : soa.count;
  int lowest = INT_MAX;
  double axis[3] = {0, 0, 0};
  int bounded = 1;
  for (int k = b; k < end; k++) {
    if (soa.index[k] < lowest) lowest = soa.index[k];
    const vec3 n = load_lane(soa.n, k);
    const double len = std::sqrt((double)n.x * n.x + (double)n.y * n.y + (double)n.z * n.z);
    if (len == 0) continue;  // rejected by every finite direction; no bound needed
    if (!(len <= 1e18)) bounded = 0;  // NaN or infinite, or products that may overflow
    for (int a = 0; bounded && a < 3; a++) axis[a] += component(n, a) / len;
  }
  soa.block_min[b / INTERSECTION_BLOCK] = lowest;

  double *cone = soa.cone + 4 * (b / INTERSECTION_BLOCK);
  const double alen = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  for (int a = 0; a < 3; a++) cone[a] = alen > 0 ? axis[a] / alen : a == 2 ? 1.0 : 0.0;  // any axis when none
  double reach = 0;
  for (int k = b; k < end && bounded; k++) {
    const vec3 n = load_lane(soa.n, k);
    const double dx = n.x - cone[0], dy = n.y - cone[1], dz = n.z - cone[2];
    const double len = std::sqrt((double)n.x * n.x + (double)n.y * n.y + (double)n.z * n.z);
    if (len == 0) continue;
    // d . n >= d . axis - |d| |n - axis|, and the float dot product is off
    // by at most dot_rounding |d| |n|.
    const double lane_reach = std::sqrt(dx * dx + dy * dy + dz * dz) + dot_rounding * len;
    if (lane_reach > reach) reach = lane_reach;
  }
  // Room for the double rounding of the bound itself and of the ray's d . axis and |d|.
  cone[3] = bounded ? reach * (1 + 1e-12) + 1e-15 : HUGE_VAL;
}

/* The order of the edge slots of block b's lanes (b .. end - 1): a ray
 * that passes the block on one side fails every lane at the first edge
 * when the lanes' first edges face that side alike. Of the scene's own
 * order and the orders that put first the edge facing most like one of the
 * first lane's edges, the one whose first edges face most alike is taken
 * (the length of the sum of their unit outward directions in the plane,
 * e x n). A heuristic only: any order gives the same results. */
static void order_edge_slots(int b, int end) {
  const int m = end - b;
  // Unit outward directions, per slot, component and lane.
  float out[3][3][INTERSECTION_BLOCK] = {};
  const float *nx = soa.n.x + b, *ny = soa.n.y + b, *nz = soa.n.z + b;
  for (int j = 0; j < 3; j++) {
    const float *ex = soa.e[j].x + b, *ey = soa.e[j].y + b, *ez = soa.e[j].z + b;
    for (int l = 0; l < m; l++) {
      const float ox = ey[l] * nz[l] - ez[l] * ny[l], oy = ez[l] * nx[l] - ex[l] * nz[l],
                  oz = ex[l] * ny[l] - ey[l] * nx[l];
      const float len2 = ox * ox + oy * oy + oz * oz;
      const float inv = len2 > 0 && len2 < HUGE_VALF ? 1 / sqrtf(len2) : 0;
      out[j][0][l] = ox * inv;
      out[j][1][l] = oy * inv;
      out[j][2][l] = oz * inv;
    }
  }
  int best_first[INTERSECTION_BLOCK] = {};
  float best = 0;
  for (int a = 0; a < 3; a++) {
    float sum = 0;
    for (int l = 0; l < m; l++) sum += out[0][a][l];
    best += sum * sum;
  }
  for (int c = 0; m > 0 && c < 3; c++) {
    const float r[3] = {out[c][0][0], out[c][1][0], out[c][2][0]};
    int first[INTERSECTION_BLOCK];
    float sum[3] = {0, 0, 0};
    for (int l = 0; l < m; l++) {
      float top = -HUGE_VALF;
      first[l] = 0;
      for (int j = 0; j < 3; j++) {
        const float score = out[j][0][l] * r[0] + out[j][1][l] * r[1] + out[j][2][l] * r[2];
        if (score > top) {
          top = score;
          first[l] = j;
        }
      }
      for (int a = 0; a < 3; a++) sum[a] += out[first[l]][a][l];
    }
    const float alike = sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2];
    if (alike > best) {
      best = alike;
      memcpy(best_first, first, sizeof first);
    }
  }
  for (int l = 0; l < m; l++) {
    const int f = best_first[l], k = b + l;
    soa_first_slot[k] = (unsigned char)f;
    if (f == 0) continue;
    vec3 e[3], v[3];
    for (int j = 0; j < 3; j++) {
      e[j] = load_lane(soa.e[j], k);
      v[j] = load_lane(soa.v[j], k);
    }
    for (int j = 0; j < 3; j++) {
      store_lane(soa.e[j], k, e[(f + j) % 3]);
      store_lane(soa.v[j], k, v[(f + j) % 3]);
    }
  }
}

/* ---- instruction sets ---- */

int intersection_isa_supported(int isa) {
  static const int has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  static const int has_avx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
  switch (isa) {
    case INTERSECTION_ISA_SCALAR:
    case INTERSECTION_ISA_SSE2: return 1;
    case INTERSECTION_ISA_AVX2: return has_avx2;
    case INTERSECTION_ISA_AVX512: return has_avx512;
    default: return 0;
  }
}

int intersection_cpu_isa(void) {
  int isa = INTERSECTION_ISA_SSE2;
  while (isa + 1 < INTERSECTION_ISA_COUNT && intersection_isa_supported(isa + 1)) isa++;
  return isa;
}

/*
 * The widest instruction set the CPU has. AVX-512 against AVX2 was measured with
 * bench_intersect on the CPUs this program is known to run on: on AMD Zen 4
 * (512-bit operations issued as two 256-bit halves) AVX-512 still takes
 * 1.15x to 1.35x less time per test, from fewer instructions per lane and
 * compares straight into mask registers (bench/README.md); the Intel Xeon
 * (Skylake-SP) this program also runs on has two 512-bit pipes where its
 * 256-bit multiplies and adds share two ports. So it is taken wherever present.
 */
int intersection_default_isa(void) {
  static const int isa = intersection_cpu_isa();
  return isa;
}

const char *intersection_isa_name(int isa) {
  static const char *const names[INTERSECTION_ISA_COUNT] = {"scalar", "sse2", "avx2", "avx512"};
  return isa >= 0 && isa < INTERSECTION_ISA_COUNT ? names[isa] : "unknown";
}

int intersection_active_isa(void) {
  const intersection_kernel *k = query_kernel();
  return k ? (int)(k - intersection_kernels) : INTERSECTION_ISA_SCALAR;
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
  const int o = intersection_isa_override;
  if (o == INTERSECTION_ISA_SCALAR || !soa_is_current()) return nullptr;
  const int isa = o > 0 && o < INTERSECTION_ISA_COUNT && intersection_isa_supported(o)
                      ? o
                      : intersection_default_isa();
  return &intersection_kernels[isa];
}

static int same_bits(vec3 a, vec3 b) { return memcmp(&a, &b, sizeof a) == 0; }

/* The record the scalar test writes for a hit on triangle k at t. */
static void fill_triangle_hit(intersection_point *ip, int k, vec3 ray_origin, vec3 ray_direction, float t) {
  ip->t = t;
  ip->p = v3_add(ray_origin, v3_multiply(ray_direction, t));
  ip->n = scene_triangles[k].n;
  ip->i = v3_normalize(v3_negate(ray_direction));
  ip->material = scene_triangles[k].material;
}
