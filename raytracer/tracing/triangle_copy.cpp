/*
 * triangle_copy.cpp - the kernels' structure-of-arrays copy of the scene's
 * triangles and the order of its lanes; the origin table of the camera's
 * eye; the block tree is rebuilt over the copy at each preparation.
 *
 * The copy and the table are written only by intersection_prepare(_on) and
 * intersection_prepare_origin, while no query runs; the queries only read
 * them.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "intersection_internal.h"
#include "parallel.h"
#include "scene.h"

/* ---- state of the triangle copy ---- */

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

/* -(ray_origin - Va) . n per lane for one origin (the camera's eye), in
 * soa_block: the eye's table. */
static float *eye_table = nullptr;
static int eye_table_valid = 0;
static vec3 eye_table_origin;

static int soa_is_current(void);
static int copy_order(int count, int *order, int workers);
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
static int same_bits(vec3 a, vec3 b) { return memcmp(&a, &b, sizeof a) == 0; }

/* ---- the triangle copy ---- */

void intersection_prepare(void) { intersection_prepare_on(intersection_cpu_count()); }

void intersection_prepare_on(int workers) {
  eye_table_valid = 0;
  soa_built = 0;
  (void)intersection_sphere_tree_build(workers);  // without room: the spheres' linear loops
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
  eye_table = soa_block + 3 * soa_num_vectors * cap;
  soa.cone = (double *)(eye_table + cap);
  soa.index = (int *)(soa.cone + 4 * blocks);
  soa.block_min = soa.index + cap;
  soa_first_slot = (unsigned char *)(soa.block_min + blocks);
  soa.count = count;
  soa.padded = padded;

  const int same_order = soa_order_valid && soa_order_generation == scene_generation &&
                         soa_order_triangles == scene_num_triangles && soa_order_vertices == scene_num_vertices;
  if (!same_order) {
    soa_order_valid = 0;
    if (!copy_order(count, soa.index, workers)) return;  // out of memory: the scalar path
    for (int k = count; k < padded; k++) soa.index[k] = -1;
    memset(soa_first_slot, 0, cap);
  }
  intersection_parallel_for(padded / INTERSECTION_BLOCK, 1024, workers, [same_order](int first, int end) {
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

  // Without room for the tree (0) the queries test every block instead.
  (void)intersection_tree_build(&soa, workers);
  soa_built = 1;
  soa_generation = scene_generation;
  soa_num_triangles = scene_num_triangles;
  soa_num_vertices = scene_num_vertices;
}

void intersection_prepare_origin(vec3 ray_origin) {
  eye_table_valid = 0;
  if (!soa_is_current()) return;
  // Every instruction set computes the same bits; the default (widest) one is taken.
  const int isa = intersection_default_isa();
  intersection_kernels[isa].fill_origin_table(&soa, ray_origin, eye_table);
  eye_table_origin = ray_origin;
  eye_table_valid = 1;
}

const float *intersection_origin_table_for(vec3 ray_origin) {
  return eye_table_valid && same_bits(ray_origin, eye_table_origin) ? eye_table : nullptr;
}

const intersection_soa *intersection_current_copy(void) { return soa_is_current() ? &soa : nullptr; }

int intersection_lane_triangle(int k) {
  return soa_is_current() && k >= 0 && k < soa.padded ? soa.index[k] : -1;
}

int intersection_use_tiles(void) {
  if (!intersection_query_kernel() || soa.count == 0) return 0;
  const long long bytes = (long long)soa.padded * soa_floats_read * (long long)sizeof(float);
  const long long threshold =
      intersection_tile_threshold_override >= 0 ? intersection_tile_threshold_override : intersection_cache_bytes();
  return bytes > threshold;
}

/* ---- order of the copy ----
 * Lanes sorted by a key of the triangle's place first: its centroid's cell
 * in the copy's bounding box (2^position_bits cells per axis, up to 1024,
 * along a Z-order curve), then its normal direction (an octahedral map of
 * the unit sphere in 2^normal_bits x 2^normal_bits cells, Z-order), then
 * its scene index (each radix pass is stable, so equal keys keep scene
 * order). The 16 lanes of a block then lie close together, and so do
 * neighbouring blocks: the block tree (block_tree.cpp) groups blocks in
 * this order, and a ray meets only the few blocks it passes near.
 * Triangles with a zero, NaN or infinite normal or a corner out of range
 * come last, in scene order. */

enum { normal_bits = 5, max_position_bits = 10, radix_bits = 10 };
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
  return position << (2 * normal_bits) | normal;
}

/* order[0 .. count - 1]: the scene indices of the triangles in lane order.
 * Returns 0 when out of memory. */
static int copy_order(int count, int *order, int workers) {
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
  // As fine as the word leaves room for beside the index.
  g.position_bits = 1;
  while (g.position_bits < max_position_bits && 2 * normal_bits + 3 * (g.position_bits + 1) + 1 + index_bits <= 64)
    g.position_bits++;
  const uint64_t last = last_key(g);
  intersection_parallel_for(count, 16384, workers, [e, &g, last, index_bits](int first, int end) {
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

/* ---- helpers ---- */

/* The copy describes the scene as it is: made since the last change of the
 * scene arrays (the scene generation), for the same counts. */
static int soa_is_current(void) {
  return soa_built && soa_generation == scene_generation && soa_num_triangles == scene_num_triangles &&
         soa_num_vertices == scene_num_vertices;
}

