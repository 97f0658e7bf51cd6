/*
 * lane_order.cpp - the order of the triangle copy's lanes, and the radix
 * sort that makes it on the preparation's workers.
 *
 * Lanes sorted by a key of the triangle's place first: its centroid's cell
 * in a cube over the vertices' bounding box (2^position_bits cells along
 * its largest side, up to 1024, cubic cells, along a Z-order curve; cubic
 * so that a flat, nearly flat or long mesh is cut into squarish pieces and
 * not into thin slices by an axis it hardly extends along), then its
 * normal direction (an octahedral map of the unit sphere in 2^normal_bits
 * x 2^normal_bits cells, Z-order), then its scene index (each radix pass is
 * stable, so equal keys keep scene order). The 16 lanes of a block then
 * lie close together, and so do neighbouring blocks: the block tree
 * (block_tree.cpp) groups blocks in this order, and a ray meets only the
 * few blocks it passes near. Triangles with a zero, NaN or infinite normal
 * or a corner out of range come last, in scene order; so do, after them,
 * the triangles the tree cannot bound (tree_bounds, below).
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "block_tree.h"
#include "lane_order.h"
#include "parallel.h"
#include "scene.h"
#include "triangle_copy.h"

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
    for (int k = 0; k < 3; k++) c += intersection_component(corner[k], a);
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
          const double x = intersection_component(scene_vertices[v], a);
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
 * intersection_radix_sort - see lane_order.h. A big sort takes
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
    ab[a] = intersection_component(c[1], a) - intersection_component(c[0], a);
    ac[a] = intersection_component(c[2], a) - intersection_component(c[0], a);
    bc[a] = intersection_component(c[2], a) - intersection_component(c[1], a);
  }
  const double g[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
  const double g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
  const double l2 = std::max(ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2],
                             std::max(ac[0] * ac[0] + ac[1] * ac[1] + ac[2] * ac[2], bc[0] * bc[0] + bc[1] * bc[1] + bc[2] * bc[2]));
  const double facing = g[0] * tri.n.x + g[1] * tri.n.y + g[2] * tri.n.z;
  if (facing > 0 && g2 * 0x1p24 > l2 * l2) return 1;  // aspect ratio below about 4000
  return intersection_tree_triangle_kind(tri.n, c) >= 0;
}

/* intersection_copy_order - see lane_order.h. */
int intersection_copy_order(int count, int *order, uint64_t *scratch, int *histograms, size_t histogram_ints,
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
