// The sphere tree against the linear sphere loop: random and adversarial
// scenes and rays (grazing rays at the edge of the float test's reach, tiny,
// huge and negative radii, far from the origin, equal t between spheres and
// between a sphere and a triangle, origins inside and on spheres, NaN and
// infinite values, directions at and beyond the tree's limits), comparing
// the return value, the record bytes and the counters of the nearest-hit
// query (one ray and tiles) and of the shadow query; that a query on a big
// scene tests few spheres; and that the margin the boxes grow by covers
// the farthest reported hits a search for them finds, and the node test
// enters for them at the nearest-hit bound of their own t.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cpu_facts.h"
#include "intersection.h"
#include "primitives.h"
#include "scene.h"
#include "scene_fixture.h"
#include "sphere_tree.h"

namespace {

using ray = query_ray;

// What the queries give one ray.
struct answer {
  int hit;
  unsigned char record[sizeof(intersection_point)];
  long long tests, rays;
  int shadow;
  long long shadow_tests, shadow_rays;
  bool operator==(const answer &o) const {
    return hit == o.hit && tests == o.tests && rays == o.rays && shadow == o.shadow &&
           shadow_tests == o.shadow_tests && shadow_rays == o.shadow_rays &&
           memcmp(record, o.record, sizeof record) == 0;
  }
};

const float nan_f = std::numeric_limits<float>::quiet_NaN();
const float inf_f = std::numeric_limits<float>::infinity();

vec3 V(float x, float y, float z) { return v3_create(x, y, z); }

// Uniform in [0, 1) from the engine's bits (the same on every library).
double uniform(std::mt19937_64 &rng) { return (double)(rng() >> 11) / 9007199254740992.0; }
double between(std::mt19937_64 &rng, double lo, double hi) { return lo + (hi - lo) * uniform(rng); }

// The queries for the rays on the current path; tiles are runs of up to 16
// consecutive rays of one origin.
std::vector<answer> answers(const std::vector<ray> &rays, std::vector<answer> &tiled) {
  std::vector<answer> single(rays.size());
  tiled.assign(rays.size(), answer{});
  for (size_t r = 0; r < rays.size(); r++) {
    intersection_point ip;
    memset(&ip, 0xa5, sizeof ip);
    reset_counters();
    single[r].hit = find_first_intersection(&ip, rays[r].origin, rays[r].direction);
    single[r].tests = num_triangles_tested;
    single[r].rays = num_rays_shot;
    memcpy(single[r].record, &ip, sizeof ip);
    reset_counters();
    single[r].shadow = shadow_check(rays[r].origin, rays[r].direction);
    single[r].shadow_tests = num_triangles_tested;
    single[r].shadow_rays = num_shadow_rays_shot;
  }
  const std::vector<tile_answer> tiles = nearest_tiles(rays);
  for (size_t r = 0; r < rays.size(); r++) {
    tiled[r] = single[r];  // the shadow part is not tiled
    tiled[r].hit = tiles[r].hit;
    tiled[r].tests = tiles[r].tests;
    tiled[r].rays = tiles[r].rays;
    memcpy(tiled[r].record, tiles[r].record, sizeof tiled[r].record);
  }
  return single;
}

// The scene, then every ray through the tree (on the scalar triangle loop
// and on the default kernel) against the linear sphere loop on the scalar
// path. Returns the rays whose nearest-hit query hits.
int expect_same_as_linear(const scene_builder &b, const std::vector<ray> &rays, const char *what) {
  b.use_scene();
  std::vector<answer> ref_tiled, got_tiled;
  intersection_path linear = isa_path(INTERSECTION_ISA_SCALAR);
  linear.sphere_tree = 0;
  intersection_use_path(linear);
  intersection_sphere_tests = 0;
  const std::vector<answer> ref = answers(rays, ref_tiled);
  EXPECT_EQ(intersection_sphere_tests, 0) << what << ": the reference walks no tree";
  int hits = 0;
  for (int isa : {(int)INTERSECTION_ISA_SCALAR, -1}) {
    use_isa(isa);
    const std::vector<answer> got = answers(rays, got_tiled);
    int reported = 0;
    for (size_t r = 0; r < rays.size(); r++) {
      if ((got[r] == ref[r] && got_tiled[r] == ref_tiled[r]) || reported >= 3) continue;
      reported++;
      intersection_point a, g;
      memcpy(&a, ref[r].record, sizeof a);
      memcpy(&g, got[r].record, sizeof g);
      ADD_FAILURE() << what << (isa < 0 ? ", default kernel" : ", scalar") << ", ray " << r << ": hit "
                    << ref[r].hit << "/" << got[r].hit << " (tile " << got_tiled[r].hit << "), t " << a.t << "/"
                    << g.t << ", material " << a.material << "/" << g.material << ", shadow " << ref[r].shadow
                    << "/" << got[r].shadow;
    }
  }
  use_isa(-1);
  for (const answer &a : ref) hits += a.hit;
  return hits;
}

// A direction from o whose line passes at distance h from c (computed in
// double, rounded to float), scaled to length 'scale'.
vec3 towards(vec3 o, vec3 c, double h, double scale, std::mt19937_64 &rng) {
  double w[3] = {(double)c.x - o.x, (double)c.y - o.y, (double)c.z - o.z};
  const double len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  if (!(len > 0)) return V(0, 0, (float)scale);
  double p[3] = {between(rng, -1, 1), between(rng, -1, 1), between(rng, -1, 1)};
  const double along = (p[0] * w[0] + p[1] * w[1] + p[2] * w[2]) / (len * len);
  for (int a = 0; a < 3; a++) p[a] -= along * w[a];
  const double plen = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  double d[3];
  for (int a = 0; a < 3; a++) d[a] = w[a] + h * p[a] / plen;
  const double dlen = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return V((float)(d[0] / dlen * scale), (float)(d[1] / dlen * scale), (float)(d[2] / dlen * scale));
}

// Rays at the spheres of b: grazing their surface (and the reach of the
// float test beyond it, about sqrt(u) |o - c|), through their centres,
// from inside and from on their surfaces, in tiles of one origin; the
// origins within 'spread' of 'around'.
std::vector<ray> rays_at(const scene_builder &b, std::mt19937_64 &rng, int count, double spread, vec3 around) {
  std::vector<ray> rays;
  const double u = 1.0 / 16777216.0;
  for (int i = 0; i < count; i++) {
    vec3 o = V((float)(around.x + between(rng, -spread, spread)), (float)(around.y + between(rng, -spread, spread)),
               (float)(around.z + between(rng, -spread, spread)));
    const int kind = i % 8;
    const sphere &s0 = b.spheres[rng() % b.spheres.size()];
    if (kind == 6) o = s0.center;  // at the centre: inside
    if (kind == 7) o = V(s0.center.x, s0.center.y, s0.center.z + s0.radius);  // on the surface (as rounded)
    for (int q = 0; q < 4; q++) {
      const sphere &s = q == 0 ? s0 : b.spheres[rng() % b.spheres.size()];
      const double rho = std::fabs((double)s.radius);
      const double dx = (double)s.center.x - o.x, dy = (double)s.center.y - o.y, dz = (double)s.center.z - o.z;
      const double L = std::sqrt(dx * dx + dy * dy + dz * dz);
      double h;
      switch (kind) {
        case 0: h = rho * (1 + between(rng, -1e-6, 1e-6)); break;
        case 1: h = std::sqrt(rho * rho + between(rng, 0, 60) * u * L * L); break;
        case 2: h = between(rng, 0, rho); break;
        default: h = rho * between(rng, 0, 3); break;
      }
      const double scale = std::ldexp(1.0, (int)(rng() % 30) - 18);  // 2^-18 .. 2^11
      rays.push_back({o, towards(o, s.center, h, scale, rng)});
    }
  }
  return rays;
}

// count spheres with centres in [-extent, extent]^3 + offset, radii
// log-uniform in [r_lo, r_hi], a tenth of them negative.
void add_spheres(scene_builder &b, std::mt19937_64 &rng, int count, double extent, vec3 offset, double r_lo,
                 double r_hi) {
  for (int i = 0; i < count; i++) {
    const vec3 c = V((float)(offset.x + between(rng, -extent, extent)), (float)(offset.y + between(rng, -extent, extent)),
                     (float)(offset.z + between(rng, -extent, extent)));
    float r = (float)std::exp(between(rng, std::log(r_lo), std::log(r_hi)));
    if (rng() % 10 == 0) r = -r;
    b.spheres.push_back(make_sphere(c, r, (int)b.spheres.size()));
  }
}

class SphereTreeTest : public testing::Test {
 protected:
  void TearDown() override {
    intersection_use_path(intersection_default_path());
    clear_scene();
  }
};

// Random scenes near and far from the origin, with radii from tiny to huge,
// and rays at their spheres.
TEST_F(SphereTreeTest, RandomScenesMatchTheLinearLoop) {
  struct scene_case {
    const char *what;
    int spheres;
    double extent;
    vec3 offset;
    double r_lo, r_hi;
  } cases[] = {
      {"unit box", 300, 1, V(0, 0, 0), 1e-3, 0.3},
      {"tiny radii", 300, 1, V(0, 0, 0), 1e-9, 1e-5},
      {"far from the origin", 300, 10, V(3e5f, -2e5f, 1e5f), 1e-4, 1},
      {"very far, tiny", 200, 1e3, V(1e9f, 1e9f, -1e9f), 1e-3, 10},
      {"huge radii", 100, 1e6, V(0, 0, 0), 1e3, 1e8},
      {"mixed", 400, 100, V(0, 0, 0), 1e-6, 50},
  };
  std::mt19937_64 rng(11);
  for (const scene_case &c : cases) {
    scene_builder b;
    add_spheres(b, rng, c.spheres, c.extent, c.offset, c.r_lo, c.r_hi);
    const std::vector<ray> rays = rays_at(b, rng, 500, 2 * c.extent, c.offset);
    const int hits = expect_same_as_linear(b, rays, c.what);
    EXPECT_GT(hits, (int)rays.size() / 10) << c.what;  // the rays do meet spheres
  }
}

// Ties, values outside the tree's limits, and starts inside and on spheres.
TEST_F(SphereTreeTest, AdversarialCasesMatchTheLinearLoop) {
  std::mt19937_64 rng(12);
  scene_builder b;
  add_spheres(b, rng, 200, 4, V(0, 0, 0), 1e-3, 0.5);
  // Copies of one sphere far apart in index: equal t, the lowest index wins.
  const sphere twin = make_sphere(V(0, 0, 10), 1, 900);
  for (int at : {37, 120, 190}) b.spheres.insert(b.spheres.begin() + at, twin);
  // Spheres of centre (30, 0, 4 + k) and radius k, k = 1 .. 8, all met at
  // t = 4 exactly by the ray from (30, 0, 0) along +z; the larger ones are
  // entered first, the smallest has the lowest index and wins.
  for (int k = 1; k <= 8; k++)
    b.spheres.insert(b.spheres.begin() + 20 * k, make_sphere(V(30, 0, 4.0f + (float)k), (float)k, 920 + k));
  // A unit sphere and a square in z = 19 facing -z: a ray from (0, 0, 15)
  // along +z meets both at t = 4, and the sphere wins.
  b.spheres.push_back(make_sphere(V(0, 0, 20), 1, 901));
  b.vertices = {V(-1, -1, 19), V(1, -1, 19), V(1, 1, 19), V(-1, 1, 19)};
  b.triangles = {make_triangle(0, 2, 1, V(0, 0, -1), 902), make_triangle(0, 3, 2, V(0, 0, -1), 903)};
  // Radius 0, a negative radius, a centre at the limit 2^40 with a radius
  // just below it (its top at z = -65536, below the scene: C cancels to
  // nothing), a centre at 1e10 (where a direction beyond the limits
  // overflows the test).
  b.spheres.push_back(make_sphere(V(2, 2, 2), 0, 910));
  b.spheres.push_back(make_sphere(V(-2, 2, 2), -0.25f, 911));
  b.spheres.push_back(make_sphere(V(0, 0, -1099511627776.0f), 1099511562240.0f, 912));
  b.spheres.push_back(make_sphere(V(1e10f, 0, 0), 1, 913));

  std::vector<ray> rays = {
      {V(0, 0, 0), V(0, 0, 1)},       {V(0, 0, -5), V(0, 0, 0.5f)},   {V(0, 0, 15), V(0, 0, 1)},
      {V(0, 0, 15), V(0, 0, 3)},      {V(0, 0, 10), V(1, 0, 0)},      {V(0, 0, 11), V(0, 1, 0)},
      {V(1, 0, 10), V(0, 0, 1)},      {V(30, 0, 0), V(0, 0, 1)},      {V(30, 0, 0), V(0, 0, 0.25f)},
      {V(nan_f, 0, 0), V(0, 0, 1)},   {V(0, 0, 0), V(nan_f, 0, 1)},   {V(0, 0, 0), V(inf_f, 0, 0)},
      {V(inf_f, 0, 0), V(-1, 0, 0)},  {V(0, 0, 0), V(0, 0, 0)},       {V(2, 2, -5), V(0, 0, 1)},
      {V(2, 2, 2), V(1, 0, 0)},       {V(-2, 2, 2.25f), V(0, 0, 1)},  {V(0, 0, 15), V(1e-30f, 0, 1)},
      {V(-1e-38f, 0, 15), V(0, 0, 1)}, {V(0, 0, 1e30f), V(0, 0, -1)}, {V(2e12f, 0, 0), V(-1, 0, 0)},
      {V(0, 0, 0), V(0, 0, 1e-7f)},   {V(0, 0, 0), V(0, 0, 9.5367431640625e-7f)},  // 2^-20
      {V(0, 0, 0), V(0, 0, 65536)},   {V(0, 0, 0), V(0, 0, 65537)},   {V(0, 0, -20), V(0, 0, -1)},
      {V(7, -3, -20), V(0.3f, 0.1f, -1)}, {V(0, 0, -65530), V(0, 0, -1)}, {V(1e5f, 0, -65536), V(-1, 0, 0)},
  };
  std::vector<ray> more = rays_at(b, rng, 400, 8, V(0, 0, 0));
  rays.insert(rays.end(), more.begin(), more.end());
  expect_same_as_linear(b, rays, "adversarial");
  intersection_point ip;
  ASSERT_EQ(find_first_intersection(&ip, V(0, 0, 0), V(0, 0, 1)), 1);
  EXPECT_EQ(ip.material, 900);  // the first twin, at index 37
  ASSERT_EQ(find_first_intersection(&ip, V(30, 0, 0), V(0, 0, 1)), 1);
  EXPECT_EQ(ip.material, 921);  // k = 1
  ASSERT_EQ(find_first_intersection(&ip, V(0, 0, 15), V(0, 0, 1)), 1);
  EXPECT_EQ(ip.material, 901);  // the sphere over the triangle at t = 4
  ASSERT_EQ(find_first_intersection(&ip, V(0, 0, -20), V(0, 0, -1)), 1);
  EXPECT_EQ(ip.material, 912);  // the sphere at the limit

  // Directions beyond the limits 2^-20 and 2^16, far from every sphere:
  // an underflowing A gives a hit at t = NaN, and so does an overflowing
  // B B and 4AC; the shadow query takes them.
  for (const sphere &one : {make_sphere(V(5, 0, 0), 1, 0), make_sphere(V(1e10f, 0, 0), 1, 1)}) {
    scene_builder far;
    far.spheres = {one};
    expect_same_as_linear(far,
                          {{V(0, 0, 0), V(0, 1e-30f, 0)},
                           {V(0, 0, 0), V(0, 0, -1e-7f)},
                           {V(0, 0, 0), V(-1e15f, 1e15f, 0)},
                           {V(0, 0, 0), V(-65537, 65537, 0)}},
                          "directions beyond the limits");
  }

  // Spheres the tree leaves loose (NaN and infinite values, beyond 2^40),
  // one at a time beside the scene: every query still tests them (a NaN
  // value gives a hit at t = NaN, which only the shadow query takes).
  const sphere loose[] = {
      make_sphere(V(nan_f, 0, 0), 1, 904),         make_sphere(V(0, 0, 0), inf_f, 905),
      make_sphere(V(0, 0, 0), nan_f, 906),         make_sphere(V(3e12f, 0, 0), 1e12f, 907),
      make_sphere(V(-30, 0, 0), 3e12f, 908),       make_sphere(V(inf_f, -inf_f, 0), 1, 909),
      make_sphere(V(0, 0, -2.2e12f), 2.2e12f, 914),
  };
  for (const sphere &l : loose) {
    scene_builder with = b;
    with.spheres.insert(with.spheres.begin() + 100, l);
    expect_same_as_linear(with, rays, "a loose sphere");
  }
}

// A stale tree is not used: a changed scene is queried by the linear loop
// until the next preparation.
TEST_F(SphereTreeTest, ChangedSceneIsSeenBeforeThePreparation) {
  scene_builder b;
  std::mt19937_64 rng(13);
  add_spheres(b, rng, 100, 1, V(0, 0, 0), 0.01, 0.05);
  b.use_scene();
  scene_spheres[50].center = V(0, 0, 3);
  scene_spheres[50].radius = 0.5f;
  scene_changed();
  intersection_point ip;
  ASSERT_EQ(find_first_intersection(&ip, V(0, 0, 10), V(0, 0, -1)), 1);
  EXPECT_EQ(ip.material, 50);
  EXPECT_FLOAT_EQ(ip.t, 6.5f);
}

// A big grid of small spheres: each query tests a handful of them.
TEST_F(SphereTreeTest, QueriesTestFewSpheresOfABigScene) {
  scene_builder b;
  const int w = 300;  // 90,000 spheres in [-1, 1]^2
  for (int y = 0; y < w; y++)
    for (int x = 0; x < w; x++)
      b.spheres.push_back(make_sphere(V(-1 + (2.0f * x + 1) / w, -1 + (2.0f * y + 1) / w, 0), 1.0f / w,
                                      (int)b.spheres.size()));
  b.use_scene();
  std::mt19937_64 rng(14);
  long long most = 0, total = 0, shadow_most = 0;
  int hits = 0;
  const int n = 400;
  std::vector<ray> rays;
  for (int i = 0; i < n; i++) {
    const vec3 o = V(0.3f, -0.2f, 3);
    const vec3 target = V((float)between(rng, -1.2, 1.2), (float)between(rng, -1.2, 1.2), 0);
    rays.push_back({o, v3_normalize(v3_subtract(target, o))});
  }
  for (const ray &r : rays) {
    intersection_point ip;
    intersection_sphere_tests = 0;
    hits += find_first_intersection(&ip, r.origin, r.direction);
    total += intersection_sphere_tests;
    if (intersection_sphere_tests > most) most = intersection_sphere_tests;
    intersection_sphere_tests = 0;
    shadow_check(r.origin, r.direction);
    if (intersection_sphere_tests > shadow_most) shadow_most = intersection_sphere_tests;
  }
  EXPECT_GT(hits, n / 2);
  EXPECT_LE(most, 64) << "of " << w * w << " spheres";
  EXPECT_LE(total, 16LL * n);
  EXPECT_LE(shadow_most, 64);
  // The same answers as the linear loop.
  rays.resize(100);
  expect_same_as_linear(b, rays, "grid");
}

// The margin. A search for the reported hits farthest outside their
// spheres (from random starts, each step moving a coordinate of the ray by
// some units in the last place and keeping what lies farther out), exactly
// measured: in the Euclidean norm each must lie within
// intersection_sphere_growth, and the search must reach more than half of
// it, so that a margin half as wide fails; and the node test of the tree
// must enter a node of the sphere alone for the nearest-hit bound t_best =
// the hit's t, where the search in the infinity norm (what a box sees)
// must reach more than half the margin, so that a node test with half the
// margin fails. The farthest found also go through the tree of a scene of
// their sphere alone.
TEST_F(SphereTreeTest, MarginCoversTheFarthestReportedHits) {
  // How far the hit of the test lies beyond |r| (Euclidean, or in the
  // infinity norm), over the growth bound; -1 for a miss.
  auto excess = [](const sphere &s, const ray &r, bool box) {
    intersection_point ip;
    if (!ray_intersects_sphere(&ip, s, r.origin, r.direction)) return -1.0;
    const long double o[3] = {r.origin.x, r.origin.y, r.origin.z};
    const long double d[3] = {r.direction.x, r.direction.y, r.direction.z};
    const long double c[3] = {s.center.x, s.center.y, s.center.z};
    long double q2 = 0, qinf = 0, l2 = 0, d2 = 0;
    for (int a = 0; a < 3; a++) {
      const long double q = o[a] + (long double)ip.t * d[a] - c[a];
      q2 += q * q;
      qinf = std::max(qinf, fabsl(q));
      l2 += (o[a] - c[a]) * (o[a] - c[a]);
      d2 += d[a] * d[a];
    }
    const long double rho = fabsl((long double)s.radius), tau = ip.t * sqrtl(d2), L = sqrtl(l2);
    const double y = (double)((tau > L ? tau : L) + rho);
    return (double)(((box ? qinf : sqrtl(q2)) - rho) / intersection_sphere_growth(y));
  };
  auto nudge = [](float x, int k) {
    int32_t bits;
    memcpy(&bits, &x, sizeof bits);
    bits += k;
    memcpy(&x, &bits, sizeof x);
    return x;
  };
  std::mt19937_64 rng(15);
  for (bool box : {false, true}) {
    double worst = 0;
    for (int start = 0; start < 300; start++) {
      const double L = std::pow(10.0, between(rng, -1, 4));
      const float radius = start % 3 == 0 ? 0.0f : (float)(L * std::pow(10.0, between(rng, -7, -3)));
      const sphere s = make_sphere(
          V((float)between(rng, -10, 10), (float)between(rng, -10, 10), (float)between(rng, -10, 10)),
          start % 5 == 0 ? -radius : radius, 0);
      vec3 w = v3_normalize(V((float)between(rng, -1, 1), (float)between(rng, -1, 1), (float)between(rng, -1, 1)));
      ray r = {V((float)(s.center.x + L * w.x), (float)(s.center.y + L * w.y), (float)(s.center.z + L * w.z)),
               v3_negate(w)};
      double best = excess(s, r, box);
      for (int step = 0; step < 3000; step++) {
        ray next = r;
        float *f = (int)(rng() % 6) < 3 ? &(&next.direction.x)[rng() % 3] : &(&next.origin.x)[rng() % 3];
        *f = nudge(*f, (rng() % 2 ? 1 : -1) * (1 << (rng() % 12)));
        const double e = excess(s, next, box);
        if (e >= best) best = e, r = next;
      }
      ASSERT_LE(best, 1.0) << "a reported hit beyond the margin: L " << L << ", radius " << s.radius;
      worst = std::max(worst, best);
      intersection_point ip;
      if (!ray_intersects_sphere(&ip, s, r.origin, r.direction)) continue;  // a point sphere missed from the start
      EXPECT_EQ(intersection_sphere_node_enters(s, r.origin, r.direction, ip.t), 1)
          << "the node test skips a hit at t_best: L " << L << ", radius " << s.radius << ", " << best
          << " of the margin";
      if (best > 0.5) {
        scene_builder b;
        b.spheres = {s};
        expect_same_as_linear(b, {r}, "the farthest hit");
      }
    }
    RecordProperty(box ? "worst_box_excess_over_margin" : "worst_excess_over_margin", std::to_string(worst));
    printf("farthest reported hit, %s: %.3f of the margin\n", box ? "infinity norm" : "Euclidean", worst);
    EXPECT_GT(worst, 0.5) << "the search no longer reaches half the margin";
  }
}

}  // namespace
