/*
 * block_tree.cpp - bounds per block of the triangle copy and a binary tree
 * over the blocks, which let the nearest-hit query (one ray, or a tile of
 * rays of one origin) skip, exactly, the blocks that cannot hold the hit it
 * would take.
 *
 * The copy's lanes are ordered by place first (lane_order.cpp), so the
 * 16 lanes of a block lie close together and consecutive blocks too. Leaf
 * b of the tree is block b; an inner node covers the blocks of its two
 * children. Each node holds a box that contains every point at which a
 * lane below it can report a hit as computed in float, grown by the
 * margin's part that depends only on the lane (derived below), and the
 * slope of the part that grows with the ray. A node whose grown box the
 * ray does not meet for any t in [0, t_best] holds no lane whose hit the
 * query could take: the query takes a lane only at t <= t_best (t <
 * t_best before any triangle is kept), and every tie at t_best is decided
 * in the kernel by scene index, so the tree may visit nodes in any order.
 * Blocks with a NaN or infinite value, or whose rounding the bound below
 * does not cover, get a box of +-2^100 and are never skipped.
 *
 * The margin. Let u = 2^-24 (float rounding), gamma_k = k u / (1 - k u).
 * A lane has stored normal n, corners c_j (|.|inf <= R_tri), the anchor V0
 * (the scene triangle's first corner, one of the c_j), and per edge slot j
 * the corner v_j = c_j and the float edge e_j = fl(c_(j+1) - c_j), as the
 * kernels form them; m_j = n x e_j. The ray o + t d is float. Take a hit
 * the kernel reports at float t <= t_best, with float point
 * p = fl(o + fl(t d)), and let q = o + t d exactly, R_ray = |o|inf +
 * t |d|inf. Then:
 *  (a) |p - q|inf <= u |t d|inf + u (|o|inf + (1 + u) |t d|inf) <=
 *      2.0001 u R_ray, so |p - q|_2 <= 3.4643 u R_ray.
 *  (b) q is near the lane's plane P (through V0, normal n): with
 *      num = fl(-(fl(o - V0) . n)), den = fl(d . n), t = fl(num / den),
 *      (q - V0) . n = err(num) + num delta - t err(den), |err(num)| <=
 *      gamma_4 |n|_1 |o - V0|inf, |num delta| <= u (1 + gamma_4) |n|_1
 *      |o - V0|inf, |t err(den)| <= gamma_3 |n|_1 t |d|inf; with
 *      |o - V0|inf <= |o|inf + R_tri, q lies within
 *      eta = 5.0001 u nu (R_tri + R_ray) of P, nu = |n|_1 / |n|_2.
 *  (c) The edge value fl(E_j), E_j = (e_j x w) . n with w = fl(p - v_j),
 *      five roundings deep per term, is off by at most
 *      gamma_5 |n|_1 2 |e_j|inf |w|inf; w is off from p - v_j by u |p - v_j|
 *      per component, which moves (e_j x w) . n = w . m_j by at most
 *      sqrt(3) u |p - v_j|inf |m_j|. So fl(E_j) >= 0 puts p at most
 *      (10.0001 h_j + 1.7321) u |p - v_j|inf behind the plane through v_j
 *      along e_j and n, h_j = |n|_1 |e_j|inf / |m_j|. Turned from the float
 *      edge to the exact one e*_j (|e_j - e*_j|_2 <= 1.0001 u |e_j|_2) that
 *      plane's unit normal moves by at most 2 |m_j - m*_j| / (|m_j| +
 *      |m*_j|) (Dunkl and Williams) <= 1.0002 u k_j, k_j = |n|_2 |e_j|_2 /
 *      |m_j| (1 when n is square to e_j), so the plane moves, at p, by at
 *      most 1.7325 u k_j |p - v_j|inf. Every such plane holds the direction
 *      n, so x, p projected along n onto P, lies at most kappa |p - v_j|inf
 *      outside side j of T' (the corners projected along n onto P; the
 *      corners wind towards n, so T' lies inside every side), kappa =
 *      (10.0001 h + 1.7325 k + 1.7321) u, h = max h_j, k = max k_j.
 *  These errors grow with the distance from the edge's own corner, not
 *  with R: for x in T' grown by delta on every side, which is T' scaled
 *  about its incentre I with its corners moved by at most f delta (f =
 *  max |V' - I| / r, r the inradius, or any bound above it), |p - v_j|inf <=
 *  |p - x| + |x - v'_j|inf + |v'_j - v_j|inf <= zeta + (E + f delta) + off,
 *  E the largest extent of T''s box, off the largest component of a
 *  corner's move onto P, zeta = eta + 3.4643 u R_ray >= |p - x| (p - x is
 *  along n, and p is within zeta of P by (a) and (b)). So delta = kappa
 *  (E + off + zeta + f delta) does, and with g = f kappa < 1,
 *      delta <= kappa (E + off + zeta) / (1 - g).
 *  Together q = x + (p - x) + (q - p) lies in the box of T' grown by
 *      M = f delta + zeta + 2.0001 u R_ray
 *        <= g (E + off) / (1 - g) + s (R_tri + R_ray),
 *      s = u ((5.0001 nu + 3.4643) / (1 - g) + 2.0001),
 *  in every component. The first term is absolute and small (the
 *  triangle's own size times g); the slope s is at most 123.2 u (nu <=
 *  sqrt(3), and a lane needs g <= 0.9), whatever the triangle's shape: a
 *  thin triangle widens its own block by its own size, and no ancestor by
 *  more than any other lane does. The double arithmetic of the bound
 *  (relative errors of about 2^-52) is covered by a factor (1 + 2^-20) on
 *  both terms; the rounding of the boxes and of the node test (below 2^-50
 *  R) by 2^-44 (R_tri + R_ray) added to s.
 *  Underflow adds absolute errors (at most 2^-150 a product or quotient;
 *  sums and differences are exact below the normal range). With
 *  |n|inf <= 2^20, |n|_2 >= 2^-20, |m_j| >= 2^-60 and |d|inf <= 2^40 (a
 *  subnormal t times d: intersection_tree_ray admits no larger d), they
 *  move q by less than (f / (1 - g) + 1) 2^-66, which the term
 *  (f / (1 - g) + 1) 2^-64 covers. With corners, |d|inf and R_ray at most
 *  2^40 no value of the test overflows, so no NaN or infinity can pass an
 *  edge.
 *  A lane outside these limits (or whose normal does not point to the side
 *  the corners wind towards, or with g > 0.9: f above about 1.1 10^6 where
 *  h = k = 1, a needle of aspect ratio above about 5 10^5 or a flat
 *  triangle above about 10^6, so thin that the rounding of its edges may
 *  open its sharpest corner) makes its block unbounded; a lane with a zero normal is
 *  never hit by a finite direction (d . 0 = 0 is parallel) and adds nothing
 *  to the bounds.
 *
 * Node test, in double: the exact ray o + t d, t in [0, t_best], against
 * the box grown by m = s (2 |o|inf + B) / (1 - s) (1 + 2^-40), B the box's
 * coordinate_max: a hit q in the box grown by s R_ray has t |d|inf <=
 * |q|inf + |o|inf <= B + s R_ray + |o|inf, so R_ray <= (2 |o|inf + B) /
 * (1 - s), whatever t_best is. The slab bounds (lo - m - o) / d are formed
 * as (lo - m - o) * (1 / d), relative error below 2^-51, and the interval
 * [max(0, entries), min(t_best, exits)] is widened by 2^-40 of each end
 * plus 2^-1022 (a subnormal product) before the ends are compared; the
 * widening is increasing in t, so widening the ends is widening every slab.
 * A tile of rays of one origin is tested against a node together, the rays
 * in the lanes of a vector of doubles (block_tree_walk.inc), with the same
 * operations as one ray.
 */
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "block_tree.h"
#include "cpu_facts.h"
#include "kernels.h"
#include "parallel.h"
#include "triangle_copy.h"
#include "walk_stack.h"

/* The tree, rebuilt by intersection_tree_build; read by the queries. */
static intersection_tree tree = {0, 0, nullptr};
static size_t tree_capacity = 0; /* nodes the allocation holds */

/* Where the calling thread's walks count (intersection_tree_count_into). */
static thread_local intersection_tree_stats *tree_thread_stats = nullptr;

void intersection_tree_count_into(intersection_tree_stats *st) { tree_thread_stats = st; }

static const double unit_roundoff = 0x1p-24;       /* u */
static const double slack_relative = 0x1p-44;      /* double rounding of boxes and tests */
static const double bound_rounding = 1 + 0x1p-20;  /* double rounding of the bound itself */
static const double coordinate_limit = 0x1p40;
static const double normal_limit = 0x1p20;
static const double unbounded_box = 0x1p100; /* the box of a node that bounds nothing */
static const double thinness_limit = 0.9;    /* the largest g = f kappa a bounded lane may have */
static const double t_widening = 0x1p-40;    /* of each end of a node's t interval */
static const double t_absolute = 0x1p-1022;  /* and a subnormal product's error */
/* The margin's terms, in units of u (see the file's head). */
static const double point_term = 2.0001;   /* |p - q|inf per R_ray */
static const double plane_term = 5.0001;   /* q's distance from P per nu (R_tri + R_ray) */
static const double edge_term = 10.0001;   /* the edge value's rounding per h |p - v_j|inf */
static const double turn_term = 1.7325;    /* the float edge's turn per k |p - v_j|inf */
static const double sqrt3 = 1.7321;        /* above sqrt(3) */

typedef intersection_lane_margin lane_bound;

enum { lane_ignored = 0, lane_bounded = 1, lane_unbounded = -1 };

static inline double max3(double a, double b, double c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
static inline double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
static inline void cross(const double a[3], const double b[3], double c[3]) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

/* What the bound reads of a lane: its normal, per edge slot j the corner
 * v_j and the float edge e_j, and the anchor V0. */
struct lane_values {
  vec3 n, corner[3], edge[3], anchor;
};

static int bound_values(const lane_values &lv, lane_bound *out);

/* The bound of lane k of s (see the file's head): three square roots and
 * five divisions a lane, eight and nine for a thin one. */
static int bound_lane(const intersection_soa *s, int k, lane_bound *out) {
  lane_values lv;
  lv.n = intersection_lane_normal(s, k);
  for (int j = 0; j < 3; j++) {
    lv.corner[j] = intersection_lane_corner(s, k, j);
    lv.edge[j] = intersection_lane_edge(s, k, j);
  }
  lv.anchor = intersection_lane_anchor(s, k);
  return bound_values(lv, out);
}

int intersection_tree_triangle_kind(vec3 n, const vec3 corner[3]) {
  lane_values lv;
  lv.n = n;
  for (int j = 0; j < 3; j++) {
    lv.corner[j] = corner[j];
    lv.edge[j] = v3_subtract(corner[(j + 1) % 3], corner[j]);  // the kernels' float edge
  }
  lv.anchor = corner[0];
  lane_bound b;
  return bound_values(lv, &b);
}

static int bound_values(const lane_values &lv, lane_bound *out) {
  const vec3 nf = lv.n;
  const double n[3] = {nf.x, nf.y, nf.z};
  // Never hit by a finite direction: d . 0 = 0 is parallel.
  if (n[0] == 0 && n[1] == 0 && n[2] == 0) return lane_ignored;
  // Never taken by the nearest-hit query: d . n and with it t are NaN for
  // every ray, and a NaN t is never nearer.
  if (std::isnan(n[0]) || std::isnan(n[1]) || std::isnan(n[2])) return lane_ignored;
  for (int a = 0; a < 3; a++)
    if (!(std::fabs(n[a]) <= normal_limit)) return lane_unbounded;  // infinite or above 2^20
  const double n2sq = dot(n, n), n1 = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
  if (!(n2sq >= 0x1p-40)) return lane_unbounded;  // |n|_2 below 2^-20
  double c[3][3];
  // The largest |e_j|inf^2 / |m_j|^2 and |e_j|_2^2 / |m_j|^2, kept as
  // fractions (compared cross-multiplied: one division each at the end).
  double r_tri = 0, h_num = 0, h_den = 1, k_num = 0, k_den = 1;
  for (int j = 0; j < 3; j++) {
    const vec3 cj = lv.corner[j], ef = lv.edge[j];
    c[j][0] = cj.x, c[j][1] = cj.y, c[j][2] = cj.z;
    const double e[3] = {ef.x, ef.y, ef.z};
    for (int a = 0; a < 3; a++) {
      if (!(std::fabs(c[j][a]) <= coordinate_limit) || !std::isfinite(e[a])) return lane_unbounded;
      if (std::fabs(c[j][a]) > r_tri) r_tri = std::fabs(c[j][a]);
    }
    double m[3];
    cross(n, e, m);
    const double msq = dot(m, m);
    if (!(msq >= 0x1p-120)) return lane_unbounded;  // |m_j| below 2^-60
    const double einf = max3(std::fabs(e[0]), std::fabs(e[1]), std::fabs(e[2]));
    if (einf * einf * h_den > h_num * msq) h_num = einf * einf, h_den = msq;
    if (dot(e, e) * k_den > k_num * msq) k_num = dot(e, e), k_den = msq;
  }
  const double h = n1 * std::sqrt(h_num / h_den);
  // The corners wind towards n (slot j + 1 starts where slot j's edge ends).
  double g[3], ab[3], ac[3];
  for (int a = 0; a < 3; a++) ab[a] = c[1][a] - c[0][a], ac[a] = c[2][a] - c[0][a];
  cross(ab, ac, g);
  if (!(dot(n, g) > 0)) return lane_unbounded;
  // T': the corners projected along n onto the plane through the anchor,
  // relative to the anchor, so that its shape is computed to the relative
  // precision of the triangle's own size, however far it lies from the
  // origin (a float difference is exact in double, or off by 2^-53 of it).
  const vec3 af = lv.anchor;
  const double anchor[3] = {af.x, af.y, af.z};
  const double inv_n2sq = 1 / n2sq, ninf = max3(std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2]));
  double p[3][3], off = 0;
  for (int j = 0; j < 3; j++) {
    double w[3];
    for (int a = 0; a < 3; a++) w[a] = c[j][a] - anchor[a];
    const double along = dot(w, n) * inv_n2sq;
    for (int a = 0; a < 3; a++) p[j][a] = w[a] - along * n[a];
    if (std::fabs(along) * ninf > off) off = std::fabs(along) * ninf;
  }
  double side2[3], longest2 = 0;  // side2[j]: squared length of the side opposite corner j
  for (int j = 0; j < 3; j++) {
    double d[3];
    for (int a = 0; a < 3; a++) d[a] = p[(j + 2) % 3][a] - p[(j + 1) % 3][a];
    side2[j] = dot(d, d);
    if (side2[j] > longest2) longest2 = side2[j];
  }
  double pab[3], pac[3], pg[3];
  for (int a = 0; a < 3; a++) pab[a] = p[1][a] - p[0][a], pac[a] = p[2][a] - p[0][a];
  cross(pab, pac, pg);
  const double twice_area = std::sqrt(dot(pg, pg));
  if (!(twice_area > 0)) return lane_unbounded;
  // First the cheap bounds f <= P L / (2 A) <= 3 L^2 / (2 A) (L the longest
  // side, A the area, |V' - I| <= L) and k <= sqrt(3) h; where they leave
  // g above 1/64 (only for thin triangles) the exact f and k.
  double f = 3 * longest2 / twice_area, k_turn = sqrt3 * h;
  double kappa = (edge_term * h + turn_term * k_turn + sqrt3) * unit_roundoff;
  if (f * kappa > 1.0 / 64) {
    k_turn = std::sqrt(n2sq * k_num / k_den);
    const double side[3] = {std::sqrt(side2[0]), std::sqrt(side2[1]), std::sqrt(side2[2])};
    const double perimeter = side[0] + side[1] + side[2];
    double incentre[3], f2 = 0;  // f = max |V' - I| / r, r = 2 A / P
    for (int a = 0; a < 3; a++) incentre[a] = (side[0] * p[0][a] + side[1] * p[1][a] + side[2] * p[2][a]) / perimeter;
    for (int j = 0; j < 3; j++) {
      const double d[3] = {p[j][0] - incentre[0], p[j][1] - incentre[1], p[j][2] - incentre[2]};
      if (dot(d, d) > f2) f2 = dot(d, d);
    }
    f = std::sqrt(f2) * perimeter / twice_area;
    kappa = (edge_term * h + turn_term * k_turn + sqrt3) * unit_roundoff;
  }
  const double thin = f * kappa;  // g
  if (!(thin <= thinness_limit)) return lane_unbounded;
  const double nu = n1 / std::sqrt(n2sq);
  double extent = 0;
  for (int a = 0; a < 3; a++) {
    out->lo[a] = HUGE_VAL;
    out->hi[a] = -HUGE_VAL;
    for (int j = 0; j < 3; j++) {
      const double x = anchor[a] + p[j][a];  // off by 2^-53 R_tri at most: within the 2^-44 slack
      if (x < out->lo[a]) out->lo[a] = x;
      if (x > out->hi[a]) out->hi[a] = x;
      if (std::fabs(x) > r_tri) r_tri = std::fabs(x);
    }
    if (out->hi[a] - out->lo[a] > extent) extent = out->hi[a] - out->lo[a];
  }
  const double rest = 1 / (1 - thin);
  out->point = point_term;
  out->plane = plane_term * nu;
  out->edge = kappa / unit_roundoff;
  out->corner = f;
  out->slope = unit_roundoff * ((out->plane + sqrt3 * point_term) * rest + point_term) * bound_rounding + slack_relative;
  out->absolute = thin * (extent + off) * rest * bound_rounding + (f * rest + 1) * 0x1p-64;
  out->r_tri = r_tri;
  return lane_bounded;
}

int intersection_tree_lane_margin(const intersection_soa *s, int k, intersection_lane_margin *m) {
  return bound_lane(s, k, m);
}

/* x rounded to a float no greater (no smaller) than it; x finite or infinite. */
static float float_below(double x) {
  const float f = (float)x;
  return std::isinf(f) ? f : nextafterf(f, -HUGE_VALF);
}
static float float_above(double x) {
  const float f = (float)x;
  return std::isinf(f) ? f : nextafterf(f, HUGE_VALF);
}

/* Node kinds: empty (no lane can be hit), unbounded, or a box. */
static void set_empty(intersection_tree_node *node) {
  for (int a = 0; a < 3; a++) node->lo[a] = HUGE_VALF, node->hi[a] = -HUGE_VALF;
  node->slope = 0;
  node->coordinate_max = 0;
}
static void set_unbounded(intersection_tree_node *node) {
  for (int a = 0; a < 3; a++) node->lo[a] = (float)-unbounded_box, node->hi[a] = (float)unbounded_box;
  node->slope = 0;  // the box alone lets every admissible ray in
  node->coordinate_max = (float)unbounded_box;
}

/* The leaf of block b: the union of its lanes' boxes, each grown by the
 * margin's part that does not depend on the ray, and their largest slope. */
static void fill_leaf(const intersection_soa *s, int b, intersection_tree_node *node) {
  const int first = b * INTERSECTION_BLOCK;
  const int end = first + INTERSECTION_BLOCK < s->count ? first + INTERSECTION_BLOCK : s->count;
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  double slope = 0;
  for (int k = first; k < end; k++) {
    lane_bound lb;
    const int kind = bound_lane(s, k, &lb);
    if (kind == lane_ignored) continue;
    if (kind == lane_unbounded) {
      set_unbounded(node);
      return;
    }
    const double grow = lb.absolute + lb.slope * lb.r_tri;
    for (int a = 0; a < 3; a++) {
      if (lb.lo[a] - grow < lo[a]) lo[a] = lb.lo[a] - grow;
      if (lb.hi[a] + grow > hi[a]) hi[a] = lb.hi[a] + grow;
    }
    if (lb.slope > slope) slope = lb.slope;
  }
  if (!(lo[0] <= hi[0])) {
    set_empty(node);
    return;
  }
  double largest = 0;
  for (int a = 0; a < 3; a++) {
    node->lo[a] = float_below(lo[a]);
    node->hi[a] = float_above(hi[a]);
    largest = max3(largest, std::fabs((double)node->lo[a]), std::fabs((double)node->hi[a]));
  }
  node->slope = float_above(slope);
  node->coordinate_max = (float)largest;  // the largest of floats: a float
}

/* Node i from its children 2i and 2i + 1 (min and max of floats: exact). */
static void fill_inner(intersection_tree_node *nodes, size_t i) {
  const intersection_tree_node &l = nodes[2 * i], &r = nodes[2 * i + 1];
  intersection_tree_node &node = nodes[i];
  for (int a = 0; a < 3; a++) {
    node.lo[a] = l.lo[a] < r.lo[a] ? l.lo[a] : r.lo[a];
    node.hi[a] = l.hi[a] > r.hi[a] ? l.hi[a] : r.hi[a];
  }
  node.slope = l.slope > r.slope ? l.slope : r.slope;
  node.coordinate_max = l.coordinate_max > r.coordinate_max ? l.coordinate_max : r.coordinate_max;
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
    // Not zeroed: every node is written, each subtree's pages first by
    // the thread that fills it.
    tree.node = (intersection_tree_node *)intersection_allocate(nodes * sizeof(intersection_tree_node));
    tree_capacity = tree.node ? nodes : 0;
    if (!tree.node) return 0;
  }
  intersection_tree_node *node = tree.node;
  // Subtrees rooted at nodes top .. 2 top - 1 are built whole, each by one
  // thread, bottom-up; the few nodes above them after.
  int top = 1;
  while (top < leaves && top < 16 * (workers > 0 ? workers : 1)) top *= 2;
  const int span = leaves / top;  // leaves per subtree
  intersection_parallel_for(top, 1, workers, [s, node, leaves, blocks, top, span](int first, int end) {
    for (int root = top + first; root < top + end; root++) {
      const int b0 = (root - top) * span;
      for (int b = b0; b < b0 + span; b++) {
        intersection_tree_node *leaf = node + (size_t)leaves + b;
        if (b < blocks) fill_leaf(s, b, leaf);
        else set_empty(leaf);
      }
      for (size_t width = (size_t)span / 2, level = (size_t)root * width; width >= 1; width /= 2, level /= 2)
        for (size_t i = level; i < level + width; i++) fill_inner(node, i);
    }
  });
  for (int i = top - 1; i >= 1; i--) fill_inner(node, (size_t)i);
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
  return dinf <= coordinate_limit && oinf + (double)t_bound * dinf <= coordinate_limit;
}

/* The ray's part of the margin at a node (see the file's head). */
static inline double ray_margin(const intersection_tree_node *node, double oinf) {
  const double s = node->slope;
  return s * (2 * oinf + (double)node->coordinate_max) / (1 - s) * (1 + t_widening);
}

int intersection_tree_enters(const intersection_tree_node *node, const intersection_tree_ray_data *r, float t_best,
                             double *t_enter) {
  if (!(node->lo[0] <= node->hi[0])) return 0;  // empty
  const double m = ray_margin(node, r->oinf);
  double t0 = 0, t1 = t_best;
  for (int a = 0; a < 3; a++) {
    const double lo = ((double)node->lo[a] - m) - r->o[a], hi = ((double)node->hi[a] + m) - r->o[a];
    if (r->d[a] == 0) {
      if (lo > 0 || hi < 0) return 0;
      continue;
    }
    const double ta = lo * r->inv[a], tb = hi * r->inv[a];
    const double near = ta < tb ? ta : tb, far = ta < tb ? tb : ta;
    if (near > t0) t0 = near;
    if (far < t1) t1 = far;
  }
  t0 = t0 - std::fabs(t0) * t_widening - t_absolute;
  t1 = t1 + std::fabs(t1) * t_widening + t_absolute;
  *t_enter = t0;
  // A lane at exactly t_best may still win on its lower index: only a node
  // entered beyond t_best is left.
  return t0 <= t1;
}

/* Adds a walk's counts to the calling thread's statistics, if it keeps them. */
static inline void count_walk(long long node_tests, long long block_tests) {
  if (intersection_tree_stats *st = tree_thread_stats) {
    st->node_tests += node_tests;
    st->block_tests += block_tests;
  }
}

int intersection_tree_nearest(const intersection_kernel *kernel, const intersection_soa *s, const float *table,
                              vec3 ray_origin, vec3 ray_direction, const intersection_tree_ray_data *r,
                              float *t_nearest) {
  float t_best = *t_nearest;
  int best = -1;
  const intersection_tree_node *nodes = tree.node;
  long long node_tests = 1, block_tests = 0;
  // Nodes to visit with the t at which the ray enters them; nearer on top.
  walk_entry stack[walk_stack_depth];
  int top = 0;
  double t_root;
  if (intersection_tree_enters(nodes + 1, r, t_best, &t_root)) stack[top++] = {1, t_root};
  while (top > 0) {
    const walk_entry e = stack[--top];
    if (e.t > t_best) continue;  // entered with a larger margin: still beyond the nearest hit
    if (e.node >= tree.leaves) {
      kernel->block_nearest(s, table, ray_origin, ray_direction, (e.node - tree.leaves) * INTERSECTION_BLOCK,
                            &t_best, &best);
      block_tests++;
      continue;
    }
    double tl, tr;
    const int l = 2 * e.node;
    const int hit_l = intersection_tree_enters(nodes + l, r, t_best, &tl);
    const int hit_r = intersection_tree_enters(nodes + l + 1, r, t_best, &tr);
    node_tests += 2;
    walk_push_children(stack, &top, l, hit_l, tl, hit_r, tr);
  }
  count_walk(node_tests, block_tests);
  *t_nearest = t_best;
  return best;
}

/* The first of the two children of node i for a tile whose first ray is f:
 * the one whose box centre lies nearer along f's direction. */
static inline int near_child(const intersection_tree_node *nodes, int i, const double *d) {
  const intersection_tree_node &cl = nodes[2 * i], &cr = nodes[2 * i + 1];
  double along = 0;
  for (int a = 0; a < 3; a++)
    along += d[a] * (((double)cl.lo[a] + (double)cl.hi[a]) - ((double)cr.lo[a] + (double)cr.hi[a]));
  return !(along > 0) ? 2 * i : 2 * i + 1;  // NaN (an empty box): the left child first
}

/* The directions of a tile as one cone, as the linear tile kernel makes it
 * (intersection_kernel.inc, make_tile_cone, where the slack is derived):
 * every unit direction lies within 'spread' of the unit 'axis'; usable 0
 * when a direction is unfit for the block cones. */
struct tile_cone {
  double axis[3], spread;
  int usable;
};

static tile_cone make_tile_cone(const intersection_tree_ray_data *r, int n) {
  tile_cone tc = {{0, 0, 0}, 0, 1};
  double unit[INTERSECTION_TILE_MAX][3];
  for (int q = 0; q < n; q++) {
    const double len = std::sqrt(r[q].d[0] * r[q].d[0] + r[q].d[1] * r[q].d[1] + r[q].d[2] * r[q].d[2]);
    if (!(len <= 1e18) || !(len > 1e-30)) {
      tc.usable = 0;
      return tc;
    }
    for (int a = 0; a < 3; a++) unit[q][a] = r[q].d[a] / len, tc.axis[a] += unit[q][a];
  }
  const double len = std::sqrt(dot(tc.axis, tc.axis));
  if (!(len > 0)) {
    tc.usable = 0;
    return tc;
  }
  for (int a = 0; a < 3; a++) tc.axis[a] /= len;
  for (int q = 0; q < n; q++) {
    const double d[3] = {unit[q][0] - tc.axis[0], unit[q][1] - tc.axis[1], unit[q][2] - tc.axis[2]};
    const double dist = std::sqrt(dot(d, d));
    if (dist > tc.spread) tc.spread = dist;
  }
  tc.spread = tc.spread * (1 + 1e-12) + 1e-12;
  return tc;
}

/* Every ray of the tile faces away from every lane of block b (its normal
 * cone, intersection_soa): the kernel would reject them all at the
 * parallel and back-face step, so the block is left unread. */
static inline bool tile_faces_away(const intersection_soa *s, int b, const tile_cone &tc) {
  const double *c = s->cone + 4 * (size_t)b;
  return tc.usable && dot(tc.axis, c) - tc.spread * (1 + 1e-12) > c[3] + 1e-12;
}

/* The rays of a tile as the vector node tests read them: lane q of each
 * array is ray q (the unused lanes are never read into a result). */
struct tile_rays {
  alignas(64) double inv[3][INTERSECTION_TILE_MAX];
  alignas(64) double t_best[INTERSECTION_TILE_MAX];
  double o[3], oinf;
  tile_cone cone;
};

/* A node of a tile walk with the rays that may still enter it; each ray
 * is tested again, against its own bound, when the node comes off the
 * stack. */
struct tile_entry {
  int node;
  unsigned rays;
};

/* The tile walk, for one vector width per instruction set. */
#include <immintrin.h>

namespace walk_sse2 {
#define WFN static inline __attribute__((always_inline))
#define WEXPORT static
typedef __m128d vd;
enum { W = 2 };
WFN vd d_load(const double *p) { return _mm_load_pd(p); }
WFN vd d_set1(double x) { return _mm_set1_pd(x); }
WFN vd d_add(vd a, vd b) { return _mm_add_pd(a, b); }
WFN vd d_sub(vd a, vd b) { return _mm_sub_pd(a, b); }
WFN vd d_mul(vd a, vd b) { return _mm_mul_pd(a, b); }
WFN vd d_min(vd a, vd b) { return _mm_min_pd(a, b); }
WFN vd d_max(vd a, vd b) { return _mm_max_pd(a, b); }
WFN vd d_abs(vd a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
WFN unsigned d_le(vd a, vd b) { return (unsigned)_mm_movemask_pd(_mm_cmple_pd(a, b)); }
#include "block_tree_walk.inc"
#undef WFN
#undef WEXPORT
}  // namespace walk_sse2

namespace walk_avx2 {
#define WFN static inline __attribute__((always_inline, target("avx2")))
#define WEXPORT static __attribute__((target("avx2")))
typedef __m256d vd;
enum { W = 4 };
WFN vd d_load(const double *p) { return _mm256_load_pd(p); }
WFN vd d_set1(double x) { return _mm256_set1_pd(x); }
WFN vd d_add(vd a, vd b) { return _mm256_add_pd(a, b); }
WFN vd d_sub(vd a, vd b) { return _mm256_sub_pd(a, b); }
WFN vd d_mul(vd a, vd b) { return _mm256_mul_pd(a, b); }
WFN vd d_min(vd a, vd b) { return _mm256_min_pd(a, b); }
WFN vd d_max(vd a, vd b) { return _mm256_max_pd(a, b); }
WFN vd d_abs(vd a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
WFN unsigned d_le(vd a, vd b) { return (unsigned)_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LE_OQ)); }
#include "block_tree_walk.inc"
#undef WFN
#undef WEXPORT
}  // namespace walk_avx2

namespace walk_avx512 {
#define WFN static inline __attribute__((always_inline, target("avx512f")))
#define WEXPORT static __attribute__((target("avx512f")))
typedef __m512d vd;
enum { W = 8 };
WFN vd d_load(const double *p) { return _mm512_load_pd(p); }
WFN vd d_set1(double x) { return _mm512_set1_pd(x); }
WFN vd d_add(vd a, vd b) { return _mm512_add_pd(a, b); }
WFN vd d_sub(vd a, vd b) { return _mm512_sub_pd(a, b); }
WFN vd d_mul(vd a, vd b) { return _mm512_mul_pd(a, b); }
/* The masked forms: the plain ones read an undefined source that GCC 12 warns of. */
WFN vd d_min(vd a, vd b) { return _mm512_mask_min_pd(a, (__mmask8)0xff, a, b); }
WFN vd d_max(vd a, vd b) { return _mm512_mask_max_pd(a, (__mmask8)0xff, a, b); }
/* AVX-512F has no double and-not (that is AVX-512DQ): clear the sign bit as integers. */
WFN vd d_abs(vd a) {
  return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(a), _mm512_set1_epi64(0x7fffffffffffffffll)));
}
WFN unsigned d_le(vd a, vd b) { return (unsigned)_mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
#include "block_tree_walk.inc"
#undef WFN
#undef WEXPORT
}  // namespace walk_avx512

typedef void (*tile_walk_fn)(const intersection_tree *t, const intersection_kernel *kernel, const intersection_soa *s,
                             const float *table, vec3 ray_origin, const vec3 *ray_directions,
                             const intersection_tree_ray_data *r, int n, tile_rays *tr, float *t_nearest, int *best);

/* The walk of the instruction set whose kernel this is (SSE2, the
 * baseline, for any other): every width makes the same double operations,
 * so they differ in speed only. */
static tile_walk_fn tile_walk_for(const intersection_kernel *kernel) {
  if (kernel == &intersection_kernels[INTERSECTION_ISA_AVX512]) return walk_avx512::tile_walk;
  if (kernel == &intersection_kernels[INTERSECTION_ISA_AVX2]) return walk_avx2::tile_walk;
  return walk_sse2::tile_walk;
}

void intersection_tree_nearest_tile(const intersection_kernel *kernel, const intersection_soa *s, const float *table,
                                    vec3 ray_origin, const vec3 *ray_directions, const intersection_tree_ray_data *r,
                                    int n, float *t_nearest, int *best) {
  for (int q = 0; q < n; q++) best[q] = -1;
  // The vector test takes every slab through 1 / d: a ray with a zero
  // component (whose slab is all or nothing) walks with the scalar test.
  int every_slab = n > 0;
  for (int q = 0; q < n; q++)
    for (int a = 0; a < 3; a++)
      if (r[q].d[a] == 0) every_slab = 0;
  if (every_slab) {
    tile_rays tr;
    for (int a = 0; a < 3; a++) tr.o[a] = r[0].o[a];
    tr.oinf = r[0].oinf;
    tr.cone = make_tile_cone(r, n);
    for (int q = 0; q < INTERSECTION_TILE_MAX; q++) {
      const int from = q < n ? q : 0;  // lanes beyond the tile repeat its first ray; never read
      for (int a = 0; a < 3; a++) tr.inv[a][q] = r[from].inv[a];
      tr.t_best[q] = t_nearest[from];
    }
    tile_walk_for(kernel)(&tree, kernel, s, table, ray_origin, ray_directions, r, n, &tr, t_nearest, best);
    return;
  }
  const intersection_tree_node *nodes = tree.node;
  const tile_cone cone = make_tile_cone(r, n);
  long long node_tests = 0, block_tests = 0;
  tile_entry stack[walk_stack_depth];
  int top = 0;
  stack[top++] = {1, (1u << n) - 1};
  while (top > 0) {
    const tile_entry e = stack[--top];
    unsigned rays = 0;
    for (unsigned m = e.rays; m; m &= m - 1) {
      const int q = __builtin_ctz(m);
      double t;
      if (intersection_tree_enters(nodes + e.node, &r[q], t_nearest[q], &t)) rays |= 1u << q;
    }
    node_tests += __builtin_popcount(e.rays);
    if (!rays) continue;
    if (e.node >= tree.leaves) {
      if (tile_faces_away(s, e.node - tree.leaves, cone)) continue;
      kernel->block_nearest_tile(s, table, ray_origin, ray_directions, rays,
                                 (e.node - tree.leaves) * INTERSECTION_BLOCK, t_nearest, best);
      block_tests += __builtin_popcount(rays);
      continue;
    }
    const int near = near_child(nodes, e.node, r[__builtin_ctz(rays)].d);
    stack[top++] = {near ^ 1, rays};
    stack[top++] = {near, rays};
  }
  count_walk(node_tests, block_tests);
}
