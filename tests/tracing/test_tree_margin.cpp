// The block tree's rounding margin where it bites: near-miss hits sampled
// the way an error analysis would look for them (rays grazing edges and
// corners, slivers, far from the origin, long rays, directions whose
// products round the same way), each measured against the term of the
// margin that bounds its error, with the worst share of each term seen
// printed; and the tile kernel's normal cone at its edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "block_tree.h"
#include "cpu_facts.h"
#include "instruction_sets.h"
#include "intersection.h"
#include "kernels.h"
#include "scene.h"
#include "scene_fixture.h"
#include "triangle_copy.h"

namespace {

typedef long double real;  // 64-bit significand: float products exact, sums off by 2^-64

const double u = std::ldexp(1.0, -24);

vec3 V(float x, float y, float z) { return v3_create(x, y, z); }
vec3 loader_normal(vec3 a, vec3 b, vec3 c) { return v3_normalize(v3_crossprod(v3_subtract(b, a), v3_subtract(c, a))); }
real comp(vec3 v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }
float inf_norm(vec3 v) { return std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z))); }

// The worst share of each term seen.
struct shares {
  double point = 0, plane = 0, edge = 0, total = 0;
  long long hits = 0, edge_samples = 0;
};

// The float point the kernels compute for t: fl(o + fl(t d)).
vec3 kernel_point(vec3 o, vec3 d, float t) { return v3_add(o, v3_multiply(d, t)); }

// Lane k's corners, edges, normal and anchor as the copy holds them.
struct lane {
  vec3 c[3], e[3], n, anchor;
  float r_tri;
};
lane lane_of(const intersection_soa *s, int k) {
  lane l;
  l.r_tri = 0;
  for (int j = 0; j < 3; j++) {
    l.c[j] = intersection_lane_corner(s, k, j);
    l.e[j] = intersection_lane_edge(s, k, j);
    l.r_tri = std::max(l.r_tri, inf_norm(l.c[j]));
  }
  l.n = intersection_lane_normal(s, k);
  l.anchor = intersection_lane_anchor(s, k);
  return l;
}

// How far the exact point x lies behind side j's exact plane (through
// v_j, along the exact edge and n); negative inside.
real behind_side(const lane &l, int j, const real x[3]) {
  real e[3], n[3], m[3], w[3];
  for (int a = 0; a < 3; a++) {
    e[a] = comp(l.c[(j + 1) % 3], a) - comp(l.c[j], a);
    n[a] = comp(l.n, a);
    w[a] = x[a] - comp(l.c[j], a);
  }
  m[0] = n[1] * e[2] - n[2] * e[1];
  m[1] = n[2] * e[0] - n[0] * e[2];
  m[2] = n[0] * e[1] - n[1] * e[0];
  return -(w[0] * m[0] + w[1] * m[1] + w[2] * m[2]) / std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
}

// One reported hit of lane l at t for the ray o + t d, measured against
// the lane's margin terms mg.
void measure_hit(const lane &l, const intersection_lane_margin &mg, vec3 o, vec3 d, float t, shares *sh) {
  const vec3 p = kernel_point(o, d, t);
  real q[3], pp[3];
  for (int a = 0; a < 3; a++) q[a] = comp(o, a) + (real)t * comp(d, a), pp[a] = comp(p, a);
  const real r_ray = (real)inf_norm(o) + (real)t * inf_norm(d);
  const real r = (real)l.r_tri + r_ray;
  real dpq = 0, plane = 0, n2 = 0, excess = 0;
  for (int a = 0; a < 3; a++) {
    dpq = std::max(dpq, std::fabs(pp[a] - q[a]));
    plane += (q[a] - comp(l.anchor, a)) * comp(l.n, a);
    n2 += comp(l.n, a) * comp(l.n, a);
    excess = std::max(excess, std::max((real)mg.lo[a] - q[a], q[a] - (real)mg.hi[a]));
  }
  sh->hits++;
  sh->point = std::max(sh->point, (double)(dpq / (mg.point * u * r_ray)));
  sh->plane = std::max(sh->plane, (double)(std::fabs(plane) / std::sqrt(n2) / (mg.plane * u * r)));
  sh->total = std::max(sh->total, (double)(excess / ((real)mg.absolute + (real)mg.slope * ((real)mg.r_tri + r_ray))));
  for (int j = 0; j < 3; j++) {
    real w = 0;
    for (int a = 0; a < 3; a++) w = std::max(w, std::fabs(pp[a] - comp(l.c[j], a)));
    if (w > 0) sh->edge = std::max(sh->edge, (double)(behind_side(l, j, pp) / (mg.edge * u * w)));
  }
}

// Triangles of the sample: ordinary ones, slivers (aspect ratio 10^3 to
// 10^6, the thinnest the bound admits), at the origin and far from it.
std::vector<triangle> sample_mesh(std::mt19937 &rng, std::vector<vec3> &verts) {
  std::uniform_real_distribution<float> unit(-1, 1);
  std::vector<triangle> tris;
  const float places[] = {0, 3, 1e5f, -7e6f, 1.5e9f};
  for (float place : places)
    for (int k = 0; k < 40; k++) {
      const float size = place == 0 ? 1 : std::fabs(place) * std::ldexp(1.0f, -(int)(rng() % 16) - 4);
      const vec3 c = V(place + size * unit(rng), place * 0.5f + size * unit(rng), size * unit(rng));
      const vec3 a = v3_add(c, V(size * unit(rng), size * unit(rng), size * unit(rng)));
      vec3 b = v3_add(c, V(size * unit(rng), size * unit(rng), size * unit(rng)));
      if (k % 2) {  // a sliver: b beside the middle of a..c
        const float aspect = std::pow(10.0f, 3 + 3 * (float)(rng() % 1000) / 1000);
        const vec3 ac = v3_subtract(c, a), mid = v3_multiply(v3_add(a, c), 0.5f);
        const vec3 side = v3_normalize(v3_crossprod(ac, v3_crossprod(v3_subtract(b, a), ac)));
        b = v3_add(mid, v3_multiply(side, v3_length(ac) / aspect));
      }
      const int base = (int)verts.size();
      verts.push_back(a);
      verts.push_back(b);
      verts.push_back(c);
      tris.push_back(make_triangle(base, base + 1, base + 2, loader_normal(a, b, c), (int)tris.size()));
    }
  return tris;
}

// Near-miss hits on every bounded lane, through each instruction set's
// kernel: rays from near and far origins at points on, beside and beyond
// the triangle's edges and corners (a few units in the last place out),
// grazing and steep; then each term's worst share must stay below 1.
TEST(TreeMarginTest, EachTermCoversTheErrorItBoundsOnNearMissHits) {
  std::mt19937 rng(2027);
  std::vector<vec3> verts;
  const std::vector<triangle> tris = sample_mesh(rng, verts);
  set_scene(verts, tris, {});
  const intersection_soa *s = intersection_current_copy();
  ASSERT_NE(s, nullptr);
  std::uniform_real_distribution<float> unit(0, 1);
  shares sh;
  int bounded = 0;
  for (int isa = INTERSECTION_ISA_SSE2; isa < INTERSECTION_ISA_COUNT; isa++) {
    if (!intersection_isa_supported(isa)) continue;
    const intersection_kernel &kernel = intersection_kernels[isa];
    for (int k = 0; k < s->count; k++) {
      intersection_lane_margin mg;
      if (intersection_tree_lane_margin(s, k, &mg) != 1) continue;
      bounded += isa == INTERSECTION_ISA_SSE2;
      const lane l = lane_of(s, k);
      for (int q = 0; q < 300; q++) {
        // A point on an edge or at a corner, moved out by 0 .. 2^12 ulps.
        const int j = (int)(rng() % 3);
        const float along = q % 3 == 0 ? 0 : q % 3 == 1 ? 1 : unit(rng);
        vec3 target = v3_add(l.c[j], v3_multiply(v3_subtract(l.c[(j + 1) % 3], l.c[j]), along));
        const vec3 centre = v3_multiply(v3_add(v3_add(l.c[0], l.c[1]), l.c[2]), 1.0f / 3);
        const vec3 out = v3_normalize(v3_subtract(target, centre));
        const float ulp = std::nextafter(inf_norm(target), INFINITY) - inf_norm(target);
        target = v3_add(target, v3_multiply(out, ulp * std::ldexp(1.0f, (int)(rng() % 13)) * unit(rng)));
        // From the front: steep, grazing (down to about 1e-5 off the
        // plane), and from far away (the plane's error grows with R).
        const float height = std::pow(10.0f, -5 + 5 * unit(rng)), dist = std::pow(10.0f, 6 * unit(rng) - 1);
        const vec3 tangent = v3_normalize(v3_subtract(l.c[(j + 1) % 3], l.c[j]));
        const vec3 dir = v3_normalize(v3_add(v3_multiply(l.n, -height), v3_multiply(tangent, unit(rng) - 0.5f)));
        const float scale = std::max(1.0f, inf_norm(target));
        const vec3 o = v3_subtract(target, v3_multiply(dir, dist * scale));
        const vec3 d = v3_multiply(v3_subtract(target, o), q % 2 ? 1.0f : 1e-3f);
        float t = 1e6f;
        int best = -1;
        kernel.block_nearest(s, nullptr, o, d, k / INTERSECTION_BLOCK * INTERSECTION_BLOCK, &t, &best);
        if (best != intersection_lane_triangle(k)) continue;
        measure_hit(l, mg, o, d, t, &sh);
      }
    }
  }
  printf("worst share of each term over %lld near-miss hits on %d bounded lanes: point %.3g, plane %.3g, "
         "edge %.3g, whole margin %.3g\n",
         sh.hits, bounded, sh.point, sh.plane, sh.edge, sh.total);
  EXPECT_GT(bounded, 150) << "slivers up to 10^5 are bounded";
  EXPECT_GT(sh.hits, 10000);
  EXPECT_LE(sh.point, 1);
  EXPECT_LE(sh.plane, 1);
  EXPECT_LE(sh.edge, 1);
  EXPECT_LE(sh.total, 1);
  clear_scene();
}

// The terms at their own worst cases, each built as the error analysis
// finds it, against the coefficients lane 0 of a copy reports:
//  - the point fl(o + fl(t d)): t d just above a power of two, o about
//    half an ulp of it, both roundings the same way (near 2 u R_ray);
//  - the plane: o far from V0 along a normal with equal components, so
//    every product and sum of -(o - V0) . n rounds at full size;
//  - an edge value at points near the edge's line, far from its corner,
//    with an edge whose float difference rounded.
TEST(TreeMarginTest, EachTermCoversItsOwnWorstCase) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0, 1);
  const float c0 = 3.0000002f;  // corners whose differences round
  set_scene({V(c0, 0.1f, 0), V(c0 + 1.1f, 0.7f, -1.8f), V(c0 - 0.6f, 2.3f, -1.7f)},
            {make_triangle(0, 1, 2, loader_normal(V(c0, 0.1f, 0), V(c0 + 1.1f, 0.7f, -1.8f), V(c0 - 0.6f, 2.3f, -1.7f)), 0)},
            {});
  const intersection_soa *s = intersection_current_copy();
  ASSERT_NE(s, nullptr);
  intersection_lane_margin mg;
  ASSERT_EQ(intersection_tree_lane_margin(s, 0, &mg), 1);
  const lane l = lane_of(s, 0);
  double point = 0, plane = 0, edge = 0;
  for (int q = 0; q < 400000; q++) {
    // The point term.
    const int k = (int)(rng() % 40) - 20;
    const float t = 1 + unit(rng) * std::ldexp(1.0f, -8);
    const float dx = std::ldexp(1.0f + unit(rng) * std::ldexp(1.0f, -10), k);
    const float ulp = std::ldexp(1.0f, k - 23);
    const vec3 o = V(ulp * (0.5f + 0.1f * (unit(rng) - 0.5f)), 0, 0), d = V(dx, 0, 0);
    const vec3 p = kernel_point(o, d, t);
    const real r_ray = std::fabs((real)o.x) + (real)t * dx;
    point = std::max(point, (double)(std::fabs((real)p.x - ((real)o.x + (real)t * dx)) / (mg.point * u * r_ray)));
  }
  // The plane term: the kernel's float plane step, V0 = the anchor; random
  // rays first, then the worst one moved an ulp or a few in one component while
  // that makes its error larger (the roundings of the nine steps line up).
  auto plane_share = [&](vec3 o, vec3 d) {
    const float num = -v3_dotprod(v3_subtract(o, l.anchor), l.n), den = v3_dotprod(d, l.n);
    const float t = num / den;
    if (!(t >= 0) || !std::isfinite(t)) return 0.0;
    real dist = 0, n2 = 0;
    for (int a = 0; a < 3; a++) {
      dist += (comp(o, a) + (real)t * comp(d, a) - comp(l.anchor, a)) * comp(l.n, a);
      n2 += comp(l.n, a) * comp(l.n, a);
    }
    const real r = (real)l.r_tri + (real)inf_norm(o) + (real)t * inf_norm(d);
    return (double)(std::fabs(dist) / std::sqrt(n2) / (mg.plane * u * r));
  };
  vec3 worst_o = l.anchor, worst_d = V(0, 0, 0);
  for (int q = 0; q < 400000; q++) {
    const float far = std::pow(10.0f, 1 + 6 * unit(rng));
    const vec3 o = v3_add(l.anchor, V(far * (1 + 1e-3f * unit(rng)), far * (1 + 1e-3f * unit(rng)),
                                      far * (1 + 1e-3f * unit(rng))));
    const vec3 d = v3_multiply(v3_subtract(V(unit(rng), unit(rng), unit(rng)), o), std::pow(10.0f, 3 * unit(rng) - 2));
    const double share = plane_share(o, d);
    if (share > plane) plane = share, worst_o = o, worst_d = d;
  }
  for (int q = 0; q < 200000; q++) {
    vec3 o = worst_o, d = worst_d;
    float *x = rng() % 2 ? &o.x : &d.x;
    x += rng() % 3;
    for (int step = 1 + (int)(rng() % 4); step > 0; step--) *x = std::nextafter(*x, rng() % 2 ? INFINITY : -INFINITY);
    const double share = plane_share(o, d);
    if (share > plane) plane = share, worst_o = o, worst_d = d;
  }
  for (int q = 0; q < 400000; q++) {
    // The edge term: the kernel's edge value at float points about the
    // line of edge j, from its corner to past its end.
    const int j = q % 3;
    const float along = 3 * unit(rng) - 1;
    const vec3 p0 = v3_add(l.c[j], v3_multiply(l.e[j], along));
    const float ulp = std::nextafter(inf_norm(p0), INFINITY) - inf_norm(p0);
    const vec3 p = v3_add(p0, V(ulp * (unit(rng) - 0.5f) * 8, ulp * (unit(rng) - 0.5f) * 8, ulp * (unit(rng) - 0.5f) * 8));
    const float value = v3_dotprod(v3_crossprod(l.e[j], v3_subtract(p, l.c[j])), l.n);
    if (!(value >= 0)) continue;
    real pp[3], w = 0;
    for (int a = 0; a < 3; a++) pp[a] = comp(p, a), w = std::max(w, std::fabs(pp[a] - comp(l.c[j], a)));
    if (w > 0) edge = std::max(edge, (double)(behind_side(l, j, pp) / (mg.edge * u * w)));
  }
  printf("worst share at each term's own worst case: point %.3g, plane %.3g, edge %.3g\n", point, plane, edge);
  EXPECT_LE(point, 1);
  EXPECT_LE(plane, 1);
  EXPECT_LE(edge, 1);
  // The cases reach the terms: a bound of half the size would not hold.
  EXPECT_GT(point, 0.5);
  clear_scene();
}

// A tile of rays of one origin against a block of coplanar triangles
// facing up (normal (0, 0, 1)): fifteen rays go up (they see its back),
// one grazes down onto it at about 1/100 below the horizontal. The tile's
// cone (axis mostly up, spread out to the grazing ray) must not pass as
// facing away from the block: with half the spread it would, and the
// grazing ray would lose its hit. The linear tile kernel (the tree off)
// and the tree's tile walk (at the leaf) both make that decision; every
// instruction set.
TEST(TileConeTest, GrazingRayAtTheEdgeOfTheTileConeKeepsItsHit) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  for (int k = 0; k < 16; k++) {
    const float x = (float)k;
    const int base = (int)verts.size();
    verts.push_back(V(x, -1, 0));
    verts.push_back(V(x + 1, -1, 0));
    verts.push_back(V(x, 1, 0));
    tris.push_back(make_triangle(base, base + 1, base + 2, V(0, 0, 1), k));
  }
  set_scene(verts, tris, {});
  const vec3 origin = V(-2, -0.5f, 0.05f);
  std::vector<vec3> dirs;
  for (int q = 0; q < 15; q++) dirs.push_back(V(0.2f * std::cos(0.4f * (float)q), 0.2f * std::sin(0.4f * (float)q), 1));
  dirs.push_back(V(1, 0, -0.01f));  // down to z = 0 at x = 3
  for (int run = 0; run < 2 * INTERSECTION_ISA_COUNT; run++) {
    const int isa = run % INTERSECTION_ISA_COUNT;  // the tree off, then on
    if (isa == INTERSECTION_ISA_SCALAR || !intersection_isa_supported(isa)) continue;
    intersection_path tiles = tiles_path(isa);
    tiles.tree = run >= INTERSECTION_ISA_COUNT;
    intersection_use_path(tiles);
    std::vector<intersection_point> ips(dirs.size());
    std::vector<int> hits(dirs.size());
    intersection_nearest_tile(ips.data(), hits.data(), origin, dirs.data(), (int)dirs.size());
    const char *path = tiles.tree ? "tree" : "linear";
    EXPECT_EQ(hits[15], 1) << intersection_isa_name(isa) << ", " << path << ": the grazing ray's hit";
    if (hits[15]) {
      EXPECT_EQ(ips[15].material, 3) << intersection_isa_name(isa) << ", " << path;
    }
    for (int q = 0; q < 15; q++) EXPECT_EQ(hits[q], 0);
  }
  intersection_use_path(intersection_default_path());
  clear_scene();
}

}  // namespace
