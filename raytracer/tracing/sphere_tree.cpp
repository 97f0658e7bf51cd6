/*
 * sphere_tree.cpp - a binary tree of boxes over the scene's spheres, which
 * lets the spheres' part of the nearest-hit query (and of the shadow query)
 * skip, exactly, the spheres that cannot give the hit the linear loop would
 * take.
 *
 * The spheres within the limits below are sorted by the Z-order cell of
 * their centre and cut into leaves of sphere_leaf spheres; leaf j is node
 * leaves + j of a complete binary tree in heap order (node 1 the root, node
 * i's children 2i and 2i + 1). A node holds the box of its spheres' own
 * boxes (centre -+ |radius|), their largest |radius| and its largest
 * coordinate magnitude. Spheres outside the limits ("loose") are tested by
 * every query, as are all spheres for a ray outside the limits.
 *
 * What the query takes: among the spheres whose float test
 * (ray_intersects_sphere) reports a hit with t < t_nearest (1e6 on entry),
 * the smallest t, on equal t the lowest scene index; that is what the
 * linear loop with its strict < keeps. So the spheres may be visited in any
 * order if a hit at t equal to the best so far replaces it when its index is
 * lower, and a sphere may be skipped when its test cannot report a hit at
 * t <= t_best. The record is the one the test wrote for the chosen sphere.
 *
 * The margin. Let u = 2^-24, gamma_k = k u / (1 - k u). For a sphere of
 * centre c and radius r, rho = |r|, and a ray o + t d, the test computes in
 * float A = d.d, diff = o - c, B = 2 diff.d, C = diff.diff - r r,
 * D = B B - 4 A C, s = sqrt(D), t_hit = (-B - sigma s) / (2A), sigma = 1
 * for the near root and -1 for the far one. Take the float diff as exact
 * (it is o - c moved by at most u |o - c| per component, which moves the
 * point below by at most u L, L = |o - c|_2; L' = |diff|_2 <= (1 + u) L).
 * The point q' = diff + t_hit d lies at squared distance r^2 + g(t_hit)
 * from 0, g(t) = a t^2 + b t + cc, a = d.d, b = 2 diff.d, cc = diff.diff -
 * r^2. Let G(t) = A t^2 + B t + C with the float values, tau = t_hit |d|_2,
 * P = L'^2 + rho^2. Without underflow:
 *  (a) the coefficients: |A - a| <= gamma_3 a, |B - b| <= 2 gamma_3 L' |d|,
 *      |C - cc| <= gamma_4 L'^2 + gamma_2 rho^2, so |g(t) - G(t)| <=
 *      u (3.0001 tau^2 + 6.0001 L' tau + 4.0001 L'^2 + 2.0001 rho^2).
 *  (b) the root: with D* = B^2 - 4AC exactly, 4A G(t) = (2At + B)^2 - D*.
 *      4A is exact, so D = (B^2 (1 + e1) - 4AC (1 + e2)) (1 + e3),
 *      |D - D*| <= gamma_2 (B^2 + 4A |C|); s^2 = D (1 + e4)^2; and
 *      2A t_hit = (-B - sigma s)(1 + theta), |theta| <= gamma_2, so
 *      2A t_hit + B = -sigma s + e with |e| <= gamma_2 / (1 - gamma_2) 2A t_hit
 *      (t_hit >= 0 on a hit). Then
 *      G(t_hit) <= ((2u + u^2) D + |D - D*| + 2 s |e| + e^2) / (4A), and with
 *      B^2 / 4A <= (1 + 9.1u) L'^2, |C| <= (1 + gamma_4) max(L'^2, rho^2),
 *      D / 4A <= (1 + 12u) P, s <= 2 (1 + 9u) |d| sqrt P:
 *      G(t_hit) <= u (2.0001 P + 2.0002 (L'^2 + max(L'^2, rho^2))
 *                     + 4.0002 tau sqrt P + 1e-6 tau^2).
 *  With Y = max(tau, L) the sum is at most u (23.0011 Y^2 + 4.0002 Y rho +
 *  6.0004 rho^2) (1 + u)^2 <= 23.002 u (Y + rho)^2, so q = o + t_hit d lies
 *  within
 *      M = rho + kappa (Y + rho) + 2^-44,  kappa = sqrt(23.01 u) (1 + 2^-30)
 *  of c (sqrt(r^2 + x) <= rho + sqrt x; the u L of the move of diff is
 *  within the room between 23.002 and 23.01), whatever the cancellation in
 *  C and D: a tiny sphere far from the origin is hit by rays that pass up
 *  to about sqrt(u) L from its centre. Underflow adds absolute errors of at
 *  most 2^-150 a product and a quotient (sums are then exact); within the
 *  limits (|d|inf >= 2^-20, so A >= 2^-40, and t_hit |d|_2 <= Y) they add
 *  less than 2^-100 Y^2 + 2^-88 to the bound on g, which the room between
 *  23.0011 and 23.002 and the term 2^-44 cover.
 *  The limits: centre coordinates and |r| at most 2^40, ray origin at most
 *  2^40, 2^-20 <= |d|inf <= 2^16. Then every value of the test is below
 *  2^121 (no overflow, no NaN: A > 0 and D >= 0 on the path to a hit).
 *  A sphere outside them (NaN or infinite included) is loose; a ray outside
 *  them tests every sphere.
 *
 * The node test. The query takes a hit only at t_hit <= t_best, so
 * tau <= t_best |d|_2; L is at most the largest distance from o to the
 * node's box; and tau <= L + M, L <= tau + M. So Y <= X + M with
 * X = min(t_best |d|_2, that largest distance), and
 * Y + rho <= (X + 2 rho + 2^-44) / (1 - kappa). Every hit of a sphere below
 * the node that the query could take therefore lies, for some exact t in
 * [0, t_best], in the node's box grown by
 * m = kappa (X + 2 rho_max + 2^-44) / (1 - kappa) + 2^-44. In double, X
 * is taken times (1 + 2^-40) for the rounding of the norms, m grows by
 * 2^-40 (B + m) (B the box's largest coordinate magnitude) for the rounding
 * of the boxes and of the grown box, and each slab's entry and exit by
 * 2^-40 of their size for the rounding of the division, so the test errs
 * only towards entering. A node entered exactly at t_best is visited: a tie
 * there may still go to a lower index.
 *
 * The shadow query takes any hit at any t >= 0: a ray within the limits
 * meets a sphere below a node only if it meets the box grown by m with
 * X = the largest distance from o to the box, for t in [0, infinity). Its
 * answer and counters depend only on whether some sphere is hit (the
 * sphere test counts nothing), so the order of the visit does not matter.
 *
 * The tree is written only by intersection_sphere_tree_build (from
 * intersection_prepare_on, while no query runs); the queries only read it.
 */
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "parallel.h"
#include "primitives.h"
#include "queries.h"
#include "scene.h"
#include "sphere_tree.h"
#include "walk_stack.h"

/* Spheres per leaf. */
enum { sphere_leaf = 4 };
/* Doubles per node: box low x, y, z, high x, y, z; largest |radius|; largest coordinate magnitude. */
enum { sphere_node_stride = 8 };
/* Spheres per part of the parallel build. */
enum { build_chunk = 1 << 16 };

/* One part of the build: its centres' box and its bounded and loose
 * spheres (their counts, then their first places). */
struct build_chunk_state {
  double lo[3], hi[3];
  int bounded, loose;
};

static const double unit_roundoff = 1.0 / 16777216.0;       /* u = 2^-24 */
static const double coordinate_limit = 1099511627776.0;     /* 2^40 */
static const double direction_low = 1.0 / 1048576.0;        /* 2^-20 */
static const double direction_high = 65536.0;               /* 2^16 */
static const double absolute_term = 1.0 / 17592186044416.0; /* 2^-44 */
static const double double_slack = 1.0 / 1099511627776.0;   /* 2^-40 */

/* kappa of the file's head. */
static const double kappa = std::sqrt(23.01 * unit_roundoff) * (1 + 1.0 / 1073741824.0);

thread_local long long intersection_sphere_tests = 0;

/* The tree and the scene it was built for. */
static struct {
  int built;
  unsigned long long generation;
  int num_spheres;
  const sphere *spheres;
  int bounded;     /* spheres in the tree: ordered[0 .. bounded - 1] */
  int loose;       /* loose spheres: scene indices index[bounded ..] */
  int leaves;      /* leaves of the tree: a power of two */
  sphere *ordered; /* the tree's spheres in leaf order, copied */
  int *index;      /* their scene indices, then the loose spheres' */
  double *node;    /* sphere_node_stride doubles per node, 2 leaves nodes */
} st;
static size_t st_sphere_capacity = 0, st_node_capacity = 0;

/* ---- the bound ---- */

double intersection_sphere_growth(double y) { return kappa * y + absolute_term; }

static int sphere_bounded(const sphere &s) {
  return std::fabs(s.center.x) <= coordinate_limit && std::fabs(s.center.y) <= coordinate_limit &&
         std::fabs(s.center.z) <= coordinate_limit && std::fabs(s.radius) <= coordinate_limit;
}

/* ---- build ---- */

static uint32_t spread_by_3(uint32_t v) {
  v &= 0x3ff;
  v = (v | (v << 16)) & 0x30000ff;
  v = (v | (v << 8)) & 0x300f00f;
  v = (v | (v << 4)) & 0x30c30c3;
  v = (v | (v << 2)) & 0x9249249;
  return v;
}

static uint32_t cell_of(double x, double lo, double scale) {
  const double c = (x - lo) * scale;
  return c >= 1023 ? 1023u : c > 0 ? (uint32_t)c : 0u;
}

static void set_empty(double *node) {
  for (int a = 0; a < 3; a++) node[a] = HUGE_VAL, node[3 + a] = -HUGE_VAL;
  node[6] = node[7] = 0;
}

/* The node over spheres[0 .. count - 1]: their boxes' box, largest
 * |radius| and largest coordinate magnitude. */
static void fill_node(const sphere *spheres, int count, double *node) {
  set_empty(node);
  for (int k = 0; k < count; k++) {
    const sphere &s = spheres[k];
    const double c[3] = {s.center.x, s.center.y, s.center.z}, rho = std::fabs((double)s.radius);
    for (int a = 0; a < 3; a++) {
      if (c[a] - rho < node[a]) node[a] = c[a] - rho;
      if (c[a] + rho > node[3 + a]) node[3 + a] = c[a] + rho;
    }
    if (rho > node[6]) node[6] = rho;
  }
  double b = 0;
  if (node[0] <= node[3])
    for (int a = 0; a < 6; a++)
      if (std::fabs(node[a]) > b) b = std::fabs(node[a]);
  node[7] = b;
}

static void fill_leaf(int j, double *node) {
  const int first = j * sphere_leaf, end = first + sphere_leaf < st.bounded ? first + sphere_leaf : st.bounded;
  fill_node(st.ordered + first, end - first, node);
}

static void fill_inner(double *nodes, int i) {
  const double *l = nodes + sphere_node_stride * 2 * (size_t)i, *r = l + sphere_node_stride;
  double *node = nodes + sphere_node_stride * (size_t)i;
  for (int a = 0; a < 3; a++) {
    node[a] = l[a] < r[a] ? l[a] : r[a];
    node[3 + a] = l[3 + a] > r[3 + a] ? l[3 + a] : r[3 + a];
  }
  node[6] = l[6] > r[6] ? l[6] : r[6];
  node[7] = l[7] > r[7] ? l[7] : r[7];
}

int intersection_sphere_tree_build(int workers) {
  st.built = 0;
  const int n = scene_num_spheres > 0 && scene_spheres ? scene_num_spheres : 0;
  if ((size_t)n > SIZE_MAX / (2 * sizeof(uint64_t) + sizeof(sphere))) return 0;
  if ((size_t)n > st_sphere_capacity || !st.ordered || !st.index) {
    free(st.ordered);
    free(st.index);
    const size_t cap = n > 0 ? (size_t)n : 1;
    st.ordered = (sphere *)malloc(cap * sizeof(sphere));
    st.index = (int *)malloc(cap * sizeof(int));
    st_sphere_capacity = st.ordered && st.index ? cap : 0;
    if (!st_sphere_capacity) return 0;  // out of memory: the linear loops
  }

  // In chunks of build_chunk spheres, on the workers: the bounded spheres'
  // centres' box (for the Z-order cells) and the counts of each chunk.
  const int chunks = (n + build_chunk - 1) / build_chunk;
  build_chunk_state *cs = (build_chunk_state *)malloc(sizeof(build_chunk_state) * (size_t)(chunks > 0 ? chunks : 1));
  if (!cs) return 0;
  intersection_parallel_for(chunks, 1, workers, [cs, n](int first, int end) {
    for (int j = first; j < end; j++) {
      build_chunk_state &c = cs[j];
      for (int a = 0; a < 3; a++) c.lo[a] = HUGE_VAL, c.hi[a] = -HUGE_VAL;
      c.bounded = c.loose = 0;
      const int stop = (j + 1) * build_chunk < n ? (j + 1) * build_chunk : n;
      for (int i = j * build_chunk; i < stop; i++) {
        const sphere &s = scene_spheres[i];
        if (!sphere_bounded(s)) {
          c.loose++;
          continue;
        }
        c.bounded++;
        const double x[3] = {s.center.x, s.center.y, s.center.z};
        for (int a = 0; a < 3; a++) {
          if (x[a] < c.lo[a]) c.lo[a] = x[a];
          if (x[a] > c.hi[a]) c.hi[a] = x[a];
        }
      }
    }
  });
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  int bounded = 0, loose = 0;
  for (int j = 0; j < chunks; j++) {
    for (int a = 0; a < 3; a++) {
      if (cs[j].lo[a] < lo[a]) lo[a] = cs[j].lo[a];
      if (cs[j].hi[a] > hi[a]) hi[a] = cs[j].hi[a];
    }
    const int b = cs[j].bounded, l = cs[j].loose;
    cs[j].bounded = bounded;  // from here on: where the chunk's spheres go
    cs[j].loose = loose;
    bounded += b;
    loose += l;
  }
  // Keys: the cell's 30-bit Z-order code above the scene index, sorted by
  // the code in three stable passes of 10 bits, so equal cells keep scene
  // order. The loose spheres follow, in scene order.
  uint64_t *keys = (uint64_t *)malloc(sizeof(uint64_t) * 2 * (size_t)(bounded > 0 ? bounded : 1));
  if (!keys) {
    free(cs);
    return 0;
  }
  double scale[3];
  for (int a = 0; a < 3; a++) scale[a] = hi[a] > lo[a] ? 1024.0 / (hi[a] - lo[a]) : 0;
  intersection_parallel_for(chunks, 1, workers, [&](int first, int end) {
    for (int j = first; j < end; j++) {
      int k = cs[j].bounded, l = bounded + cs[j].loose;
      const int stop = (j + 1) * build_chunk < n ? (j + 1) * build_chunk : n;
      for (int i = j * build_chunk; i < stop; i++) {
        const sphere &s = scene_spheres[i];
        if (!sphere_bounded(s)) {
          st.index[l++] = i;
          continue;
        }
        const uint32_t code = spread_by_3(cell_of(s.center.x, lo[0], scale[0])) |
                              spread_by_3(cell_of(s.center.y, lo[1], scale[1])) << 1 |
                              spread_by_3(cell_of(s.center.z, lo[2], scale[2])) << 2;
        keys[k++] = (uint64_t)code << 32 | (uint32_t)i;
      }
    }
  });
  // Each pass: the digits' counts per chunk of keys, then every chunk
  // scatters its keys in order after those of lower digits and of earlier
  // chunks with the same digit (stable).
  const int key_chunks = (bounded + build_chunk - 1) / build_chunk;
  uint64_t *from = keys, *to = keys + bounded;
  int *count = (int *)malloc(sizeof(int) * 1024 * (size_t)(key_chunks > 0 ? key_chunks : 1));
  if (!count) {
    free(keys);
    free(cs);
    return 0;
  }
  for (int pass = 0; pass < 3; pass++) {
    const int shift = 32 + 10 * pass;
    intersection_parallel_for(key_chunks, 1, workers, [=](int first, int end) {
      for (int j = first; j < end; j++) {
        int *c = count + 1024 * (size_t)j;
        memset(c, 0, sizeof(int) * 1024);
        const int stop = (j + 1) * build_chunk < bounded ? (j + 1) * build_chunk : bounded;
        for (int i = j * build_chunk; i < stop; i++) c[(from[i] >> shift) & 1023]++;
      }
    });
    int at = 0;
    for (int digit = 0; digit < 1024; digit++)
      for (int j = 0; j < key_chunks; j++) {
        const int c = count[1024 * (size_t)j + digit];
        count[1024 * (size_t)j + digit] = at;
        at += c;
      }
    intersection_parallel_for(key_chunks, 1, workers, [=](int first, int end) {
      for (int j = first; j < end; j++) {
        int *c = count + 1024 * (size_t)j;
        const int stop = (j + 1) * build_chunk < bounded ? (j + 1) * build_chunk : bounded;
        for (int i = j * build_chunk; i < stop; i++) to[c[(from[i] >> shift) & 1023]++] = from[i];
      }
    });
    uint64_t *x = from;
    from = to;
    to = x;
  }
  intersection_parallel_for(bounded, 65536, workers, [from](int first, int end) {
    for (int i = first; i < end; i++) {
      st.index[i] = (int)(uint32_t)from[i];
      st.ordered[i] = scene_spheres[st.index[i]];
    }
  });
  free(count);
  free(keys);
  free(cs);

  const int leaf_count = (bounded + sphere_leaf - 1) / sphere_leaf;
  int leaves = 1;
  while (leaves < leaf_count) leaves *= 2;
  const size_t node_doubles = 2 * (size_t)leaves * sphere_node_stride;
  if (node_doubles > st_node_capacity || !st.node) {
    free(st.node);
    st.node = (double *)malloc(node_doubles * sizeof(double));
    st_node_capacity = st.node ? node_doubles : 0;
    if (!st.node) return 0;
  }
  st.bounded = bounded;
  st.loose = loose;
  st.leaves = leaves;
  double *nodes = st.node;
  intersection_parallel_for(leaves, 4096, workers, [nodes, leaves, leaf_count](int first, int end) {
    for (int j = first; j < end; j++) {
      double *leaf = nodes + sphere_node_stride * ((size_t)leaves + j);
      if (j < leaf_count) fill_leaf(j, leaf);
      else set_empty(leaf);
    }
  });
  for (int level = leaves / 2; level >= 1; level /= 2)
    intersection_parallel_for(level, 4096, workers, [nodes, level](int first, int end) {
      for (int i = level + first; i < level + end; i++) fill_inner(nodes, i);
    });
  st.generation = scene_generation;
  st.num_spheres = scene_num_spheres;
  st.spheres = scene_spheres;
  st.built = 1;
  return 1;
}

/* The tree describes the spheres as they are now. */
int intersection_sphere_tree_current(void) {
  return st.built && st.generation == scene_generation && st.num_spheres == scene_num_spheres &&
         st.spheres == scene_spheres;
}

/* ---- walks ---- */

struct sphere_ray {
  double o[3], d[3], inv[3]; /* inv: 1 / d per axis, 0 where d is 0 */
  double dlen;               /* |d|_2, times (1 + 2^-40) */
};

/* The ray as the node test reads it; 0 when it lies outside the limits. */
static int sphere_ray_of(vec3 ray_origin, vec3 ray_direction, sphere_ray *r) {
  const double o[3] = {ray_origin.x, ray_origin.y, ray_origin.z};
  const double d[3] = {ray_direction.x, ray_direction.y, ray_direction.z};
  double dinf = 0;
  for (int a = 0; a < 3; a++) {
    if (!(std::fabs(o[a]) <= coordinate_limit) || !(std::fabs(d[a]) <= direction_high)) return 0;
    r->o[a] = o[a];
    r->d[a] = d[a];
    r->inv[a] = d[a] != 0 ? 1.0 / d[a] : 0;
    if (std::fabs(d[a]) > dinf) dinf = std::fabs(d[a]);
  }
  if (!(dinf >= direction_low)) return 0;
  r->dlen = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * (1 + double_slack);
  return 1;
}

/* 1 when a sphere below the node may report a hit the query could take at
 * t in [0, t_best] (t_best may be +infinity), with *t_enter the rounded-down
 * t where the ray enters the grown box; 0 when none can (the file's head). */
static int node_enters(const double *node, const sphere_ray *r, double t_best, double *t_enter) {
  if (!(node[0] <= node[3])) return 0;  // empty
  double far2 = 0;  // the largest squared distance from o to the box
  for (int a = 0; a < 3; a++) {
    const double x = std::fabs(r->o[a] - node[a]), y = std::fabs(r->o[a] - node[3 + a]);
    far2 += x > y ? x * x : y * y;
  }
  const double along = t_best * r->dlen;
  const double x = (along * along <= far2 ? along : std::sqrt(far2)) * (1 + double_slack);
  double m = intersection_sphere_growth((x + 2 * node[6] + absolute_term) / (1 - kappa));
  m += double_slack * (node[7] + m);
  double t0 = 0, t1 = t_best;
  for (int a = 0; a < 3; a++) {
    const double lo = node[a] - m, hi = node[3 + a] + m;
    if (r->d[a] == 0) {
      if (r->o[a] < lo || r->o[a] > hi) return 0;
      continue;
    }
    double ta = (lo - r->o[a]) * r->inv[a], tb = (hi - r->o[a]) * r->inv[a];
    if (ta > tb) {
      const double y = ta;
      ta = tb;
      tb = y;
    }
    ta -= std::fabs(ta) * double_slack;
    tb += std::fabs(tb) * double_slack;
    if (ta > t0) t0 = ta;
    if (tb < t1) t1 = tb;
  }
  *t_enter = t0;
  return t0 <= t1;
}

int intersection_sphere_node_enters(sphere s, vec3 ray_origin, vec3 ray_direction, float t_best) {
  sphere_ray r;
  if (!sphere_bounded(s) || !sphere_ray_of(ray_origin, ray_direction, &r)) return 1;  // never skipped
  double node[sphere_node_stride];
  fill_node(&s, 1, node);
  double t;
  return node_enters(node, &r, t_best, &t);
}

/* The running nearest hit: t, scene index (-1: none) and the test's record. */
struct nearest_state {
  float t;
  int index;
  intersection_point ip;
};

static inline void test_nearest(const sphere &s, int index, vec3 o, vec3 d, nearest_state *n) {
  intersection_point ip2;
  intersection_sphere_tests++;
  if (!ray_intersects_sphere(&ip2, s, o, d)) return;
  // The linear loop keeps the first of the smallest t: an equal t wins here
  // only with a lower index.
  if (ip2.t < n->t || (ip2.t == n->t && n->index >= 0 && index < n->index)) {
    n->t = ip2.t;
    n->index = index;
    n->ip = ip2;
  }
}

int intersection_sphere_tree_nearest(vec3 ray_origin, vec3 ray_direction, float *t_nearest, intersection_point *ip) {
  sphere_ray r;
  if (!intersection_query_path().sphere_tree || !intersection_sphere_tree_current() || !sphere_ray_of(ray_origin, ray_direction, &r))
    return -1;
  nearest_state n;
  n.t = *t_nearest;
  n.index = -1;
  for (int k = st.bounded; k < st.bounded + st.loose; k++)
    test_nearest(scene_spheres[st.index[k]], st.index[k], ray_origin, ray_direction, &n);
  const double *nodes = st.node;
  // Nodes to visit with the t at which the ray enters them; nearer on top.
  walk_entry stack[walk_stack_depth];
  int top = 0;
  double t_root;
  if (st.bounded > 0 && node_enters(nodes + sphere_node_stride, &r, n.t, &t_root)) stack[top++] = {1, t_root};
  while (top > 0) {
    const walk_entry e = stack[--top];
    if (e.t > n.t) continue;  // entered with a larger margin: beyond the nearest hit since
    if (e.node >= st.leaves) {
      const int first = (e.node - st.leaves) * sphere_leaf;
      const int end = first + sphere_leaf < st.bounded ? first + sphere_leaf : st.bounded;
      for (int k = first; k < end; k++) test_nearest(st.ordered[k], st.index[k], ray_origin, ray_direction, &n);
      continue;
    }
    const int l = 2 * e.node;
    double tl, tr;
    const int hit_l = node_enters(nodes + sphere_node_stride * (size_t)l, &r, n.t, &tl);
    const int hit_r = node_enters(nodes + sphere_node_stride * (size_t)(l + 1), &r, n.t, &tr);
    walk_push_children(stack, &top, l, hit_l, tl, hit_r, tr);
  }
  if (n.index < 0) return 0;
  *t_nearest = n.t;
  *ip = n.ip;
  return 1;
}

int intersection_sphere_tree_any(vec3 ray_origin, vec3 ray_direction) {
  sphere_ray r;
  if (!intersection_query_path().sphere_tree || !intersection_sphere_tree_current() || !sphere_ray_of(ray_origin, ray_direction, &r))
    return -1;
  intersection_point ip;  // scratch; never read
  for (int k = st.bounded; k < st.bounded + st.loose; k++) {
    intersection_sphere_tests++;
    if (ray_intersects_sphere(&ip, scene_spheres[st.index[k]], ray_origin, ray_direction)) return 1;
  }
  if (st.bounded == 0) return 0;
  const double *nodes = st.node;
  int stack[walk_stack_depth], top = 0;
  stack[top++] = 1;
  while (top > 0) {
    const int i = stack[--top];
    double t;
    if (!node_enters(nodes + sphere_node_stride * (size_t)i, &r, HUGE_VAL, &t)) continue;
    if (i >= st.leaves) {
      const int first = (i - st.leaves) * sphere_leaf;
      const int end = first + sphere_leaf < st.bounded ? first + sphere_leaf : st.bounded;
      for (int k = first; k < end; k++) {
        intersection_sphere_tests++;
        if (ray_intersects_sphere(&ip, st.ordered[k], ray_origin, ray_direction)) return 1;
      }
      continue;
    }
    stack[top++] = 2 * i + 1;
    stack[top++] = 2 * i;
  }
  return 0;
}
