// The SIMD kernels against the scalar reference on many random and
// adversarial scenes and rays: every query on every instruction set must give the same
// return value, the same record bytes and the same counters as the scalar
// path, for one ray at a time (with and without the origin table) and
// for tiles of rays of one origin. Each scene's rays run as one sequence per
// isa, in groups that share an origin (as camera rays do) and singly. Each
// instruction set is its own test, skipped (naming it) where the CPU lacks it.
// The sphere test, which every instruction set shares, is checked against a literal
// transcription of its formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cpu_facts.h"
#include "instruction_sets.h"
#include "intersection.h"
#include "loader_normal.h"
#include "primitives.h"
#include "scene_fixture.h"
#include "triangle_copy.h"

namespace {

struct ray {
  vec3 origin, direction;
};

// What one ray gives on one isa.
struct outcome {
  int nearest;
  unsigned char record[sizeof(intersection_point)];
  long long nearest_tests;
  int shadow;
  long long shadow_tests;
  // The ray as part of the tile of its origin group.
  int tile_nearest;
  unsigned char tile_record[sizeof(intersection_point)];
  long long tile_tests;  // the whole group's tests, on its first ray; 0 on the others
};

struct world {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  std::vector<sphere> spheres;
  std::vector<ray> rays;
};

const float nan_f = std::numeric_limits<float>::quiet_NaN();
const float inf_f = std::numeric_limits<float>::infinity();

vec3 V(float x, float y, float z) { return v3_create(x, y, z); }

class generator {
 public:
  explicit generator(unsigned seed) : rng_(seed) {}

  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  vec3 point(float scale) { return V(uniform(-scale, scale), uniform(-scale, scale), uniform(-scale, scale)); }

  // A coordinate scale, from tiny to huge.
  float scale() {
    static const float scales[] = {1e-30f, 1e-6f, 1e-2f, 1, 1, 1, 100, 1e5f, 1e18f};
    return scales[pick(sizeof scales / sizeof scales[0])];
  }

  // A triangle over the three given corners; its normal as the loader makes
  // it, or one of the degenerate kinds.
  void add_triangle(world &w, int a, int b, int c) {
    const vec3 pa = w.verts[a], pb = w.verts[b], pc = w.verts[c];
    vec3 n = loader_normal(pa, pb, pc);
    const int kind = pick(20);
    if (kind == 0) n = V(0, 0, 0);                  // zero normal
    if (kind == 1) n = V(nan_f, nan_f, nan_f);      // NaN normal
    if (kind == 2) n = v3_negate(n);                // wound the other way
    if (kind == 3) n = v3_multiply(n, uniform(0.5f, 3));  // not unit length
    w.tris.push_back(make_triangle(a, b, c, n, (int)w.tris.size()));
  }

  // A point on triangle k: a corner, an edge point or an inside point, with
  // dyadic weights so that corners and edge midpoints come out exact.
  vec3 point_on(const world &w, int k) {
    const triangle &t = w.tris[k];
    const vec3 a = w.verts[t.v[0]], b = w.verts[t.v[1]], c = w.verts[t.v[2]];
    static const float weights[] = {0, 0.25f, 0.5f, 0.75f, 1};
    float u = weights[pick(5)], v = weights[pick(5)];
    if (u + v > 1) u = 1 - u, v = 1 - v;
    if (chance(0.3)) u = uniform(0, 1), v = uniform(0, 1 - u);
    return v3_add(a, v3_add(v3_multiply(v3_subtract(b, a), u), v3_multiply(v3_subtract(c, a), v)));
  }

  // A direction whose dot product with n lies near the parallel threshold.
  vec3 grazing(vec3 n) {
    vec3 along = v3_crossprod(n, point(1));
    along = v3_normalize(along);
    static const float offsets[] = {0, 1e-6f, -1e-6f, 1.0000001e-6f, -1.0000001e-6f, 0.9999999e-6f,
                                    -0.9999999e-6f, 2e-6f, -2e-6f, -1e-7f};
    return v3_add(along, v3_multiply(n, offsets[pick(sizeof offsets / sizeof offsets[0])]));
  }

  // Rays at the scene: through points on triangles (from outside, from the
  // triangle itself, grazing), at random, and a few with odd directions.
  void add_rays(world &w, int groups, int per_group, float scale) {
    for (int g = 0; g < groups; g++) {
      vec3 origin = point(scale * 3);
      const int start = pick(4);
      if (start == 0 && !w.tris.empty()) origin = point_on(w, pick((int)w.tris.size()));  // t = 0 starts
      if (start == 1 && !w.verts.empty()) origin = w.verts[pick((int)w.verts.size())];
      const int n = chance(0.5) ? per_group : 1;
      for (int r = 0; r < n; r++) {
        vec3 d = point(1);
        const int aim = pick(10);
        if (aim < 5 && !w.tris.empty()) d = v3_subtract(point_on(w, pick((int)w.tris.size())), origin);
        if (aim == 5 && !w.tris.empty()) d = grazing(w.tris[pick((int)w.tris.size())].n);
        if (aim == 6) d = v3_multiply(d, chance(0.5) ? 1e-20f : 1e20f);
        if (aim == 7 && chance(0.1)) d.x = chance(0.5) ? nan_f : inf_f;
        if (d.x == 0 && d.y == 0 && d.z == 0) d = V(0, 0, 1);  // the tests need a nonzero direction
        w.rays.push_back(ray{origin, d});
      }
    }
  }

 private:
  std::mt19937 rng_;
};

// Unstructured triangles of one scale, some sharing corners.
world soup(generator &g, int num_triangles, int num_rays) {
  world w;
  const float s = g.scale();
  for (int k = 0; k < num_triangles; k++) {
    const int base = (int)w.verts.size();
    for (int c = 0; c < 3; c++) w.verts.push_back(g.point(s));
    int a = base, b = base + 1, c = base + 2;
    if (base > 0 && g.chance(0.3)) a = g.pick(base);  // a shared corner
    if (g.chance(0.05)) c = b;                       // zero area
    g.add_triangle(w, a, b, c);
  }
  if (g.chance(0.5)) w.spheres.push_back(make_sphere(g.point(s), s * g.uniform(0.05f, 0.5f), 1000));
  g.add_rays(w, num_rays / 8, 16, s);
  return w;
}

// A grid mesh in a plane (axis-aligned or tilted): shared edges and corners,
// rays aimed exactly at them.
world grid(generator &g, int cells, int num_rays) {
  world w;
  const bool tilted = g.chance(0.5);
  const float h = g.uniform(-2, 2);
  for (int y = 0; y <= cells; y++)
    for (int x = 0; x <= cells; x++) {
      vec3 p = V((float)x - cells / 2, (float)y - cells / 2, h);
      if (tilted) p.z = h + 0.375f * p.x - 0.25f * p.y;
      w.verts.push_back(p);
    }
  for (int y = 0; y < cells; y++)
    for (int x = 0; x < cells; x++) {
      const int i = y * (cells + 1) + x;
      g.add_triangle(w, i, i + 1, i + cells + 2);
      g.add_triangle(w, i, i + cells + 2, i + cells + 1);
    }
  // A second layer facing down, to give nearer and farther hits.
  if (g.chance(0.5)) {
    const int base = (int)w.verts.size();
    for (int k = 0; k < 3; k++) w.verts.push_back(V(g.uniform(-4, 4), g.uniform(-4, 4), h + g.uniform(-3, 3)));
    g.add_triangle(w, base, base + 2, base + 1);
  }
  g.add_rays(w, num_rays / 8, 16, (float)cells);
  return w;
}

// Special values for coordinates, normals and directions: signed zeros,
// denormals, values around the parallel threshold and the reach of 1e6,
// infinities and NaN, mixed with plain small numbers.
float special(generator &g) {
  static const float values[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 1.17549435e-38f, (float)1e-6, -(float)1e-6,
                                 1.00000011e-6f, -1.00000011e-6f, 1e6f, -1e6f, 999999.94f, 1e30f, -1e30f,
                                 3.4028235e38f, inf_f, -inf_f, nan_f, -nan_f};
  if (g.chance(0.5)) return (float)(g.pick(9) - 4) * 0.25f;
  return values[g.pick(sizeof values / sizeof values[0])];
}

vec3 special_vec(generator &g) { return V(special(g), special(g), special(g)); }

// A small scene of axis-aligned and special-valued triangles, with rays from
// special origins. Origins repeat in runs, +0 and -0 origins follow each
// other, so the origin table is built, kept and replaced.
world hostile(generator &g) {
  world w;
  const vec3 square[] = {V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0)};
  for (vec3 p : square) w.verts.push_back(p);
  for (int k = 0; k < 8; k++) w.verts.push_back(g.chance(0.5) ? special_vec(g) : g.point(2));
  const int nv = (int)w.verts.size();
  const int num_triangles = 1 + g.pick(20);
  for (int k = 0; k < num_triangles; k++) {
    const int a = g.pick(nv), b = g.pick(nv), c = g.pick(nv);
    if (g.chance(0.3)) {
      vec3 n = g.chance(0.5) ? V(0, 0, 1) : special_vec(g);
      w.tris.push_back(make_triangle(g.chance(0.5) ? 0 : a, g.chance(0.5) ? 1 : b, g.chance(0.5) ? 2 : c, n, k));
    } else {
      g.add_triangle(w, a, b, c);
    }
  }
  if (g.chance(0.3)) w.spheres.push_back(make_sphere(g.chance(0.5) ? V(0.5f, 0.5f, -1) : special_vec(g), 1, 1000));

  for (int run = 0; run < 48; run++) {
    vec3 origin = g.chance(0.5) ? special_vec(g) : V(g.uniform(0, 1), g.uniform(0, 1), special(g));
    if (g.chance(0.2)) origin = run % 2 ? V(0, 0, 0) : V(-0.0f, -0.0f, -0.0f);
    const int n = 1 + g.pick(4);
    for (int r = 0; r < n; r++) {
      vec3 d = g.chance(0.5) ? special_vec(g) : V(g.uniform(-1, 1) * 0.25f, g.uniform(-1, 1) * 0.25f, special(g));
      if (d.x == 0 && d.y == 0 && d.z == 0) d = V(0, 0, -1);
      w.rays.push_back(ray{origin, d});
    }
  }
  return w;
}

// Fisher-Yates over the triangles: a file written in no particular order.
void shuffle_triangles(generator &g, world &w) {
  for (int k = (int)w.tris.size() - 1; k > 0; k--) std::swap(w.tris[k], w.tris[g.pick(k + 1)]);
}

// A grid mesh in shuffled order: a plane at a dyadic height (triangles that
// share an edge or a corner are hit there at exactly the same t) or a
// zigzag folded along x (neighbouring columns face apart, so they land in
// other blocks of the kernels' copy), with some triangles repeated at other
// scene indices under other materials, so a tie's winner shows in the record.
world shuffled_mesh(generator &g, int cells, int num_rays) {
  world w;
  const bool folded = g.chance(0.5);
  const float h = (float)(g.pick(9) - 4) * 0.25f;
  for (int y = 0; y <= cells; y++)
    for (int x = 0; x <= cells; x++)
      w.verts.push_back(V((float)(x - cells / 2), (float)(y - cells / 2), h + (folded && x % 2 ? 0.5f : 0.0f)));
  for (int y = 0; y < cells; y++)
    for (int x = 0; x < cells; x++) {
      const int i = y * (cells + 1) + x;
      g.add_triangle(w, i, i + 1, i + cells + 2);
      g.add_triangle(w, i, i + cells + 2, i + cells + 1);
    }
  const size_t original = w.tris.size();
  for (size_t k = 0; k < original; k++)
    if (g.chance(0.15)) {
      triangle copy = w.tris[k];
      copy.material = (int)w.tris.size();
      w.tris.push_back(copy);
    }
  shuffle_triangles(g, w);
  g.add_rays(w, num_rays / 8, 16, (float)cells);
  return w;
}

// Triangles whose normals fan out a little (patches of a sphere of radius
// 10, facing out) and tiles of rays that graze one triangle's plane from
// either side, at angles around the parallel threshold and with long and
// short directions: a block's normal cone must not skip the block while any
// lane of it faces a ray.
world grazing_fan(generator &g) {
  world w;
  std::vector<vec3> centre, across, up;
  for (int k = 0; k < 64; k++) {
    const vec3 n = v3_normalize(V(g.uniform(-0.08f, 0.08f), g.uniform(-0.08f, 0.08f), 1));
    const vec3 u = v3_normalize(v3_crossprod(n, V(1, 0, 0))), v = v3_crossprod(n, u);
    const vec3 c = v3_multiply(n, 10);
    const int b = (int)w.verts.size();
    w.verts.push_back(v3_add(c, v3_add(v3_multiply(u, -0.25f), v3_multiply(v, -0.25f))));
    w.verts.push_back(v3_add(c, v3_add(v3_multiply(u, 0.25f), v3_multiply(v, -0.25f))));
    w.verts.push_back(v3_add(c, v3_multiply(v, 0.25f)));
    g.add_triangle(w, b, b + 1, b + 2);
    centre.push_back(c);
    across.push_back(u);
    up.push_back(v);
  }
  static const float slopes[] = {0, 5e-7f, 1e-6f, 1.0000001e-6f, 1.00001e-6f, 2e-6f, 1e-5f, 1e-4f, 1e-2f};
  for (int group = 0; group < 120; group++) {
    const int k = g.pick((int)centre.size());
    const vec3 n = w.tris[k].n;
    const float slope = slopes[g.pick(sizeof slopes / sizeof slopes[0])] * (g.chance(0.5) ? 1 : -1);
    const vec3 along = v3_add(v3_multiply(g.chance(0.5) ? across[k] : up[k], g.chance(0.5) ? 1.0f : -1.0f),
                              v3_multiply(n, -slope));
    const vec3 origin = v3_subtract(centre[k], v3_multiply(along, 5));
    const float length = g.chance(0.5) ? 1.0f : 1000.0f;
    for (int r = 0; r < 12; r++) {
      const vec3 aim = v3_add(centre[k], v3_add(v3_multiply(across[k], g.uniform(-0.2f, 0.2f)),
                                                v3_multiply(up[k], g.uniform(-0.2f, 0.1f))));
      w.rays.push_back(ray{origin, v3_multiply(v3_subtract(aim, origin), length)});
    }
  }
  return w;
}

// Rays of w (which must be the current scene, without spheres) whose
// nearest triangles tie at one t and lie in different blocks of the
// kernels' copy, the lowest scene index in the later lane: the cases the
// kernels' tie rule decides.
int inverted_block_ties(const world &w) {
  std::vector<int> lane_of(w.tris.size(), -1);
  for (int k = 0; k < (int)w.tris.size() + INTERSECTION_BLOCK; k++)
    if (intersection_lane_triangle(k) >= 0) lane_of[intersection_lane_triangle(k)] = k;
  int inverted = 0;
  for (const ray &r : w.rays) {
    float t_min = 1e6f;
    std::vector<int> at_min;
    for (int k = 0; k < (int)w.tris.size(); k++) {
      intersection_point ip;
      if (!ray_intersects_triangle(&ip, w.tris[k], r.origin, r.direction) || !(ip.t <= t_min)) continue;
      if (ip.t < t_min) at_min.clear();
      t_min = ip.t;
      at_min.push_back(k);
    }
    bool counted = false;
    for (size_t j = 1; j < at_min.size() && !counted; j++)
      counted = lane_of[at_min[j]] < lane_of[at_min[0]] &&
                lane_of[at_min[j]] / INTERSECTION_BLOCK != lane_of[at_min[0]] / INTERSECTION_BLOCK;
    inverted += counted;
  }
  return inverted;
}

bool same_origin(vec3 a, vec3 b) { return memcmp(&a, &b, sizeof a) == 0; }

// Every ray of the world on one isa: each ray alone, then each run of rays
// with one origin as a tile. Every other run has the origin table built
// for its origin; the others find a table of another origin.
std::vector<outcome> run(const world &w, int isa) {
  use_isa(isa);
  std::vector<outcome> out(w.rays.size());
  const vec3 elsewhere = V(123.25f, -77.5f, 9.75f);
  int group = 0;
  for (size_t first = 0; first < w.rays.size(); group++) {
    size_t end = first + 1;
    while (end < w.rays.size() && same_origin(w.rays[end].origin, w.rays[first].origin)) end++;
    const vec3 origin = w.rays[first].origin;
    intersection_prepare_origin(group % 2 ? origin : elsewhere);

    std::vector<vec3> dirs;
    for (size_t r = first; r < end; r++) {
      const ray &ry = w.rays[r];
      outcome &o = out[r];
      intersection_point ip;
      memset(&ip, 0xa5, sizeof ip);
      long long before = num_triangles_tested;
      o.nearest = find_first_intersection(&ip, ry.origin, ry.direction);
      o.nearest_tests = num_triangles_tested - before;
      memcpy(o.record, &ip, sizeof ip);
      before = num_triangles_tested;
      o.shadow = shadow_check(ry.origin, ry.direction);
      o.shadow_tests = num_triangles_tested - before;
      dirs.push_back(ry.direction);
    }

    std::vector<intersection_point> ips(dirs.size());
    std::vector<int> hits(dirs.size(), -7);
    memset(ips.data(), 0xa5, ips.size() * sizeof ips[0]);
    const long long before = num_triangles_tested;
    intersection_nearest_tile(ips.data(), hits.data(), origin, dirs.data(), (int)dirs.size());
    for (size_t r = first; r < end; r++) {
      out[r].tile_nearest = hits[r - first];
      memcpy(out[r].tile_record, &ips[r - first], sizeof ips[0]);
      out[r].tile_tests = r == first ? num_triangles_tested - before : 0;
    }
    first = end;
  }
  use_isa(-1);
  return out;
}

// Runs the scene on the scalar path and on one instruction set and compares them;
// returns the number of ray-triangle pairs checked.
long long check_world(const world &w, const char *what, int isa) {
  set_scene(w.verts, w.tris, w.spheres);
  const std::vector<outcome> ref = run(w, INTERSECTION_ISA_SCALAR);
  EXPECT_NE(intersection_active_isa(), INTERSECTION_ISA_SCALAR);
  const std::vector<outcome> got = run(w, isa);
  int reported = 0;
  long long group_tests = 0;
  for (size_t r = 0; r < ref.size() && reported < 3; r++) {
    const outcome &a = ref[r], &b = got[r];
    const bool same = a.nearest == b.nearest && memcmp(a.record, b.record, sizeof a.record) == 0 &&
                      a.nearest_tests == b.nearest_tests && a.shadow == b.shadow &&
                      a.shadow_tests == b.shadow_tests;
    // The tile gives each ray what the scalar query gives it alone.
    const bool same_tile = b.tile_nearest == a.nearest && memcmp(b.tile_record, a.record, sizeof a.record) == 0 &&
                           b.tile_tests == a.tile_tests;
    group_tests += a.nearest_tests - a.tile_tests;
    if (!same || !same_tile) {
      reported++;
      ADD_FAILURE() << what << ", " << isa_name(isa) << ", ray " << r << ": nearest " << a.nearest << "/"
                    << b.nearest << " (tile " << b.tile_nearest << "), shadow " << a.shadow << "/" << b.shadow
                    << ", shadow tests " << a.shadow_tests << "/" << b.shadow_tests << ", tests "
                    << a.nearest_tests << "/" << b.nearest_tests << ", tile tests " << a.tile_tests << "/"
                    << b.tile_tests;
    }
  }
  EXPECT_EQ(group_tests, 0) << what << ": a tile counts the tests of its rays";
  return (long long)w.rays.size() * (long long)w.tris.size();
}

// One test per instruction set; an instruction set this CPU lacks is skipped by name.
class KernelDifferentialTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!intersection_isa_supported(GetParam()))
      GTEST_SKIP() << "this CPU has no " << isa_name(GetParam()) << ": isa not tested";
  }
  void TearDown() override { clear_scene(); }
};

TEST_P(KernelDifferentialTest, RandomSoupsMatchScalarBitForBit) {
  generator g(12345);
  long long pairs = 0;
  for (int s = 0; s < 300; s++) {
    const int n = 1 + g.pick(s % 10 == 0 ? 900 : 40);
    pairs += check_world(soup(g, n, 400), "soup", GetParam());
    if (HasFailure()) break;
  }
  EXPECT_GT(pairs, 1000000);
}

TEST_P(KernelDifferentialTest, GridEdgesAndCornersMatchScalarBitForBit) {
  generator g(777);
  long long pairs = 0;
  for (int s = 0; s < 60; s++) {
    pairs += check_world(grid(g, 2 + g.pick(14), 800), "grid", GetParam());
    if (HasFailure()) break;
  }
  EXPECT_GT(pairs, 1000000);
}

TEST_P(KernelDifferentialTest, SpecialValuesMatchScalarBitForBit) {
  generator g(4242);
  for (int s = 0; s < 3000; s++) {
    check_world(hostile(g), "special values", GetParam());
    if (HasFailure()) break;
  }
}

// Meshes in shuffled order, whose ties the kernels meet out of scene order
// in other blocks: the record must still be the lowest scene index's.
TEST_P(KernelDifferentialTest, ShuffledMeshesAndTiesAcrossBlocksMatchScalarBitForBit) {
  generator g(2468);
  int inverted = 0;
  for (int s = 0; s < 40; s++) {
    const world w = shuffled_mesh(g, 4 + g.pick(12), 800);
    check_world(w, "shuffled mesh", GetParam());
    if (HasFailure()) break;
    inverted += inverted_block_ties(w);
  }

  EXPECT_GT(inverted, 1000) << "ties between blocks, the winner in the later block";
}

// A mesh big enough that its copy is ordered and built on several threads.
TEST_P(KernelDifferentialTest, LargeShuffledMeshMatchesScalarBitForBit) {
  generator g(97531);
  const world w = shuffled_mesh(g, 140, 400);
  ASSERT_GT(w.tris.size(), 40000u);
  check_world(w, "large shuffled mesh", GetParam());
  EXPECT_GT(inverted_block_ties(w), 0);
  // Every triangle in exactly one lane.
  std::vector<int> lanes(w.tris.size(), 0);
  for (int k = 0; k < (int)w.tris.size() + INTERSECTION_BLOCK; k++) {
    const int t = intersection_lane_triangle(k);
    if (t >= 0 && t < (int)lanes.size()) lanes[t]++;
  }
  EXPECT_EQ(std::count(lanes.begin(), lanes.end(), 1), (long)lanes.size());
}

TEST_P(KernelDifferentialTest, GrazingRaysOnFannedNormalsMatchScalarBitForBit) {
  generator g(1357);
  int hits = 0, rays = 0;
  for (int s = 0; s < 30; s++) {
    const world w = grazing_fan(g);
    check_world(w, "grazing fan", GetParam());
    if (HasFailure()) break;
    use_isa(INTERSECTION_ISA_SCALAR);
    for (const ray &r : w.rays) {
      intersection_point ip;
      hits += find_first_intersection(&ip, r.origin, r.direction);
      rays++;
    }
    use_isa(-1);
  }
  // Rays that graze from the front hit; those from behind or within the
  // parallel threshold do not.
  EXPECT_GT(hits, rays / 5);
  EXPECT_LT(hits, rays * 4 / 5);
}

// Long directions almost in a triangle's plane whose float denominator
// d . n passes the facing step (at most minus the parallel limit) although
// the exact d . n is positive: a block cone that left out the rounding of
// the denominator would skip such a block. Each case is a block of copies
// of one triangle built around the point where the scalar test meets its
// plane, so the ray hits it.
TEST_P(KernelDifferentialTest, BlockConesAllowForTheRoundingOfTheDenominator) {
  generator g(31);
  int cases = 0, hits = 0;
  for (int attempt = 0; attempt < 200000 && cases < 20; attempt++) {
    const vec3 n = v3_normalize(g.point(1));
    const vec3 across = v3_normalize(v3_crossprod(n, g.point(1)));
    const vec3 d = v3_multiply(across, 1e7f);
    const double exact = (double)d.x * n.x + (double)d.y * n.y + (double)d.z * n.z;
    const float denom = v3_dotprod(d, n);
    if (!(exact > 0.1 && (double)denom <= -1.00001e-6)) continue;
    cases++;
    // The origin 0.001 in front of the plane through Va; p where the scalar
    // test puts the hit.
    const vec3 o = V(0, 0, 0), va = v3_multiply(n, -0.001f);
    const float t = -v3_dotprod(v3_subtract(o, va), n) / denom;
    const vec3 p = v3_add(o, v3_multiply(d, t));
    const vec3 e1 = v3_normalize(v3_subtract(p, va)), e2 = v3_crossprod(n, e1);
    const float reach = v3_length(v3_subtract(p, va));
    world w;
    w.verts = {va, v3_add(p, v3_add(v3_multiply(e1, 0.2f * reach), v3_multiply(e2, -0.3f * reach))),
               v3_add(p, v3_add(v3_multiply(e1, 0.2f * reach), v3_multiply(e2, 0.3f * reach)))};
    for (int k = 0; k < INTERSECTION_BLOCK; k++) w.tris.push_back(make_triangle(0, 1, 2, n, k));
    w.rays = {ray{o, d}};
    check_world(w, "rounded denominator", GetParam());
    if (HasFailure()) break;
    intersection_point ip;
    hits += ray_intersects_triangle(&ip, w.tris[0], o, d);
  }
  EXPECT_EQ(cases, 20);
  EXPECT_EQ(hits, cases) << "every case should hit";
}

INSTANTIATE_TEST_SUITE_P(InstructionSets, KernelDifferentialTest,
                         testing::Values((int)INTERSECTION_ISA_SSE2, (int)INTERSECTION_ISA_AVX2,
                                         (int)INTERSECTION_ISA_AVX512),
                         [](const testing::TestParamInfo<int> &info) { return std::string(isa_name(info.param)); });

// ---- the sphere test against its formula ----

// The sphere test transcribed from its definition, each value in single
// precision in the order written: A = d.d, diff = o - c, B = 2 (diff.d),
// C = diff.diff - r r, D = B B - 4 A C, the nearer root unless it is below 0.
int literal_sphere(intersection_point *ip, sphere s, vec3 o, vec3 d) {
  const float A = (d.x * d.x + d.y * d.y) + d.z * d.z;
  const float fx = o.x - s.center.x, fy = o.y - s.center.y, fz = o.z - s.center.z;
  const float B = 2.0f * ((fx * d.x + fy * d.y) + fz * d.z);
  const float C = ((fx * fx + fy * fy) + fz * fz) - s.radius * s.radius;
  const float four_a = 4.0f * A;
  const float D = B * B - four_a * C;
  if (D < 0) return 0;
  const float root = std::sqrt(D);
  const float two_a = 2.0f * A;
  float t = (-B - root) / two_a;
  if (t < 0) {
    t = (-B + root) / two_a;
    if (t < 0) return 0;
  }
  ip->t = t;
  ip->p = V(o.x + t * d.x, o.y + t * d.y, o.z + t * d.z);
  ip->n = v3_normalize(V(ip->p.x - s.center.x, ip->p.y - s.center.y, ip->p.z - s.center.z));
  ip->i = v3_normalize(V(-d.x, -d.y, -d.z));
  ip->material = s.material;
  return 1;
}

TEST(SphereDifferentialTest, SphereTestMatchesItsFormulaBitForBit) {
  struct sphere_case {
    const char *name;
    sphere s;
    vec3 origin, direction;
  };
  const sphere unit = make_sphere(V(0, 0, 0), 1, 7);
  std::vector<sphere_case> cases = {
      {"from the surface going in", unit, V(0, 0, -1), V(0, 0, 1)},
      {"from the surface going out", unit, V(0, 0, 1), V(0, 0, 1)},
      {"from the surface, slanted in", unit, V(0.6f, 0, -0.8f), V(-0.5f, 0.25f, 1)},
      {"from the surface, slanted out", unit, V(0.6f, 0, 0.8f), V(0.5f, 0.25f, 1)},
      {"tangent", unit, V(1, 0, -5), V(0, 0, 1)},
      {"tangent, scaled direction", unit, V(0, 1, 3), V(0, 0, -0.125f)},
      {"from inside", unit, V(0, 0, 0), V(0, 0, 1)},
      {"from inside, off centre", unit, V(0.3f, -0.2f, 0.1f), V(-1, 2, 0.5f)},
      {"behind the origin", unit, V(0, 0, 5), V(0, 0, 1)},
      {"missed", unit, V(2, 0, -5), V(0, 0, 1)},
      {"negative radius", make_sphere(V(1, 2, 3), -2, 1), V(1, 2, -3), V(0, 0, 1)},
      {"huge radius", make_sphere(V(0, 0, 0), 1e18f, 2), V(0, 0, -3e18f), V(0, 0, 1)},
      {"huge radius, from inside", make_sphere(V(1e17f, 0, 0), 1e19f, 2), V(0, 0, 0), V(0.3f, 0.4f, 0.5f)},
      // 4A overflows while A C does not: D = B B - (4A) C is infinite.
      {"huge direction", make_sphere(V(0, 0, 0), 0.5f, 3), V(0, 0, -1e-10f), V(0, 0, 1e19f)},
      {"tiny radius", make_sphere(V(0, 0, 0), 1e-20f, 4), V(0, 0, -1e-19f), V(0, 0, 1)},
      // A C falls into the subnormals, where 4 (A C) and (4 A) C round apart.
      {"tiny radius and direction", make_sphere(V(0, 0, 0), 1e-10f, 5), V(0, 0, -3e-10f), V(0, 0, 1e-10f)},
  };
  // Rays through and near spheres of many scales, from outside, inside and the surface.
  generator g(99);
  const float scales[] = {1e-12f, 1e-10f, 1e-6f, 1, 1e6f, 1e15f, 1e18f};
  for (float sc : scales)
    for (int k = 0; k < 400; k++) {
      const sphere s = make_sphere(g.point(sc), sc * g.uniform(0.1f, 2), k);
      vec3 o = v3_add(s.center, g.point(sc * 3));
      if (k % 4 == 0) o = v3_add(s.center, v3_multiply(v3_normalize(g.point(1)), s.radius));  // on the surface
      vec3 d = g.point(1);
      if (k % 3 == 0) d = v3_subtract(v3_add(s.center, g.point(s.radius)), o);
      if (k % 5 == 0) d = v3_multiply(d, g.chance(0.5) ? sc : 1 / sc);
      if (d.x == 0 && d.y == 0 && d.z == 0) d = V(0, 0, 1);
      cases.push_back({"random", s, o, d});
    }

  int hits = 0;
  for (size_t k = 0; k < cases.size(); k++) {
    const sphere_case &c = cases[k];
    intersection_point want, got;
    memset(&want, 0xa5, sizeof want);
    memset(&got, 0xa5, sizeof got);
    const int w = literal_sphere(&want, c.s, c.origin, c.direction);
    const int r = ray_intersects_sphere(&got, c.s, c.origin, c.direction);
    hits += w;
    EXPECT_EQ(r, w) << c.name << " (case " << k << ")";
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0)
        << c.name << " (case " << k << "): t " << got.t << " against " << want.t;
  }
  EXPECT_GT(hits, (int)cases.size() / 4) << "most cases should hit";
}

}  // namespace
