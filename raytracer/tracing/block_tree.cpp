/*
 * block_tree.cpp - bounds per block of the triangle copy and a binary tree
 * over the blocks, which let the nearest-hit query (one ray, or a tile of
 * rays of one origin) skip, exactly, the blocks that cannot hold the hit it
 * would take.
 *
 * The copy's lanes are ordered by place first (triangle_copy.cpp), so the
 * 16 lanes of a block lie close together and consecutive blocks too. Leaf
 * b of the tree is block b; an inner node covers the blocks of its two
 * children. Each node holds a box that contains every point at which a
 * lane below it can report a hit as computed in float, grown by a margin
 * for the rounding (derived below), and the margin's part that grows with
 * the ray. A node whose box the ray does not meet for any t in
 * [0, t_best] holds no lane whose hit the query could take: the query
 * takes a lane only at t <= t_best (t < t_best before any triangle is
 * kept), and every tie at t_best is decided in the kernel by scene index,
 * so the tree may visit nodes in any order. Blocks with a NaN or infinite
 * value, or whose rounding the bound below does not cover, get an infinite
 * box and are never skipped.
 *
 * The margin. Let u = 2^-24 (float rounding), gamma_k = k u / (1 - k u).
 * For a lane with stored normal n, corners V0, V1, V2 (each |.|inf <= R_tri),
 * float edges e_j (as stored in the copy) from corner v_j, and a ray with
 * |o|inf + t_best |d|inf <= R_ray, R = R_tri + R_ray, take a hit the kernel
 * reports at float t <= t_best with float point p = fl(o + fl(t d)), and
 * let q = o + t d exactly. Then:
 *  (a) q is near p: |p_i - q_i| <= u |t d_i| + u |o_i + fl(t d_i)| <=
 *      2.0001 u R per component.
 *  (b) q is near the lane's plane P (through V0, normal n): with
 *      num = fl(-(o - V0) . n), den = fl(d . n), t = fl(num / den),
 *      (q - V0) . n = err(num) + num delta - t err(den), so
 *      |(q - V0) . n| <= (gamma_4 + u (1 + gamma_4) + gamma_3) |n|_1 R,
 *      a distance eta <= 8.001 u R |n|_1 / |n|_2 from P.
 *  (c) each edge value E_j = (e_j x (p - v_j)) . n, six roundings deep, is
 *      off by at most gamma_6 sum |n_i| (|e_a| |w_b| + |e_b| |w_a|) <=
 *      2 gamma_6 |n|_1 |e_j|inf (1 + 2.0001 u) R; E_j = (p - v_j) . m_j with
 *      m_j = n x e_j, so fl(E_j) >= 0 puts p at most 12.0002 u R h_j
 *      behind the plane through v_j along e_j and n, h_j =
 *      |n|_1 |e_j|inf / |m_j|. q is a further sqrt(3) 2.0001 u R behind it
 *      (a), and the plane turned from the float edge e_j to the exact edge
 *      moves by at most |q - v_j|_2 |m_j/|m_j| - m'_j/|m'_j|| <=
 *      sqrt(3) R 2.0002 sqrt(3) u h_j = 6.0006 u R h_j.
 *      So q lies at most delta = u R (18.001 h + 3.4643), h = max h_j,
 *      outside each side of the prism along n over the triangle.
 *  Together: q projects along n onto P into T' (the triangle's corners
 *  projected along n onto P) grown by delta on every side, which is T'
 *  scaled about its incentre, whose corners move by delta |V' - I| / r
 *  (r the inradius), at most f delta, f = max |V' - I| / r; and q is within
 *  eta of P. So q lies in the box of T' grown by
 *      M = u R (f (18.001 h + 3.4643) + 8.001 |n|_1 / |n|_2)
 *  in every component. f and h are computed in double, relative to the
 *  triangle's first corner; their relative error (about 2^-52 f and
 *  2^-52 h, below 2^-30 within the limits below) is covered by the factor
 *  (1 + 2^-20) on the constant, and the double rounding of the boxes and
 *  of the node test (below 2^-50 R) by a further 2^-44 R.
 *  Underflow adds absolute errors (at most 2^-150 a product; sums and
 *  differences are exact below the normal range). With |n|inf <= 2^20,
 *  |n|_2 >= 2^-20 and |m_j| >= 2^-60 they move q by less than (f + 1) 2^-66,
 *  which the term (f + 1) 2^-64 covers. With corners and R_ray at most 2^40
 *  no value of the test overflows, so no NaN or infinity can pass an edge.
 *  A lane outside these limits (or whose normal does not point to the side
 *  the corners wind towards, or whose T' is degenerate, f > 2^20) makes its
 *  block unbounded; a lane with a zero normal is never hit by a finite
 *  direction (d . 0 = 0 is parallel) and adds nothing to the bounds.
 *
 * Node test, in double: the exact ray o + t d, t in [0, t_best], against
 * the box grown by slope (|o|inf + t_best |d|inf); each slab's entry and
 * exit widened by 2^-40 of their size for the rounding of the division.
 */
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "intersection_internal.h"
#include "parallel.h"

/* The tree, rebuilt by intersection_tree_build; read by the queries. */
static intersection_tree tree = {0, 0, nullptr};
static size_t tree_capacity = 0; /* nodes the allocation holds */

static const double unit_roundoff = 1.0 / 16777216.0;  /* u = 2^-24 */
static const double slack_relative = 1.0 / 17592186044416.0; /* 2^-44: double rounding of boxes and tests */
static const double coordinate_limit = 1099511627776.0;      /* 2^40 */

/* The bound of one lane: its box (of T'), the constant K of M = u R K, its
 * R_tri and the absolute term for underflow. */
struct lane_bound {
  double lo[3], hi[3];
  double k, r_tri, absolute;
};

enum { lane_ignored = 0, lane_bounded = 1, lane_unbounded = -1 };

static inline double max3(double a, double b, double c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
static inline double norm2(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
static inline void cross(const double a[3], const double b[3], double c[3]) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
static inline double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

/* The bound of lane k of s (see the file's head). */
static int bound_lane(const intersection_soa *s, int k, lane_bound *out) {
  const vec3 nf = intersection_lane_normal(s, k);
  const double n[3] = {nf.x, nf.y, nf.z};
  // Never hit by a finite direction: d . 0 = 0 is parallel.
  if (n[0] == 0 && n[1] == 0 && n[2] == 0) return lane_ignored;
  // Never taken by the nearest-hit query: d . n and with it t are NaN for
  // every ray, and a NaN t is never nearer.
  if (std::isnan(n[0]) || std::isnan(n[1]) || std::isnan(n[2])) return lane_ignored;
  for (int a = 0; a < 3; a++)
    if (!(std::fabs(n[a]) <= 1048576.0)) return lane_unbounded;  // NaN, infinite or above 2^20
  const double n2 = norm2(n), n1 = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
  if (!(n2 >= 1.0 / 1048576.0)) return lane_unbounded;
  double c[3][3], e[3][3];
  double r_tri = 0;
  for (int j = 0; j < 3; j++) {
    const vec3 cj = intersection_lane_corner(s, k, j), ej = intersection_lane_edge(s, k, j);
    c[j][0] = cj.x, c[j][1] = cj.y, c[j][2] = cj.z;
    e[j][0] = ej.x, e[j][1] = ej.y, e[j][2] = ej.z;
    for (int a = 0; a < 3; a++) {
      if (!(std::fabs(c[j][a]) <= coordinate_limit) || !std::isfinite(e[j][a])) return lane_unbounded;
      if (std::fabs(c[j][a]) > r_tri) r_tri = std::fabs(c[j][a]);
    }
  }
  // The float edges' planes along n: h = max |n|_1 |e_j|inf / |m_j|.
  double h = 0;
  for (int j = 0; j < 3; j++) {
    double m[3];
    cross(n, e[j], m);
    const double mlen = norm2(m);
    if (!(mlen >= 1.0 / 1152921504606846976.0)) return lane_unbounded;  // 2^-60
    const double hj = n1 * max3(std::fabs(e[j][0]), std::fabs(e[j][1]), std::fabs(e[j][2])) / mlen;
    if (hj > h) h = hj;
  }
  // The corners wind towards n (slot j + 1 starts where slot j's edge ends).
  double g[3], ab[3], ac[3];
  for (int a = 0; a < 3; a++) ab[a] = c[1][a] - c[0][a], ac[a] = c[2][a] - c[0][a];
  cross(ab, ac, g);
  if (!(dot(n, g) > 0)) return lane_unbounded;
  // T': the corners projected along n onto the plane through the first
  // corner, relative to that corner, so that the shape below (f) is
  // computed to the relative precision of the triangle's own size, however
  // far it lies from the origin (a float difference is exact in double, or
  // off by 2^-53 of itself).
  const double nh[3] = {n[0] / n2, n[1] / n2, n[2] / n2};
  const vec3 af = intersection_lane_anchor(s, k);
  const double anchor[3] = {af.x, af.y, af.z};
  double p[3][3];
  for (int j = 0; j < 3; j++) {
    double w[3];
    for (int a = 0; a < 3; a++) w[a] = c[j][a] - anchor[a];
    const double off = dot(w, nh);
    for (int a = 0; a < 3; a++) p[j][a] = w[a] - off * nh[a];
  }
  double side[3];  // side[j]: length of the side opposite corner j
  for (int j = 0; j < 3; j++) {
    double d[3];
    for (int a = 0; a < 3; a++) d[a] = p[(j + 2) % 3][a] - p[(j + 1) % 3][a];
    side[j] = norm2(d);
  }
  double pab[3], pac[3], pg[3];
  for (int a = 0; a < 3; a++) pab[a] = p[1][a] - p[0][a], pac[a] = p[2][a] - p[0][a];
  cross(pab, pac, pg);
  const double perimeter = side[0] + side[1] + side[2];
  const double inradius = norm2(pg) / perimeter;
  if (!(inradius > 0)) return lane_unbounded;
  double f = 0;
  for (int j = 0; j < 3; j++) {
    double d[3];
    for (int a = 0; a < 3; a++)
      d[a] = p[j][a] - (side[0] * p[0][a] + side[1] * p[1][a] + side[2] * p[2][a]) / perimeter;
    const double fj = norm2(d) / inradius;
    if (fj > f) f = fj;
  }
  if (!(f <= 1048576.0)) return lane_unbounded;
  out->k = (f * (18.001 * h + 3.4643) + 8.001 * n1 / n2) * (1 + 1.0 / 1048576.0);
  out->absolute = (f + 1) * (1.0 / 18446744073709551616.0);  // (f + 1) 2^-64
  for (int a = 0; a < 3; a++) {
    out->lo[a] = HUGE_VAL;
    out->hi[a] = -HUGE_VAL;
    for (int j = 0; j < 3; j++) {
      const double x = anchor[a] + p[j][a];  // off by 2^-53 R_tri at most: within the 2^-44 R slack
      if (x < out->lo[a]) out->lo[a] = x;
      if (x > out->hi[a]) out->hi[a] = x;
      if (std::fabs(x) > r_tri) r_tri = std::fabs(x);
    }
  }
  out->r_tri = r_tri;
  return lane_bounded;
}

/* Node i: empty (no lane can be hit), unbounded, or a box. */
static void set_empty(double *node) {
  for (int a = 0; a < 3; a++) node[a] = HUGE_VAL, node[3 + a] = -HUGE_VAL;
  node[6] = node[7] = 0;
}
static void set_unbounded(double *node) {
  for (int a = 0; a < 3; a++) node[a] = -HUGE_VAL, node[3 + a] = HUGE_VAL;
  node[6] = node[7] = 0;  // the box alone lets every ray in
}

/* The largest magnitude of a coordinate of the node's box. */
static void set_reach(double *node) {
  double b = 0;
  for (int a = 0; a < 6; a++)
    if (std::fabs(node[a]) > b) b = std::fabs(node[a]);
  node[7] = node[0] <= node[3] ? b : 0;
}

/* The leaf of block b: the union of its lanes' boxes, each grown by the
 * margin's part that does not depend on the ray. */
static void fill_leaf(const intersection_soa *s, int b, double *node) {
  set_empty(node);
  const int first = b * INTERSECTION_BLOCK;
  const int end = first + INTERSECTION_BLOCK < s->count ? first + INTERSECTION_BLOCK : s->count;
  double slope = 0;
  for (int k = first; k < end; k++) {
    lane_bound lb;
    const int kind = bound_lane(s, k, &lb);
    if (kind == lane_ignored) continue;
    if (kind == lane_unbounded) {
      set_unbounded(node);
      return;
    }
    const double lane_slope = unit_roundoff * lb.k + slack_relative;
    // A margin this wide bounds nothing worth the test (and the node test
    // needs s < 1).
    if (!(lane_slope <= 1.0 / 16)) {
      set_unbounded(node);
      return;
    }
    const double base = lane_slope * lb.r_tri + lb.absolute;
    for (int a = 0; a < 3; a++) {
      if (lb.lo[a] - base < node[a]) node[a] = lb.lo[a] - base;
      if (lb.hi[a] + base > node[3 + a]) node[3 + a] = lb.hi[a] + base;
    }
    if (lane_slope > slope) slope = lane_slope;
  }
  node[6] = slope;
  set_reach(node);
}

/* Node i from its children 2i and 2i + 1. */
static void fill_inner(double *nodes, int i) {
  const double *l = nodes + INTERSECTION_TREE_STRIDE * 2 * i, *r = l + INTERSECTION_TREE_STRIDE;
  double *node = nodes + INTERSECTION_TREE_STRIDE * i;
  for (int a = 0; a < 3; a++) {
    node[a] = l[a] < r[a] ? l[a] : r[a];
    node[3 + a] = l[3 + a] > r[3 + a] ? l[3 + a] : r[3 + a];
  }
  node[6] = l[6] > r[6] ? l[6] : r[6];
  node[7] = l[7] > r[7] ? l[7] : r[7];
}

int intersection_tree_build(const intersection_soa *s, int workers) {
  tree.blocks = 0;
  const int blocks = s->padded / INTERSECTION_BLOCK;
  if (blocks == 0) return 1;
  int leaves = 1;
  while (leaves < blocks) leaves *= 2;
  const size_t nodes = 2 * (size_t)leaves;
  if (nodes > tree_capacity) {
    intersection_release(tree.node);
    tree.node = (double *)intersection_allocate(nodes * INTERSECTION_TREE_STRIDE * sizeof(double));
    tree_capacity = tree.node ? nodes : 0;
    if (!tree.node) return 0;
  }
  double *node = tree.node;
  intersection_parallel_for(leaves, 1024, workers, [s, node, leaves, blocks](int first, int end) {
    for (int b = first; b < end; b++) {
      double *leaf = node + INTERSECTION_TREE_STRIDE * ((size_t)leaves + b);
      if (b < blocks) fill_leaf(s, b, leaf);
      else set_empty(leaf);
    }
  });
  for (int level = leaves / 2; level >= 1; level /= 2)
    intersection_parallel_for(level, 4096, workers, [node, level](int first, int end) {
      for (int i = level + first; i < level + end; i++) fill_inner(node, i);
    });
  tree.leaves = leaves;
  tree.blocks = blocks;
  return 1;
}

const intersection_tree *intersection_current_tree(void) { return tree.blocks > 0 ? &tree : nullptr; }

void intersection_tree_release(void) {
  intersection_release(tree.node);
  tree.node = nullptr;
  tree_capacity = 0;
  tree.blocks = 0;
}

/* ---- traversal ---- */

int intersection_tree_ray(vec3 ray_origin, vec3 ray_direction, float t_bound, intersection_tree_ray_data *r) {
  const double o[3] = {ray_origin.x, ray_origin.y, ray_origin.z};
  const double d[3] = {ray_direction.x, ray_direction.y, ray_direction.z};
  double oinf = 0, dinf = 0;
  for (int a = 0; a < 3; a++) {
    if (!std::isfinite(o[a]) || !std::isfinite(d[a])) return 0;
    r->o[a] = o[a];
    r->d[a] = d[a];
    r->inv[a] = d[a] != 0 ? 1.0 / d[a] : 0;
    if (std::fabs(o[a]) > oinf) oinf = std::fabs(o[a]);
    if (std::fabs(d[a]) > dinf) dinf = std::fabs(d[a]);
  }
  r->oinf = oinf;
  r->dinf = dinf;
  return oinf + (double)t_bound * dinf <= coordinate_limit;
}

int intersection_tree_enters(const double *node, const intersection_tree_ray_data *r, float t_best,
                             double *t_enter) {
  // The ray's part of the margin, s (|o|inf + t |d|inf) at the t of a hit
  // in the box; such a hit point q lies within m of the box, so
  // t |d|inf <= |q|inf + |o|inf <= B + m + |o|inf (B: the box's largest
  // coordinate), and m <= s (2 |o|inf + B) / (1 - s), whatever t_best is
  // (s <= 1/16 on every node).
  const double s = node[6];
  const double ray_part = s * (r->oinf + (double)t_best * r->dinf);
  const double reach_part = s * (2 * r->oinf + node[7]) / (1 - s) * (1 + 1.0 / 1099511627776.0);
  const double m = ray_part < reach_part ? ray_part : reach_part;
  double t0 = 0, t1 = t_best;
  for (int a = 0; a < 3; a++) {
    const double lo = node[a] - m, hi = node[3 + a] + m;
    if (!(lo <= hi)) return 0;  // empty
    if (r->d[a] == 0) {
      if (r->o[a] < lo || r->o[a] > hi) return 0;
      continue;
    }
    double ta = (lo - r->o[a]) * r->inv[a], tb = (hi - r->o[a]) * r->inv[a];
    if (ta > tb) {
      const double x = ta;
      ta = tb;
      tb = x;
    }
    ta -= std::fabs(ta) * (1.0 / 1099511627776.0);  // 2^-40 of the slab's bounds
    tb += std::fabs(tb) * (1.0 / 1099511627776.0);
    if (ta > t0) t0 = ta;
    if (tb < t1) t1 = tb;
  }
  *t_enter = t0;
  // A lane at exactly t_best may still win on its lower index: only a node
  // entered beyond t_best is left.
  return t0 <= t1;
}

int intersection_tree_nearest(const intersection_kernel *kernel, const intersection_soa *s, const float *table,
                              vec3 ray_origin, vec3 ray_direction, const intersection_tree_ray_data *r,
                              float *t_nearest) {
  float t_best = *t_nearest;
  int best = -1;
  const double *nodes = tree.node;
  // Nodes to visit with the t at which the ray enters them; nearer on top.
  struct entry {
    int node;
    double t;
  } stack[64];
  int top = 0;
  double t_root;
  if (intersection_tree_enters(nodes + INTERSECTION_TREE_STRIDE, r, t_best, &t_root)) stack[top++] = {1, t_root};
  while (top > 0) {
    const entry e = stack[--top];
    if (e.t > t_best) continue;  // entered with a larger margin: still beyond the nearest hit
    if (e.node >= tree.leaves) {
      kernel->block_nearest(s, table, ray_origin, ray_direction, (e.node - tree.leaves) * INTERSECTION_BLOCK,
                            &t_best, &best);
      continue;
    }
    double tl, tr;
    const int l = 2 * e.node;
    const int hit_l = intersection_tree_enters(nodes + INTERSECTION_TREE_STRIDE * l, r, t_best, &tl);
    const int hit_r = intersection_tree_enters(nodes + INTERSECTION_TREE_STRIDE * (l + 1), r, t_best, &tr);
    if (hit_l && hit_r) {
      if (tl <= tr) {
        stack[top++] = {l + 1, tr};
        stack[top++] = {l, tl};
      } else {
        stack[top++] = {l, tl};
        stack[top++] = {l + 1, tr};
      }
    } else if (hit_l) {
      stack[top++] = {l, tl};
    } else if (hit_r) {
      stack[top++] = {l + 1, tr};
    }
  }
  *t_nearest = t_best;
  return best;
}

void intersection_tree_nearest_tile(const intersection_kernel *kernel, const intersection_soa *s, const float *table,
                                    vec3 ray_origin, const vec3 *ray_directions, const intersection_tree_ray_data *r,
                                    int n, float *t_nearest, int *best) {
  const double *nodes = tree.node;
  for (int q = 0; q < n; q++) best[q] = -1;
  // Nodes with the rays that may still enter them; each ray is tested
  // again, against its own bound, when a node comes off the stack.
  struct entry {
    int node;
    unsigned rays;
  } stack[64];
  int top = 0;
  stack[top++] = {1, n >= 32 ? ~0u : (1u << n) - 1};
  while (top > 0) {
    const entry e = stack[--top];
    const double *node = nodes + INTERSECTION_TREE_STRIDE * e.node;
    unsigned rays = 0;
    for (unsigned m = e.rays; m; m &= m - 1) {
      const int q = __builtin_ctz(m);
      double t;
      if (intersection_tree_enters(node, &r[q], t_nearest[q], &t)) rays |= 1u << q;
    }
    if (!rays) continue;
    if (e.node >= tree.leaves) {
      kernel->block_nearest_tile(s, table, ray_origin, ray_directions, rays,
                                 (e.node - tree.leaves) * INTERSECTION_BLOCK, t_nearest, best);
      continue;
    }
    // The child nearer along the first ray's direction goes on top.
    const int l = 2 * e.node;
    const double *cl = nodes + INTERSECTION_TREE_STRIDE * l, *cr = cl + INTERSECTION_TREE_STRIDE;
    const intersection_tree_ray_data &f = r[__builtin_ctz(rays)];
    double along = 0;
    for (int a = 0; a < 3; a++) along += f.d[a] * ((cl[a] + cl[3 + a]) - (cr[a] + cr[3 + a]));
    const int near = !(along > 0) ? l : l + 1;  // NaN (an infinite or empty box): the left child first
    stack[top++] = {near == l ? l + 1 : l, rays};
    stack[top++] = {near, rays};
  }
}
