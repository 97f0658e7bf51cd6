/*
 * triangle_copy.cpp - the kernels' structure-of-arrays copy of the scene's
 * triangles and the order of its lanes; the origin table of the camera's
 * eye; the block tree is built over the copy whenever the copy is made.
 *
 * The copy and the table are written only by intersection_prepare(_on) and
 * intersection_prepare_origin(_on), while no query runs; the queries only
 * read them. A preparation runs on the caller's workers from start to end:
 * the vertex box, the sort keys, every radix pass, the lane fill and the
 * origin table are split between them, and the memory is first touched by
 * the thread that fills it (no zeroing pass), so its page faults are taken
 * in parallel too.
 */
#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "intersection_internal.h"
#include "parallel.h"
#include "scene.h"

intersection_prepare_stats intersection_prepare_statistics = {0, 0, 0, 0, 0, 0, 0, 0};

/* ---- state of the triangle copy ---- */

/* Per lane: the normal and three corners (12 floats), the scene index and
 * the anchor slot; per block the cone (4 doubles) and the lowest scene
 * index. The origin table (a float a lane) has an allocation of its own,
 * made when it is first asked for. soa_floats_read: the floats per
 * triangle a query reads. */
enum {
  soa_lane_floats = 12,
  soa_floats_read = soa_lane_floats,
  soa_bytes_per_lane = soa_lane_floats * sizeof(float) + sizeof(int) + 1,
  soa_bytes_per_block = 4 * sizeof(double) + sizeof(int)
};

static intersection_soa soa;       /* the copy; soa.count triangles */
static void *soa_block = nullptr;  /* one allocation behind soa's arrays */
static int soa_capacity = 0;       /* padded lanes the allocation holds */
static int soa_built = 0;          /* 1 once a preparation made the copy */
static int soa_tree_built = 0;     /* 1 when the tree over this copy was built */
/* The scene the copy was made from: its generation, arrays and counts. */
static unsigned long long soa_generation = 0;
static const vec3 *soa_vertices = nullptr;
static const triangle *soa_triangles = nullptr;
static int soa_num_triangles = 0;
static int soa_num_vertices = 0;

/* -(ray_origin - Va) . n per lane for one origin (the camera's eye): the
 * eye's table, soa.padded floats, given back with the copy. */
static float *eye_table = nullptr;
static int eye_table_valid = 0;
static vec3 eye_table_origin;

static int soa_is_current(void);
static int copy_order(int count, int *order, uint64_t *scratch, int *histograms, size_t histogram_ints,
                      int workers);
static void fill_block(int b);
static void record_scene(void);

static inline double component(vec3 v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }
static int same_bits(vec3 a, vec3 b) { return memcmp(&a, &b, sizeof a) == 0; }
static double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/* ---- memory ---- */

/* Aligned to 64 bytes, the widest kernel's vectors and a cache line. No
 * huge pages are asked for (madvise): on the machine measured their first
 * touch took longer than that of small pages (the copy of a first
 * rendering of 4M triangles 230-285 ms against 170-200 ms, same run), and
 * first touch is much of a first preparation. */
void *intersection_allocate(size_t bytes) {
  const size_t align = 64;
  // The start of the allocation is kept just before the aligned block.
  if (bytes > SIZE_MAX - align - sizeof(void *)) return nullptr;
  char *raw = (char *)::operator new(bytes + align + sizeof(void *), std::nothrow);
  if (!raw) return nullptr;
  char *p = (char *)(((uintptr_t)raw + sizeof(void *) + align - 1) / align * align);
  memcpy(p - sizeof(void *), &raw, sizeof raw);
  return p;
}

void intersection_release(void *p) {
  if (!p) return;
  char *raw;
  memcpy(&raw, (char *)p - sizeof(void *), sizeof raw);
  ::operator delete(raw);
}

/* The allocation for 'capacity' lanes, laid out as soa's arrays: normal,
 * corners, cones, indices, lowest indices, anchor slots. */
static size_t soa_bytes(size_t capacity) {
  return capacity * soa_bytes_per_lane + capacity / INTERSECTION_BLOCK * soa_bytes_per_block;
}

static void lay_out(size_t cap) {
  float *f = (float *)soa_block;
  intersection_soa3 *arrays[4] = {&soa.n, &soa.v[0], &soa.v[1], &soa.v[2]};
  for (int k = 0; k < 4; k++) {
    arrays[k]->x = f + (3 * k + 0) * cap;
    arrays[k]->y = f + (3 * k + 1) * cap;
    arrays[k]->z = f + (3 * k + 2) * cap;
  }
  soa.cone = (double *)(f + soa_lane_floats * cap);
  soa.index = (int *)(soa.cone + 4 * (cap / INTERSECTION_BLOCK));
  soa.block_lowest_index = soa.index + cap;
  soa.anchor_slot = (unsigned char *)(soa.block_lowest_index + cap / INTERSECTION_BLOCK);
}

/* ---- the triangle copy ---- */

void intersection_prepare(void) { (void)intersection_prepare_on(1); }

/*
 * When the copy may be reused. The copy is made from the scene arrays and
 * records the scene generation, the two arrays and their counts; a
 * preparation that finds all of them as recorded keeps the copy, its order
 * and its tree, and only the origin table follows the eye. That is exact as
 * long as every write of the scene arrays (a vertex, a triangle, a count or
 * an array pointer) is followed, before the next preparation, by a raise
 * of scene_generation. The writers, and how each raises it:
 *  - scene.cpp: every scene line (classify_line raises it before it reads
 *    anything, and no preparation runs while a line is read), so the mesh
 *    merge (merge_mesh), which takes over or appends the loader's arrays
 *    and offsets their indices, and the sphere and light lines; and
 *    scene_reset. The loader (plymodel.cpp) writes only its own ply_
 *    arrays of the load in progress, inside a mesh line; the scene arrays
 *    it hands over are written by nobody afterwards.
 *  - the tests' scene fixture (set_scene, tests/support/scene_fixture.cpp),
 *    and the tests that edit the arrays in place (test_queries.cpp,
 *    test_block_tree.cpp, test_render.cpp), which call scene_changed after
 *    the edit; the stale-copy test changes counts and pointers, which the
 *    check below sees without the generation.
 *  - the benchmarks' scenes (bench_scene.h, bench_cull.cpp,
 *    bench_prepare.cpp, bench_intersect.cpp), which call scene_changed
 *    after writing the arrays.
 *  - the fuzz harness reads scenes only through read_scene,
 *    scene_process_line and scene_reset; the preview and the literal
 *    baseline only read.
 * Nothing else writes them: the scene arrays are read-only after
 * read_scene (scene.h). The counts and pointers are compared as well, which
 * costs nothing and keeps a writer that grows the arrays without
 * scene_changed on the scalar path rather than on a stale copy.
 */
static int soa_is_current(void) {
  return soa_built && soa_generation == scene_generation && soa_num_triangles == scene_num_triangles &&
         soa_num_vertices == scene_num_vertices && soa_vertices == scene_vertices &&
         soa_triangles == scene_triangles;
}

static void record_scene(void) {
  soa_generation = scene_generation;
  soa_vertices = scene_vertices;
  soa_triangles = scene_triangles;
  soa_num_triangles = scene_num_triangles;
  soa_num_vertices = scene_num_vertices;
}

/* The tree over the copy; 0 when it found no memory (the queries then test
 * every block). */
static int build_tree(int workers) {
  const auto t0 = std::chrono::steady_clock::now();
  soa_tree_built = intersection_tree_build(&soa, workers);
  intersection_prepare_statistics.trees++;
  intersection_prepare_statistics.tree_seconds = seconds_since(t0);
  return soa_tree_built;
}

int intersection_prepare_on(int workers) {
  if (workers < 1) workers = 1;
  // The spheres' tree follows the same rule: kept while the scene is
  // unchanged; without room, the spheres' linear loops.
  if (!intersection_sphere_tree_current()) (void)intersection_sphere_tree_build(workers);
  if (soa_is_current()) {
    intersection_prepare_statistics.reuses++;
    // A tree that found no memory last time is tried again.
    return soa_tree_built || build_tree(workers);
  }
  eye_table_valid = 0;
  soa_built = 0;
  soa_tree_built = 0;
  intersection_prepare_statistics.preparations++;
  const int count = scene_num_triangles > 0 && scene_triangles ? scene_num_triangles : 0;
  // The padded lane count must fit an int and the copy's bytes a size_t
  // (not a given on 32-bit targets); a bigger scene stays on the scalar path.
  const long long padded_ll = ((long long)count + INTERSECTION_BLOCK - 1) / INTERSECTION_BLOCK * INTERSECTION_BLOCK;
  if (padded_ll > INT_MAX || (unsigned long long)padded_ll > SIZE_MAX / (2 * soa_bytes_per_lane)) return 0;
  const int padded = (int)padded_ll;

  // The old copy and tree go before anything of the new one is made, so
  // they never share memory with its sort keys; the new copy is fresh
  // memory, first touched by the threads that fill it.
  intersection_tree_release();
  intersection_release(soa_block);
  intersection_release(eye_table);
  soa_block = nullptr;
  eye_table = nullptr;
  soa_capacity = 0;
  {
    const int capacity = padded > 0 ? padded : INTERSECTION_BLOCK;
    soa_block = intersection_allocate(soa_bytes((size_t)capacity));
    if (!soa_block) {
      soa_capacity = 0;  // out of memory: stay on the scalar path, which needs no copy
      return 0;
    }
    soa_capacity = capacity;
  }
  const size_t cap = (size_t)soa_capacity;
  lay_out(cap);
  soa.count = count;
  soa.padded = padded;

  // The order first, its keys, radix buffers and digit counts in the
  // corners' arrays (36 bytes a lane; the two key buffers take 16), which
  // are written afterwards.
  auto t0 = std::chrono::steady_clock::now();
  uint64_t *keys = (uint64_t *)soa.v[0].x;
  const size_t corner_bytes = 3 * 3 * sizeof(float) * cap, key_bytes = 2 * sizeof(uint64_t) * (size_t)count;
  if (!copy_order(count, soa.index, keys, (int *)(keys + 2 * (size_t)count), (corner_bytes - key_bytes) / sizeof(int),
                  workers))
    return 0;
  intersection_prepare_statistics.order_seconds = seconds_since(t0);

  t0 = std::chrono::steady_clock::now();
  intersection_parallel_for(padded / INTERSECTION_BLOCK, 256, workers, [](int first, int end) {
    for (int b = first; b < end; b++) {
      // The next blocks' triangles and corners are asked for ahead: the
      // triangles four blocks on (their indices are known), the corners
      // two blocks on (whose triangles were asked for two blocks ago).
      // Lanes past the count have no index yet (fill_block sets it).
      for (int k = (b + 4) * INTERSECTION_BLOCK; b + 4 < end && k < (b + 5) * INTERSECTION_BLOCK && k < soa.count; k++)
        __builtin_prefetch(&scene_triangles[soa.index[k]]);
      for (int k = (b + 2) * INTERSECTION_BLOCK; b + 2 < end && k < (b + 3) * INTERSECTION_BLOCK && k < soa.count; k++)
        for (int c = 0; c < 3; c++) {
          const int v = scene_triangles[soa.index[k]].v[c];
          if (v >= 0 && v < scene_num_vertices) __builtin_prefetch(&scene_vertices[v]);
        }
      fill_block(b * INTERSECTION_BLOCK);
    }
  });
  intersection_prepare_statistics.copy_seconds = seconds_since(t0);
  soa_built = 1;
  record_scene();
  return build_tree(workers);
}

void intersection_prepare_origin(vec3 ray_origin) { intersection_prepare_origin_on(ray_origin, 1); }

void intersection_prepare_origin_on(vec3 ray_origin, int workers) {
  if (!soa_is_current()) {
    eye_table_valid = 0;
    return;
  }
  if (eye_table_valid && same_bits(ray_origin, eye_table_origin)) return;  // the eye did not move
  eye_table_valid = 0;
  if (!eye_table) eye_table = (float *)intersection_allocate(sizeof(float) * (size_t)(soa.padded > 0 ? soa.padded : 1));
  if (!eye_table) return;  // no room: the queries compute the entries themselves
  const auto t0 = std::chrono::steady_clock::now();
  // Every instruction set computes the same bits; the default (widest) one is taken.
  const intersection_kernel *kernel = &intersection_kernels[intersection_default_isa()];
  intersection_parallel_for(soa.padded / INTERSECTION_BLOCK, 4096, workers, [kernel, ray_origin](int first, int end) {
    kernel->fill_origin_table(&soa, ray_origin, eye_table, first * INTERSECTION_BLOCK, end * INTERSECTION_BLOCK);
  });
  eye_table_origin = ray_origin;
  eye_table_valid = 1;
  intersection_prepare_statistics.origin_tables++;
  intersection_prepare_statistics.table_seconds = seconds_since(t0);
}

int intersection_origin_table_pays(void) {
  return !intersection_use_tiles() || !intersection_query_path().tree || !intersection_current_tree();
}

const float *intersection_origin_table_for(vec3 ray_origin) {
  return eye_table_valid && soa_is_current() && same_bits(ray_origin, eye_table_origin) ? eye_table : nullptr;
}

const intersection_soa *intersection_current_copy(void) { return soa_is_current() ? &soa : nullptr; }

int intersection_lane_triangle(int k) {
  return soa_is_current() && k >= 0 && k < soa.padded ? soa.index[k] : -1;
}

int intersection_use_tiles(void) {
  if (!intersection_query_kernel() || soa.count == 0) return 0;
  const long long bytes = (long long)soa.padded * soa_floats_read * (long long)sizeof(float);
  const long long forced = intersection_query_path().tile_threshold;
  const long long threshold = forced >= 0 ? forced : intersection_cache_bytes();
  return bytes > threshold;
}

/* ---- order of the copy ----
 * Lanes sorted by a key of the triangle's place first: its centroid's cell
 * in a cube over the vertices' bounding box (2^position_bits cells along
 * its largest side, up to 1024, cubic cells, along a Z-order curve; cubic
 * so that a flat, nearly flat or long mesh is cut into squarish pieces and
 * not into thin slices by an axis it hardly extends along), then its normal direction (an octahedral map of
 * the unit sphere in 2^normal_bits x 2^normal_bits cells, Z-order), then
 * its scene index (each radix pass is stable, so equal keys keep scene
 * order). The 16 lanes of a block then lie close together, and so do
 * neighbouring blocks: the block tree (block_tree.cpp) groups blocks in
 * this order, and a ray meets only the few blocks it passes near.
 * Triangles with a zero, NaN or infinite normal or a corner out of range
 * come last, in scene order. */

enum { normal_bits = 5, max_position_bits = 10 };
static_assert(normal_bits <= 8, "the bit spreading below takes 8 and 10 bits");

/* The cells of the position part of the key. */
struct order_grid {
  double lo[3], extent[3], scale[3]; /* scale: 1 / extent */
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
  const vec3 corner[3] = {scene_vertices[tri.v[0]], scene_vertices[tri.v[1]], scene_vertices[tri.v[2]]};
  for (int a = 0; a < 3; a++) {
    double c = 0;
    for (int k = 0; k < 3; k++) c += component(corner[k], a);
    const double x = g.extent[a] > 0 ? (c * (1.0 / 3) - g.lo[a]) * g.scale[a] : 0;
    position |= spread_by_3(cell_of(x, g.position_bits)) << a;
  }
  return position << (2 * normal_bits) | normal;
}

/* Parts of a parallel pass over n items: as many as the workers, each of
 * at least 'grain' items; part p covers [n p / parts, n (p + 1) / parts). */
static int parts_of(int n, int grain, int workers) {
  const int parts = n / grain;
  return parts < 1 ? 1 : parts < workers ? parts : workers;
}
static inline int part_start(int n, int parts, int p) { return (int)((long long)n * p / parts); }

/* The box of the finite vertex coordinates, each part's box merged. The
 * minimum and maximum do not depend on the order the coordinates are met,
 * but for the sign of a zero bound, which changes no key: a coordinate
 * minus -0 or +0 differs only in the sign of a zero difference, which
 * falls into cell 0 either way, and an extent of -0 or +0 is no extent. */
static void vertex_box(order_grid *g, double hi[3], int workers) {
  // At most 64 parts, so that their boxes fit on the stack.
  const int n = scene_num_vertices, parts = parts_of(n, 65536, workers < 64 ? workers : 64);
  double box[64 * 6];
  intersection_parallel_for(parts, 1, parts, [n, parts, &box](int first, int end) {
    for (int p = first; p < end; p++) {
      double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, up[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
      for (int v = part_start(n, parts, p); v < part_start(n, parts, p + 1); v++)
        for (int a = 0; a < 3; a++) {
          const double x = component(scene_vertices[v], a);
          if (!std::isfinite(x)) continue;
          if (x < lo[a]) lo[a] = x;
          if (x > up[a]) up[a] = x;
        }
      for (int a = 0; a < 3; a++) box[6 * p + a] = lo[a], box[6 * p + 3 + a] = up[a];
    }
  });
  for (int a = 0; a < 3; a++) g->lo[a] = HUGE_VAL, hi[a] = -HUGE_VAL;
  for (int p = 0; p < parts; p++)
    for (int a = 0; a < 3; a++) {
      if (box[6 * p + a] < g->lo[a]) g->lo[a] = box[6 * p + a];
      if (box[6 * p + 3 + a] > hi[a]) hi[a] = box[6 * p + 3 + a];
    }
}

/* Radix digits of at most this many bits: one pass's counts per part stay
 * in the first-level cache. */
enum { max_radix_bits = 11 };

/*
 * lsd_sort - sort the words of from[0 .. count - 1] by their bits shift ..
 * shift + key_bits - 1, least significant digit first, each pass stable;
 * to is a buffer of count words. Returns the array holding the result
 * (from or to). Each pass counts the digits of every part in parallel,
 * gives each (digit, part) its place (digit first, then part, so a part's
 * words of one digit follow the earlier parts' words of that digit), and
 * moves every part's words in their order: the very permutation of the
 * one-thread stable pass. A pass whose digit is the same in every word
 * moves nothing and is left out. 'counts' holds parts << 11 ints.
 */
static uint64_t *lsd_sort(uint64_t *from, uint64_t *to, int count, int shift, int key_bits, int *counts, int workers,
                          int max_passes = INT_MAX) {
  if (count <= 1 || key_bits <= 0) return from;
  int passes = (key_bits + max_radix_bits - 1) / max_radix_bits;
  const int bits = (key_bits + passes - 1) / passes, digits = 1 << bits;
  if (passes > max_passes) passes = max_passes;
  const int parts = parts_of(count, 65536, workers);
  for (int pass = 0; pass < passes; pass++, shift += bits) {
    const uint64_t mask = (uint64_t)digits - 1;
    intersection_parallel_for(parts, 1, parts, [=](int first, int end) {
      for (int p = first; p < end; p++) {
        int *c = counts + (size_t)p * digits;
        for (int d = 0; d < digits; d++) c[d] = 0;
        for (int k = part_start(count, parts, p); k < part_start(count, parts, p + 1); k++) c[(from[k] >> shift) & mask]++;
      }
    });
    int place = 0, one_digit = 0;
    for (int d = 0; d < digits; d++) {
      int in_digit = 0;
      for (int p = 0; p < parts; p++) {
        const int c = counts[(size_t)p * digits + d];
        counts[(size_t)p * digits + d] = place;
        place += c;
        in_digit += c;
      }
      if (in_digit == count) one_digit = 1;
    }
    if (one_digit) continue;  // every word in one digit: the pass keeps the order
    intersection_parallel_for(parts, 1, parts, [=](int first, int end) {
      for (int p = first; p < end; p++) {
        int *c = counts + (size_t)p * digits;
        for (int k = part_start(count, parts, p); k < part_start(count, parts, p + 1); k++)
          to[c[(from[k] >> shift) & mask]++] = from[k];
      }
    });
    std::swap(from, to);
  }
  return from;
}

/* The words w[0 .. n - 1] sorted stably by their bits shift .. shift +
 * key_bits - 1 on this thread, 8-bit digits, with buffer[0 .. n - 1]; the
 * result in w. */
static void small_sort(uint64_t *w, uint64_t *buffer, int n, int shift, int key_bits) {
  const uint64_t mask = key_bits >= 64 ? ~0ull : (1ull << key_bits) - 1;
  if (n <= 32) {  // insertion, which moves a word only past greater keys
    for (int k = 1; k < n; k++) {
      const uint64_t x = w[k], key = x >> shift & mask;
      int j = k;
      for (; j > 0 && (w[j - 1] >> shift & mask) > key; j--) w[j] = w[j - 1];
      w[j] = x;
    }
    return;
  }
  uint64_t *from = w, *to = buffer;
  for (int done = 0; done < key_bits && n > 1; done += 8, shift += 8) {
    int c[257] = {0};
    for (int k = 0; k < n; k++) c[((from[k] >> shift) & 255) + 1]++;
    int one_digit = 0;
    for (int d = 0; d < 256; d++) {
      if (c[d + 1] == n) one_digit = 1;
      c[d + 1] += c[d];
    }
    if (one_digit) continue;
    for (int k = 0; k < n; k++) to[c[(from[k] >> shift) & 255]++] = from[k];
    std::swap(from, to);
  }
  if (from != w) memcpy(w, from, sizeof(uint64_t) * (size_t)n);
}

/*
 * intersection_radix_sort - see intersection_internal.h. A big sort takes
 * one parallel stable pass on the most significant 11 bits (the words of
 * each top digit then lie together, in their first order), then sorts each
 * top digit's words by the rest of the key on its own: the parts take the
 * digits in turn, each on one thread, in the first-level cache; a digit too
 * big for one thread's share is sorted by all threads. Every step is
 * stable, so the result is the one stable order of the keys.
 */
uint64_t *intersection_radix_sort(uint64_t *from, uint64_t *to, int count, int shift, int key_bits, int *counts,
                                  int workers) {
  const int parts = parts_of(count, 65536, workers);
  if (parts <= 1 || key_bits <= max_radix_bits) return lsd_sort(from, to, count, shift, key_bits, counts, workers);
  const int low_bits = key_bits - max_radix_bits, digits = 1 << max_radix_bits;
  // The top digit alone: one pass, from -> to.
  uint64_t *grouped = lsd_sort(from, to, count, shift + low_bits, max_radix_bits, counts, workers, 1);
  uint64_t *buffer = grouped == to ? from : to;
  // Where each top digit's words start: its count's place in part 0 once
  // the pass is done is past the end, so count them again.
  static_assert(max_radix_bits <= 11, "the digit starts are held on the stack");
  int start[(1 << max_radix_bits) + 1];
  for (int d = 0; d <= digits; d++) start[d] = 0;
  {
    int *pc = counts;  // free again after the pass: parts << 11 ints
    for (size_t k = 0; k < (size_t)parts * digits; k++) pc[k] = 0;
    intersection_parallel_for(parts, 1, parts, [=](int first, int end) {
      for (int p = first; p < end; p++)
        for (int k = part_start(count, parts, p); k < part_start(count, parts, p + 1); k++)
          pc[(size_t)p * digits + ((grouped[k] >> (shift + low_bits)) & (uint64_t)(digits - 1))]++;
    });
    for (int d = 0; d < digits; d++) {
      int n = 0;
      for (int p = 0; p < parts; p++) n += pc[(size_t)p * digits + d];
      start[d + 1] = start[d] + n;
    }
  }
  // Digits bigger than a part's share: all threads on each.
  const int share = count / parts;
  for (int d = 0; d < digits; d++) {
    const int n = start[d + 1] - start[d];
    if (n <= share) continue;
    uint64_t *w = grouped + start[d], *sorted = lsd_sort(w, buffer + start[d], n, shift, low_bits, counts, workers);
    if (sorted != w) memcpy(w, sorted, sizeof(uint64_t) * (size_t)n);
  }
  // The rest: part p takes the digits that start in its share of the words.
  const int *st = start;
  intersection_parallel_for(parts, 1, parts, [=](int first, int end) {
    for (int p = first; p < end; p++)
      for (int d = 0; d < digits; d++) {
        const int n = st[d + 1] - st[d];
        if (n > share || st[d] < part_start(count, parts, p) || st[d] >= part_start(count, parts, p + 1)) continue;
        small_sort(grouped + st[d], buffer + st[d], n, shift, low_bits);
      }
  });
  return grouped;
}

/* 0 when the block tree cannot bound a lane holding tri (a sliver too thin
 * for its rounding margin, a normal against the corners' winding, ...):
 * such lanes go after all others, by normal direction, so that each costs
 * only the blocks they fill, not a block of placed lanes and every ancestor
 * of it. A cheap test first: only a thin or wrongly wound triangle is
 * bounded in full. Decides speed only: the tree bounds every lane itself. */
static int tree_bounds(const triangle &tri) {
  const vec3 c[3] = {scene_vertices[tri.v[0]], scene_vertices[tri.v[1]], scene_vertices[tri.v[2]]};
  double ab[3], ac[3], bc[3];
  for (int a = 0; a < 3; a++) {
    ab[a] = component(c[1], a) - component(c[0], a);
    ac[a] = component(c[2], a) - component(c[0], a);
    bc[a] = component(c[2], a) - component(c[1], a);
  }
  const double g[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
  const double g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
  const double l2 = std::max(ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2],
                             std::max(ac[0] * ac[0] + ac[1] * ac[1] + ac[2] * ac[2], bc[0] * bc[0] + bc[1] * bc[1] + bc[2] * bc[2]));
  const double facing = g[0] * tri.n.x + g[1] * tri.n.y + g[2] * tri.n.z;
  if (facing > 0 && g2 * 0x1p24 > l2 * l2) return 1;  // aspect ratio below about 4000
  return intersection_tree_triangle_kind(tri.n, c) >= 0;
}

/* order[0 .. count - 1]: the scene indices of the triangles in lane order.
 * scratch holds 2 count words, histograms histogram_ints ints (too few for
 * the digit counts of a small scene: those take memory of their own).
 * Returns 0 when that memory cannot be had. */
static int copy_order(int count, int *order, uint64_t *scratch, int *histograms, size_t histogram_ints,
                      int workers) {
  if (count == 0) return 1;
  const size_t needed = (size_t)parts_of(count, 65536, workers) << max_radix_bits;
  std::vector<int> own;
  if (needed > histogram_ints) {
    try {
      own.resize(needed);
    } catch (const std::bad_alloc &) {
      return 0;
    }
    histograms = own.data();
  }
  // Key and scene index in one word, the index in the low index_bits.
  uint64_t *e = scratch;
  int index_bits = 1;
  while (index_bits < 31 && (count - 1) >> index_bits) index_bits++;
  order_grid g;
  double hi[3];
  vertex_box(&g, hi, workers);
  double side = 0;
  for (int a = 0; a < 3; a++)
    if (hi[a] > g.lo[a] && hi[a] - g.lo[a] > side) side = hi[a] - g.lo[a];
  for (int a = 0; a < 3; a++) g.extent[a] = side, g.scale[a] = side > 0 ? 1 / side : 0;
  // As fine as the word leaves room for beside the index.
  g.position_bits = 1;
  while (g.position_bits < max_position_bits && 2 * normal_bits + 3 * (g.position_bits + 1) + 1 + index_bits <= 64)
    g.position_bits++;
  const uint64_t last = last_key(g);
  intersection_parallel_for(count, 16384, workers, [e, &g, last, index_bits](int first, int end) {
    for (int k = first; k < end; k++) {
      // The corners of a triangle a little ahead, which a shuffled file
      // scatters over the vertex array, are asked for before they are needed.
      if (k + 8 < end)
        for (int c = 0; c < 3; c++) {
          const int v = scene_triangles[k + 8].v[c];
          if (v >= 0 && v < scene_num_vertices) __builtin_prefetch(&scene_vertices[v]);
        }
      const triangle &tri = scene_triangles[k];
      int in_range = 1;
      for (int c = 0; c < 3; c++)
        if (tri.v[c] < 0 || tri.v[c] >= scene_num_vertices) in_range = 0;
      uint64_t key = in_range ? order_key(tri, g) : last;
      if (key < last && !tree_bounds(tri)) key = last + 1 + (key & ((1u << 2 * normal_bits) - 1));
      e[k] = key << index_bits | (uint64_t)k;
    }
  });
  // Keys run from 0 to last: the bits up to last's own. Equal keys stay in
  // scene order (each pass is stable, and the words start in scene order).
  int key_bits = 0;
  while (last >> key_bits) key_bits++;
  const uint64_t *sorted =
      intersection_radix_sort(e, e + count, count, index_bits, key_bits, histograms, workers);
  const uint64_t index_mask = (1ull << index_bits) - 1;
  intersection_parallel_for(count, 16384, workers, [sorted, order, index_mask](int first, int end) {
    for (int k = first; k < end; k++) order[k] = (int)(sorted[k] & index_mask);
  });
  return 1;
}

/* Bound on the relative rounding error of a float dot product of three
 * terms: 3u / (1 - 3u), u = 2^-24. */
static const double dot_rounding = 3.0 / 16777216.0 / (1.0 - 3.0 / 16777216.0);

/* The cone of the m lanes' normals (see intersection_soa) into cone[0 .. 3]. */
static void fill_cone(const vec3 *normal, int m, double *cone) {
  double axis[3] = {0, 0, 0};
  int bounded = 1;
  for (int l = 0; l < m; l++) {
    const vec3 n = normal[l];
    const double len = std::sqrt((double)n.x * n.x + (double)n.y * n.y + (double)n.z * n.z);
    if (len == 0) continue;  // rejected by every finite direction; no bound needed
    if (!(len <= 1e18)) bounded = 0;  // NaN or infinite, or products that may overflow
    for (int a = 0; bounded && a < 3; a++) axis[a] += component(n, a) / len;
  }
  const double alen = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  for (int a = 0; a < 3; a++) cone[a] = alen > 0 ? axis[a] / alen : a == 2 ? 1.0 : 0.0;  // any axis when none
  double reach = 0;
  for (int l = 0; l < m && bounded; l++) {
    const vec3 n = normal[l];
    const double dx = n.x - cone[0], dy = n.y - cone[1], dz = n.z - cone[2];
    const double len = std::sqrt((double)n.x * n.x + (double)n.y * n.y + (double)n.z * n.z);
    if (len == 0) continue;
    // d . n >= d . axis - |d| |n - axis|, and the float dot product is off
    // by at most dot_rounding |d| |n|.
    const double lane_reach = std::sqrt(dx * dx + dy * dy + dz * dz) + dot_rounding * len;
    if (lane_reach > reach) reach = lane_reach;
  }
  // Room for the double rounding of the bound itself and of the ray's d . axis and |d|.
  // Each lane_reach is computed from floats in double: the difference n - axis,
  // the squares, the sums and the square root, and len, each off by at most
  // 2^-53 of itself, so the exact |n - axis| + dot_rounding |n| is below
  // lane_reach (1 + 2^-49). faces_away forms d . axis (three products, two
  // sums: off by at most 2^-51 |d| |axis|, |axis| < 1 + 2^-50) and |d| reach
  // (off by 2^-51 of it) in double; so d . axis > |d| cone[3] as computed
  // gives, exactly, d . axis > |d| (reach (1 + 1e-12) - 2^-50 reach) +
  // |d| (1e-15 - 2^-50) > |d| reach (1 + 2^-49): the relative 1e-12 covers
  // 2^-49 + 2^-50 of reach, the absolute 1e-15 the 2^-51 |d| |axis| of the
  // product (a block of exact parallels has reach 0 and needs it). Then
  // the float d . n >= d . axis - |d| |n - axis| - dot_rounding |d| |n| > 0,
  // plus at most 3 2^-150 where its products underflow, which the parallel
  // limit 1e-6 leaves far behind.
  cone[3] = bounded ? reach * (1 + 1e-12) + 1e-15 : HUGE_VAL;
}

/* The first edge slot of each lane of a block (first_out[l], 0 .. 2: the
 * scene corner the lane's slot 0 starts at), from the lanes' corners
 * c[corner][axis][lane] and normals n[axis][lane] (zero past the m lanes
 * that hold triangles): a ray that passes the block on one side fails
 * every lane at the first edge when the lanes' first edges face that side
 * alike. Of the scene's own order and the orders that put first the edge
 * facing most like one of the first lane's edges, the one whose first
 * edges face most alike is taken (the length of the sum of their unit
 * outward directions in the plane, e x n). A heuristic only: any order
 * gives the same results. Four lanes at a time; lanes without a triangle
 * have zero directions and add nothing. */
static void first_slots(const float c[3][3][INTERSECTION_BLOCK], const float n[3][INTERSECTION_BLOCK], int m,
                        int *first_out) {
  // Unit outward directions, per scene edge, component and lane.
  alignas(16) float out[3][3][INTERSECTION_BLOCK];
  const __m128 zero = _mm_setzero_ps(), infinity = _mm_set1_ps(HUGE_VALF);
  for (int j = 0; j < 3; j++) {
    const int k = (j + 1) % 3;
    for (int l = 0; l < INTERSECTION_BLOCK; l += 4) {
      const __m128 ex = _mm_sub_ps(_mm_loadu_ps(&c[k][0][l]), _mm_loadu_ps(&c[j][0][l]));
      const __m128 ey = _mm_sub_ps(_mm_loadu_ps(&c[k][1][l]), _mm_loadu_ps(&c[j][1][l]));
      const __m128 ez = _mm_sub_ps(_mm_loadu_ps(&c[k][2][l]), _mm_loadu_ps(&c[j][2][l]));
      const __m128 nx = _mm_loadu_ps(&n[0][l]), ny = _mm_loadu_ps(&n[1][l]), nz = _mm_loadu_ps(&n[2][l]);
      const __m128 ox = _mm_sub_ps(_mm_mul_ps(ey, nz), _mm_mul_ps(ez, ny));
      const __m128 oy = _mm_sub_ps(_mm_mul_ps(ez, nx), _mm_mul_ps(ex, nz));
      const __m128 oz = _mm_sub_ps(_mm_mul_ps(ex, ny), _mm_mul_ps(ey, nx));
      const __m128 len2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ox, ox), _mm_mul_ps(oy, oy)), _mm_mul_ps(oz, oz));
      // 1 / |o| where 0 < |o|^2 < infinity, else 0 (and NaN directions to 0).
      const __m128 fine = _mm_and_ps(_mm_cmpgt_ps(len2, zero), _mm_cmplt_ps(len2, infinity));
      const __m128 inv = _mm_and_ps(fine, _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(len2)));
      _mm_store_ps(&out[j][0][l], _mm_and_ps(fine, _mm_mul_ps(ox, inv)));
      _mm_store_ps(&out[j][1][l], _mm_and_ps(fine, _mm_mul_ps(oy, inv)));
      _mm_store_ps(&out[j][2][l], _mm_and_ps(fine, _mm_mul_ps(oz, inv)));
    }
  }
  for (int l = 0; l < INTERSECTION_BLOCK; l++) first_out[l] = 0;
  float best = 0;
  for (int a = 0; a < 3; a++) {
    float sum = 0;
    for (int l = 0; l < m; l++) sum += out[0][a][l];
    best += sum * sum;
  }
  for (int e = 0; m > 0 && e < 3; e++) {
    const float r[3] = {out[e][0][0], out[e][1][0], out[e][2][0]};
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
      memcpy(first_out, first, sizeof(int) * (size_t)m);
    }
  }
}

/* The block of lanes b .. b + INTERSECTION_BLOCK - 1 from their scene
 * triangles (soa.index set): normals, corners from the first edge slot
 * on, anchor slots, the block's cone and lowest scene index; padding lanes
 * all zero with index -1. Every byte of the block is written here, which is
 * what first touches the copy's memory. */
static void fill_block(int b) {
  const int m = b + INTERSECTION_BLOCK < soa.count ? INTERSECTION_BLOCK : soa.count - b;
  // The lanes' corners c[corner][axis][lane] and normals n[axis][lane],
  // zero where no triangle is.
  alignas(16) float c[3][3][INTERSECTION_BLOCK] = {}, n[3][INTERSECTION_BLOCK] = {};
  vec3 normal[INTERSECTION_BLOCK];
  int lowest = INT_MAX;
  for (int l = 0; l < INTERSECTION_BLOCK; l++) {
    normal[l] = vec3{0, 0, 0};
    if (l >= m) {
      soa.index[b + l] = -1;
      continue;
    }
    const int t = soa.index[b + l];
    if (t < lowest) lowest = t;
    const triangle tri = scene_triangles[t];
    int in_range = 1;
    for (int k = 0; k < 3; k++)
      if (tri.v[k] < 0 || tri.v[k] >= scene_num_vertices) in_range = 0;
    // The loader never keeps such a triangle; should one appear, its lane
    // keeps the zero normal, which the parallel test rejects for every
    // finite direction.
    if (!in_range) continue;
    normal[l] = tri.n;
    n[0][l] = tri.n.x, n[1][l] = tri.n.y, n[2][l] = tri.n.z;
    for (int k = 0; k < 3; k++) {
      const vec3 v = scene_vertices[tri.v[k]];
      c[k][0][l] = v.x, c[k][1][l] = v.y, c[k][2][l] = v.z;
    }
  }
  int first[INTERSECTION_BLOCK];
  first_slots(c, n, m, first);
  for (int l = 0; l < INTERSECTION_BLOCK; l++) {
    const int k = b + l, f = first[l];
    soa.n.x[k] = n[0][l];
    soa.n.y[k] = n[1][l];
    soa.n.z[k] = n[2][l];
    for (int j = 0; j < 3; j++) {
      const int from = (f + j) % 3;
      soa.v[j].x[k] = c[from][0][l];
      soa.v[j].y[k] = c[from][1][l];
      soa.v[j].z[k] = c[from][2][l];
    }
    soa.anchor_slot[k] = (unsigned char)((3 - f) % 3);  // slot j holds corner (f + j) mod 3
  }
  soa.block_lowest_index[b / INTERSECTION_BLOCK] = lowest;
  fill_cone(normal, m, soa.cone + 4 * (b / INTERSECTION_BLOCK));
}
