// The block tree against the scalar loop where its skip decisions sit at
// their edge: rays grazing triangles by a few units in the last place at
// large and small coordinates, triangles lying on their block's box faces,
// NaN and infinite values, ties at t = 0 across blocks and subtrees,
// meshes spread over many nodes, and arrays edited in place. Every case
// compares the return value, the record bytes and the counters of one ray
// at a time and of a tile of rays of one origin with the scalar path, on
// each instruction set (skipped by name where the CPU lacks it). Then the
// order of the kernels' copy and the CPU count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <random>
#include <vector>

#include "block_tree.h"
#include "cpu_facts.h"
#include "intersection.h"
#include "lane_order.h"
#include "loader_normal.h"
#include "parallel.h"
#include "scene.h"
#include "scene_fixture.h"
#include "triangle_copy.h"

namespace {

using ray = query_ray;

// What the nearest-hit query gives one ray.
struct answer {
  int hit;
  unsigned char record[sizeof(intersection_point)];
  long long tests;
  bool operator==(const answer &o) const {
    return hit == o.hit && tests == o.tests && memcmp(record, o.record, sizeof record) == 0;
  }
};

const float nan_f = std::numeric_limits<float>::quiet_NaN();
const float inf_f = std::numeric_limits<float>::infinity();

vec3 V(float x, float y, float z) { return v3_create(x, y, z); }

// The queries for the rays on the current path: one at a time, then as
// tiles of up to 16 rays that share an origin (consecutive rays with the
// same origin bits form one tile).
void answers(const std::vector<ray> &rays, std::vector<answer> &single, std::vector<answer> &tiled) {
  single.assign(rays.size(), answer{});
  tiled.assign(rays.size(), answer{});
  for (size_t r = 0; r < rays.size(); r++) {
    intersection_point ip;
    memset(&ip, 0xa5, sizeof ip);
    reset_counters();
    single[r].hit = find_first_intersection(&ip, rays[r].origin, rays[r].direction);
    single[r].tests = num_triangles_tested;
    memcpy(single[r].record, &ip, sizeof ip);
  }
  const std::vector<tile_answer> tiles = nearest_tiles(rays);
  for (size_t r = 0; r < rays.size(); r++) {
    tiled[r].hit = tiles[r].hit;
    tiled[r].tests = tiles[r].tests;
    memcpy(tiled[r].record, tiles[r].record, sizeof tiled[r].record);
  }
}

// The scene set from verts and tris, then every ray on isa (with the tree)
// against the scalar path. Returns the number of rays that hit.
int expect_same_as_scalar(const std::vector<vec3> &verts, const std::vector<triangle> &tris,
                          const std::vector<ray> &rays, int isa, const char *what) {
  set_scene(verts, tris, {});
  std::vector<answer> ref, ref_tiled, got, got_tiled;
  use_isa(INTERSECTION_ISA_SCALAR);
  answers(rays, ref, ref_tiled);
  use_isa(isa);
  answers(rays, got, got_tiled);
  use_isa(-1);
  int reported = 0, hits = 0;
  for (size_t r = 0; r < rays.size(); r++) {
    hits += ref[r].hit;
    if ((got[r] == ref[r] && got_tiled[r] == ref[r]) || reported >= 3) continue;
    reported++;
    ADD_FAILURE() << what << ", " << isa_name(isa) << ", ray " << r << ": hit " << ref[r].hit << "/" << got[r].hit
                  << " (tile " << got_tiled[r].hit << ")";
  }
  return hits;
}

// One test per instruction set; an instruction set this CPU lacks is skipped by name.
class BlockTreeTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!intersection_isa_supported(GetParam()))
      GTEST_SKIP() << "this CPU has no " << isa_name(GetParam()) << ": isa not tested";
  }
  void TearDown() override { clear_scene(); }
};

// A w x w grid of squares in the plane z = h, two triangles each, over
// [x0, x0 + w s] x [y0, y0 + w s], in shuffled order, normals (0, 0, 1) (as
// the loader computes them, where the products do not underflow).
void add_grid(std::vector<vec3> &verts, std::vector<triangle> &tris, std::mt19937 &rng, int w, float x0, float y0,
              float s, float h) {
  const int base = (int)verts.size();
  for (int y = 0; y <= w; y++)
    for (int x = 0; x <= w; x++) verts.push_back(V(x0 + s * (float)x, y0 + s * (float)y, h));
  std::vector<triangle> grid;
  for (int y = 0; y < w; y++)
    for (int x = 0; x < w; x++) {
      const int a = base + y * (w + 1) + x, b = a + 1, c = a + w + 2, d = a + w + 1;
      const int quad[2][3] = {{a, b, c}, {a, c, d}};
      for (const int *q : quad)
        grid.push_back(make_triangle(q[0], q[1], q[2], V(0, 0, 1), 0));
    }
  std::shuffle(grid.begin(), grid.end(), rng);
  for (triangle &t : grid) {
    t.material = (int)tris.size();
    tris.push_back(t);
  }
}

// Rays at each corner and edge midpoint of the triangles, moved outward in
// the plane by 0, 1, 2, 4, ... units in the last place of the coordinates,
// from an origin above the mesh: the hits at and just beyond the edges.
std::vector<ray> grazing_rays(const std::vector<vec3> &verts, const std::vector<triangle> &tris, vec3 origin,
                              std::mt19937 &rng, int per_triangle) {
  std::vector<ray> rays;
  for (int k = 0; k < (int)tris.size(); k++) {
    const vec3 c[3] = {verts[tris[k].v[0]], verts[tris[k].v[1]], verts[tris[k].v[2]]};
    const vec3 centre = v3_multiply(v3_add(v3_add(c[0], c[1]), c[2]), 1.0f / 3);
    for (int q = 0; q < per_triangle; q++) {
      const int j = (int)(rng() % 3);
      vec3 p = rng() % 2 ? c[j] : v3_multiply(v3_add(c[j], c[(j + 1) % 3]), 0.5f);
      const vec3 out = v3_normalize(v3_subtract(p, centre));
      const float ulp = std::nextafter(std::max(std::fabs(p.x), std::fabs(p.y)), inf_f) -
                        std::max(std::fabs(p.x), std::fabs(p.y));
      const float steps = q == 0 ? 0 : std::ldexp(1.0f, (int)(rng() % 24));
      p = v3_add(p, v3_multiply(out, steps * ulp));
      rays.push_back(ray{origin, v3_subtract(p, origin)});
    }
  }
  return rays;
}

TEST_P(BlockTreeTest, RaysGrazingEdgesAndCornersAtEveryScaleMatchScalar) {
  std::mt19937 rng(17);
  // Offsets and sizes: at the origin, far from it (large coordinates, few
  // bits below the mesh's size), tiny; beyond 2^40 the tree stands aside.
  const float places[][2] = {{0, 1}, {1e5f, 1}, {-3e6f, 50}, {1e-3f, 1e-4f}, {1e-30f, 1e-31f}, {2e12f, 1e10f}};
  int hits = 0, num_rays = 0;
  for (const auto &pl : places) {
    std::vector<vec3> verts;
    std::vector<triangle> tris;
    const float s = pl[1] / 8;
    add_grid(verts, tris, rng, 8, pl[0], pl[0], s, pl[0] * 0.5f);
    // A sliver and a large triangle over the grid, in other blocks.
    const vec3 extra[2][3] = {{V(0, 0, 1), V(8, 0, 1), V(8, 0.001f, 1)},
                              {V(-1, -1, 0.5f), V(9, -1, 0.5f), V(-1, 9, 0.5f)}};
    for (const vec3 *t : extra) {
      const int base = (int)verts.size();
      for (int c = 0; c < 3; c++) verts.push_back(v3_add(V(pl[0], pl[0], pl[0] * 0.5f), v3_multiply(t[c], s)));
      tris.push_back(make_triangle(base, base + 1, base + 2, V(0, 0, 1), (int)tris.size()));
    }
    const vec3 origin = v3_add(V(pl[0], pl[0], pl[0] * 0.5f), V(3 * s, 2 * s, 9 * s));
    const std::vector<ray> rays = grazing_rays(verts, tris, origin, rng, 12);
    hits += expect_same_as_scalar(verts, tris, rays, GetParam(), "grazing");
    num_rays += (int)rays.size();
    if (HasFailure()) return;
  }
  EXPECT_GT(hits, num_rays / 4);
}

// The grid's triangles lie in the faces of their blocks' boxes (z = h);
// rays along the face, just above and below it, and through it at shallow
// angles, down to the parallel limit.
TEST_P(BlockTreeTest, TrianglesOnTheirBoxFaceMatchScalar) {
  std::mt19937 rng(5);
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_grid(verts, tris, rng, 12, -1, -1, 1.0f / 6, 0.25f);
  // A wall in the plane x = 0.5: a box face on the x axis.
  const int base = (int)verts.size();
  for (const vec3 &p : {V(0.5f, -1, -1), V(0.5f, 1, -1), V(0.5f, 1, 1), V(0.5f, -1, 1)}) verts.push_back(p);
  tris.push_back(make_triangle(base, base + 1, base + 2, V(1, 0, 0), (int)tris.size()));
  tris.push_back(make_triangle(base, base + 2, base + 3, V(1, 0, 0), (int)tris.size()));
  std::vector<ray> rays;
  const float heights[] = {0.25f, std::nextafter(0.25f, 1.0f), std::nextafter(0.25f, 0.0f), 0.3f};
  const float slopes[] = {0, -1e-6f, -1.0000001e-6f, -2e-6f, -1e-3f, -1};
  for (float h : heights)
    for (float dz : slopes)
      for (int k = 0; k < 16; k++) {
        const float a = (float)k * 0.39f;
        rays.push_back(ray{V(-0.9f, -0.8f, h), V(std::cos(a), std::sin(a), dz)});
        rays.push_back(ray{V(0.5f, -0.1f * (float)k, h), V(std::cos(a), std::sin(a), dz)});  // on the wall's face
      }
  expect_same_as_scalar(verts, tris, rays, GetParam(), "box faces");
}

// NaN and infinite corners and normals among ordinary triangles: their
// blocks are never skipped (a NaN normal's lane is never taken).
TEST_P(BlockTreeTest, NaNAndInfiniteValuesMatchScalar) {
  std::mt19937 rng(99);
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_grid(verts, tris, rng, 10, -1, -1, 0.2f, 0);
  const vec3 odd[] = {V(nan_f, 0, 0), V(inf_f, 0, 0), V(0, -inf_f, 1), V(1e38f, 1e38f, 0), V(0.1f, 0.1f, nan_f)};
  for (const vec3 &p : odd) verts.push_back(p);
  const int nv = (int)verts.size();
  for (int k = 0; k < 60; k++) {
    const int a = (int)(rng() % nv), b = (int)(rng() % nv), c = nv - 1 - (int)(rng() % 5);
    vec3 n = loader_normal(verts[a], verts[b], verts[c]);
    if (k % 4 == 0) n = V(0, 0, 1);
    if (k % 7 == 0) n = V(nan_f, 0, 1);
    if (k % 9 == 0) n = V(0, inf_f, 0);
    tris.insert(tris.begin() + (int)(rng() % tris.size()), make_triangle(a, b, c, n, 1000 + k));
  }
  const std::vector<ray> rays = grazing_rays(verts, tris, V(0.1f, 0.2f, 3), rng, 2);
  expect_same_as_scalar(verts, tris, rays, GetParam(), "NaN and infinity");
}

// A fan of triangles around the point the rays start from: every triangle
// facing the ray is hit at t = 0 exactly, in many blocks and subtrees, and
// the lowest scene index must win. Skipping a node entered at t = t_best
// keeps whichever block was met first.
TEST_P(BlockTreeTest, TiesAtZeroAcrossBlocksAndSubtreesGoToTheLowestIndex) {
  std::mt19937 rng(3);
  for (int run = 0; run < 8; run++) {
    std::vector<vec3> verts = {V(0.25f, 0.5f, 0)};
    std::vector<triangle> tris;
    const int n = 300;
    for (int k = 0; k <= n; k++) {
      const double a = 2 * M_PI * k / n;
      verts.push_back(V(0.25f + (float)std::cos(a), 0.5f + (float)std::sin(a), 0));
    }
    for (int k = 0; k < n; k++) tris.push_back(make_triangle(0, 1 + k, 2 + k, V(0, 0, 1), k));
    // Far triangles around the fan, so the fan's blocks sit in different subtrees.
    add_grid(verts, tris, rng, 16, -8, -8, 1, -0.5f);
    std::shuffle(tris.begin(), tris.end(), rng);
    std::vector<ray> rays;
    for (int k = 0; k < 32; k++)
      rays.push_back(ray{V(0.25f, 0.5f, 0), V(0.3f * std::cos(0.2f * (float)k), 0.3f * std::sin(0.2f * (float)k), -1)});
    EXPECT_EQ(expect_same_as_scalar(verts, tris, rays, GetParam(), "ties at zero"), (int)rays.size());
    if (HasFailure()) return;
  }
}

// An edit in place is seen once its writer says so: the scene generation
// (scene_changed) moves, the next preparation makes the copy and the tree
// anew and bounds the triangles where they are now. A preparation of an
// unchanged scene makes nothing (the preparation count stays), and an edit
// without scene_changed is therefore not seen: every writer of the scene
// arrays raises the generation (the list is in triangle_copy.cpp). Until
// the generation rule, a preparation copied the arrays again whether or not
// the generation moved, and this test required edits without
// scene_changed to be seen too.
TEST_P(BlockTreeTest, InPlaceEditsAreSeenOnceTheSceneChanged) {
  std::mt19937 rng(8);
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_grid(verts, tris, rng, 24, -1, -1, 1.0f / 12, 0);
  set_scene(verts, tris, {});
  std::vector<ray> rays;
  for (int k = 0; k < 64; k++) rays.push_back(ray{V(0, 0, 2), V(0.05f * (float)(k % 8) - 0.2f, 0.05f * (float)(k / 8) - 0.2f, -1)});
  // The two triangles of the cell that ray 27 passes through, at
  // (-0.05, -0.05), by their centroids.
  std::vector<int> cell;
  for (int t = 0; t < scene_num_triangles; t++) {
    vec3 c = V(0, 0, 0);
    for (int k = 0; k < 3; k++) c = v3_add(c, v3_multiply(scene_vertices[scene_triangles[t].v[k]], 1.0f / 3));
    if (c.x > -1.0f / 12 && c.x < 0 && c.y > -1.0f / 12 && c.y < 0) cell.push_back(t);
  }
  ASSERT_EQ(cell.size(), 2u);
  for (int edit = 0; edit < 2; edit++) {
    // Lift the mesh's middle towards the eye, in the scene's own arrays, and
    // turn the two triangles of ray 27's cell over (triangles edited in
    // place, not vertices): ray 27 misses after the first edit, hits
    // after the second.
    for (int v = 0; v < scene_num_vertices; v++)
      if (std::fabs(scene_vertices[v].x) < 0.5f && std::fabs(scene_vertices[v].y) < 0.5f)
        scene_vertices[v].z += 1.0f;
    for (int t : cell) scene_triangles[t].n = v3_negate(scene_triangles[t].n);
    scene_changed();
    const intersection_prepare_stats before = intersection_prepare_statistics;
    intersection_prepare();
    EXPECT_EQ(intersection_prepare_statistics.preparations, before.preparations + 1);
    intersection_prepare();
    EXPECT_EQ(intersection_prepare_statistics.preparations, before.preparations + 1) << "nothing changed";
    EXPECT_EQ(intersection_prepare_statistics.reuses, before.reuses + 1);
    std::vector<answer> ref, ref_tiled, got, got_tiled;
    use_isa(INTERSECTION_ISA_SCALAR);
    answers(rays, ref, ref_tiled);
    use_isa(GetParam());
    answers(rays, got, got_tiled);
    use_isa(-1);
    int lifted = 0;
    for (size_t r = 0; r < rays.size(); r++) {
      EXPECT_TRUE(got[r] == ref[r] && got_tiled[r] == ref[r]) << "ray " << r << " after edit " << edit;
      intersection_point ip;
      memcpy(&ip, ref[r].record, sizeof ip);
      lifted += ref[r].hit && ip.t < 1.5f;
    }
    EXPECT_GT(lifted, 0) << "some rays should meet the lifted part";
    EXPECT_EQ(ref[27].hit, edit == 1) << "ray 27 through the turned triangles";
  }
  // Without scene_changed the copy stands: no preparation is made.
  scene_vertices[0].z += 1.0f;
  const long long made = intersection_prepare_statistics.preparations;
  intersection_prepare();
  EXPECT_EQ(intersection_prepare_statistics.preparations, made);
  clear_scene();
}

// ---- the walk's work, by its counters ----

// Blocks and node tests of the walks for rays from origin: one ray at a
// time, then the rays as one tile (tiles forced).
struct walk_work {
  std::vector<long long> single_blocks;  // per ray
  long long tile_blocks;
};
walk_work walk_counts(vec3 origin, const std::vector<vec3> &dirs) {
  walk_work w;
  intersection_tree_stats st;
  intersection_tree_count_into(&st);
  for (const vec3 &d : dirs) {
    st = intersection_tree_stats{0, 0};
    intersection_point ip;
    find_first_intersection(&ip, origin, d);
    w.single_blocks.push_back(st.block_tests);
  }
  st = intersection_tree_stats{0, 0};
  std::vector<intersection_point> ips(dirs.size());
  std::vector<int> hits(dirs.size());
  intersection_nearest_tile(ips.data(), hits.data(), origin, dirs.data(), (int)dirs.size());
  w.tile_blocks = st.block_tests;
  intersection_tree_count_into(nullptr);
  return w;
}

// 16 small triangles (one block) at each of the given centres, material =
// the group; the copy's blocks must each hold one group.
void add_groups(std::vector<vec3> &verts, std::vector<triangle> &tris, const std::vector<vec3> &centres, float size) {
  for (int g = 0; g < (int)centres.size(); g++)
    for (int k = 0; k < 16; k++) {
      const vec3 c = v3_add(centres[g], V(size * (float)(k % 4) / 4 - size / 2, size * (float)(k / 4) / 4 - size / 2, 0));
      const int base = (int)verts.size();
      verts.push_back(c);
      verts.push_back(v3_add(c, V(size / 4, 0, 0)));
      verts.push_back(v3_add(c, V(0, size / 4, 0)));
      tris.push_back(make_triangle(base, base + 1, base + 2, V(0, 0, 1), g));
    }
}
void expect_one_group_per_block(const std::vector<triangle> &tris) {
  for (int b = 0; b < (int)tris.size(); b += 16)
    for (int k = b; k < b + 16; k++)
      ASSERT_EQ(tris[intersection_lane_triangle(k)].material, tris[intersection_lane_triangle(b)].material)
          << "lane " << k << ": the fixture needs one group per block";
}

// Two groups far apart, one block each; a tile whose first eight rays go
// to the first and the other eight to the second: each ray is tested in
// the one block it enters, never in the other because a ray of its tile
// entered it.
TEST_P(BlockTreeTest, RaysOfATileThatMissALeafAreNotTestedInIt) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_groups(verts, tris, {V(0, 0, 0), V(100, 100, 0)}, 1);
  set_scene(verts, tris, {});
  expect_one_group_per_block(tris);
  intersection_use_path(tiles_path(GetParam()));
  const vec3 origin = V(50, 50, 20);
  std::vector<vec3> dirs;
  for (int q = 0; q < 16; q++) {
    const float x = q < 8 ? 0 : 100, y = 0.05f * (float)(q % 8) - 0.2f;
    dirs.push_back(v3_subtract(V(x + 0.01f * (float)q, x + y, 0), origin));
  }
  const walk_work w = walk_counts(origin, dirs);
  intersection_use_path(intersection_default_path());
  EXPECT_EQ(w.tile_blocks, 16) << "block tests of the tile, one per ray";
  for (size_t q = 0; q < dirs.size(); q++) EXPECT_EQ(w.single_blocks[q], 1) << "ray " << q;
}

// Eight parallel planes stacked along z, a block each (two far groups
// stretch the lane order's grid so that the planes sort by height), and
// rays from above through all of them: a walk that visits the nearer child
// first takes the top plane's hit and then leaves every plane below it;
// in any other order it tests more.
TEST_P(BlockTreeTest, WalkIsFrontToBack) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  std::vector<vec3> centres = {V(-1000, -1000, 35)};
  for (int k = 0; k < 8; k++) centres.push_back(V(0.5f, 0.5f, 10 * (float)k));
  centres.push_back(V(1000, 1000, 35));
  add_groups(verts, tris, centres, 1);
  set_scene(verts, tris, {});
  expect_one_group_per_block(tris);
  intersection_use_path(tiles_path(GetParam()));
  const vec3 origin = V(0.3f, 0.3f, 100);  // over the lower-left triangle of a cell
  std::vector<vec3> dirs;
  for (int q = 0; q < 16; q++) dirs.push_back(V(0.0002f * (float)(q % 4 + 1), 0.0002f * (float)(q / 4 + 1), -1));
  const walk_work w = walk_counts(origin, dirs);
  intersection_use_path(intersection_default_path());
  EXPECT_EQ(w.tile_blocks, 16) << "block tests of the tile: the top plane's only";
  for (size_t q = 0; q < dirs.size(); q++) EXPECT_EQ(w.single_blocks[q], 1) << "ray " << q;
}

// Slivers (aspect ratios 10^3 to 10^5) over a grid: the hits are the
// scalar loop's, and each sliver costs only its own block: the block
// tests of rays over the grid grow by no more than the rays that meet a
// sliver's block, where a sliver whose block every ray entered would add
// one for every ray. The baseline holds, in each sliver's place, a small
// triangle of the same centroid and normal, so that both scenes' lanes
// fall into the same blocks and only the slivers' shape differs.
TEST_P(BlockTreeTest, SliversMatchScalarAndCostOnlyTheirOwnBlocks) {
  std::mt19937 rng(31);
  std::vector<vec3> grid_verts;
  std::vector<triangle> grid_tris;
  add_grid(grid_verts, grid_tris, rng, 32, 0, 0, 1.0f / 32, 0);
  const vec3 origin = V(0.5f, 0.5f, 2);
  std::vector<vec3> dirs;
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) dirs.push_back(v3_subtract(V(((float)x + 0.5f) / 32, ((float)y + 0.5f) / 32, 0), origin));
  // Eight slivers along x near y = 0.4 .. 0.47, a little above the grid (a
  // sliver's box grows by g / (1 - g) of its size: a fifth at 10^5), or
  // small triangles of the same centroids.
  auto scene_with = [&](bool slivers, std::vector<vec3> &verts, std::vector<triangle> &tris) {
    verts = grid_verts;
    tris = grid_tris;
    for (int k = 0; k < 8; k++) {
      const float aspect = std::pow(10.0f, 3 + 2 * (float)k / 7), y = 0.4f + 0.01f * (float)k, len = 0.1f;
      const float h = slivers ? len / aspect : 0.003f, w = slivers ? len : 0.003f, cx = 0.3f + len / 2;
      const int base = (int)verts.size();
      verts.push_back(V(cx - w / 2, y, 0.001f));
      verts.push_back(V(cx + w / 2, y, 0.001f));
      verts.push_back(V(cx, y + h, 0.001f));
      tris.push_back(make_triangle(base, base + 1, base + 2,
                                   loader_normal(verts[base], verts[base + 1], verts[base + 2]), (int)tris.size()));
    }
    set_scene(verts, tris, {});
  };
  auto block_tests = [&]() {
    long long n = 0;
    for (size_t first = 0; first < dirs.size(); first += 16)
      n += walk_counts(origin, std::vector<vec3>(dirs.begin() + first, dirs.begin() + first + 16)).tile_blocks;
    return n;
  };
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  intersection_use_path(tiles_path(GetParam()));
  scene_with(false, verts, tris);
  const long long plain = block_tests();
  scene_with(true, verts, tris);
  const long long thin = block_tests();
  intersection_use_path(intersection_default_path());
  EXPECT_LE(thin, plain + (long long)dirs.size() / 4) << "block tests without slivers " << plain << ", with " << thin;
  const std::vector<triangle> slivers(tris.end() - 8, tris.end());
  std::vector<ray> rays = grazing_rays(verts, slivers, origin, rng, 64);
  expect_same_as_scalar(verts, tris, rays, GetParam(), "slivers");
}

// The margin as documented beside the bound, for a right isosceles
// triangle with unit legs at (1000, 1000, 0), normal (0, 0, 1): the edge
// factor h = 1 and k <= 1.7321 h, nu = |n|_1 / |n|_2 = 1, the corner factor
// f <= 3 L^2 / (2 A) = 6 (the cheap bounds, as g is small), g = f (10.0001
// h + 1.7325 k + 1.7321) u, slope s = u ((5.0001 nu +
// 3.4643) / (1 - g) + 2.0001) (1 + 2^-20) + 2^-44; the leaf's box is T''s
// grown by g E / (1 - g) (1 + 2^-20) + (f / (1 - g) + 1) 2^-64 + s R_tri
// (E = 1, R_tri = 1001), and a ray straight down from (x, 1000.5, 1) meets it
// grown by s (2 |o|inf + B) / (1 - s), B the box's largest coordinate. At 0.9
// of that beyond the triangle's edge the ray enters the leaf, at 1.1 it does
// not (the float box's outward rounding is 1/40 of the margin here).
TEST(BlockTreeMarginTest, LeafBoxIsGrownByTheDocumentedMargin) {
  const float x0 = 1000, y0 = 1000;
  set_scene({V(x0, y0, 0), V(x0 + 1, y0, 0), V(x0, y0 + 1, 0)}, {make_triangle(0, 1, 2, V(0, 0, 1), 0)}, {});
  const intersection_tree *tree = intersection_current_tree();
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->leaves, 1);  // the root is the one block's leaf
  const double u = std::ldexp(1.0, -24);
  const double f = 6, g = f * (10.0001 + 1.7325 * 1.7321 + 1.7321) * u;
  const double s = u * ((5.0001 + 3.4643) / (1 - g) + 2.0001) * (1 + std::ldexp(1.0, -20)) + std::ldexp(1.0, -44);
  const double r_tri = x0 + 1;
  const double grow = g / (1 - g) * (1 + std::ldexp(1.0, -20)) + (f / (1 - g) + 1) * std::ldexp(1.0, -64) + s * r_tri;
  const double o_inf = y0 + 0.5, b = r_tri + grow;
  const double margin = grow + s * (2 * o_inf + b) / (1 - s);
  for (const double share : {0.9, 1.1}) {
    const vec3 o = V((float)(x0 - share * margin), y0 + 0.5f, 1);
    intersection_tree_ray_data r;
    ASSERT_TRUE(intersection_tree_ray(o, V(0, 0, -1), 1, &r));
    double t_enter;
    EXPECT_EQ(intersection_tree_enters(tree->node + 1, &r, 1, &t_enter), share < 1)
        << share << " of the margin (" << margin << ") beside the edge";
  }
  clear_scene();
}

INSTANTIATE_TEST_SUITE_P(InstructionSets, BlockTreeTest,
                         testing::Values(INTERSECTION_ISA_SSE2, INTERSECTION_ISA_AVX2, INTERSECTION_ISA_AVX512),
                         [](const testing::TestParamInfo<int> &i) { return std::string(isa_name(i.param)); });

// ---- the order of the copy ----

// The lanes as scene indices, in lane order.
std::vector<int> lanes(int count) {
  std::vector<int> l;
  for (int k = 0; k < count; k++) l.push_back(intersection_lane_triangle(k));
  return l;
}

// Small triangles along the x axis, shuffled: the place key (Z-order of the
// centroid's cell) puts them in increasing x; copies of one triangle (the
// same key) keep their scene order. A radix pass that is not stable breaks
// both.
TEST(TriangleOrderTest, LanesFollowThePlaceKeyAndKeepSceneOrderOnEqualKeys) {
  std::mt19937 rng(21);
  std::vector<vec3> verts;
  std::vector<int> slot;  // triangle k's place along x
  std::vector<triangle> tris;
  const int n = 700;
  for (int k = 0; k < n; k++) {
    const float x = (float)k / n;
    verts.push_back(V(x, 0, 0));
    verts.push_back(V(x + 0.0001f, 0, 0));
    verts.push_back(V(x, 0.0001f, 0));
  }
  std::vector<int> place(n);
  for (int k = 0; k < n; k++) place[k] = k;
  std::shuffle(place.begin(), place.end(), rng);
  for (int k = 0; k < n; k++) {
    const int p = place[k];
    tris.push_back(make_triangle(3 * p, 3 * p + 1, 3 * p + 2, V(0, 0, 1), k));
  }
  // Five copies of the triangle at place 0, at scattered scene indices.
  for (int c = 0; c < 5; c++) tris.insert(tris.begin() + (int)(rng() % tris.size()), make_triangle(0, 1, 2, V(0, 0, 1), -1));
  set_scene(verts, tris, {});
  const std::vector<int> order = lanes((int)tris.size());
  float last_x = -1;
  int last_copy = -1;
  for (int idx : order) {
    ASSERT_GE(idx, 0);
    const float x = verts[tris[idx].v[0]].x;
    EXPECT_GE(x, last_x) << "lane of scene triangle " << idx;
    last_x = x;
    if (tris[idx].v[0] == 0) {
      EXPECT_GT(idx, last_copy) << "equal keys out of scene order";
      last_copy = idx;
    }
  }
  clear_scene();
}

// Slivers too thin for the tree's bound (aspect ratio about 10^7) among a
// grid: their lanes fill blocks of their own, after the others, so no
// block of the grid is left unbounded by them.
TEST(TriangleOrderTest, LanesTheTreeCannotBoundGetBlocksOfTheirOwn) {
  std::mt19937 rng(4);
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_grid(verts, tris, rng, 16, 0, 0, 1.0f / 16, 0);
  for (int k = 0; k < 20; k++) {
    const float y = 0.05f * (float)k, len = 0.5f;
    const int base = (int)verts.size();
    verts.push_back(V(0.2f, y, 0));  // in the grid's plane, where the place key mixes them in
    verts.push_back(V(0.2f + len, y, 0));
    verts.push_back(V(0.2f + len / 2, y + std::ldexp(1.0f, -23), 0));  // one ulp of 0.5 off the line
    tris.insert(tris.begin() + (int)(rng() % tris.size()),
                make_triangle(base, base + 1, base + 2, loader_normal(verts[base], verts[base + 1], verts[base + 2]), -1));
  }
  set_scene(verts, tris, {});
  const intersection_soa *s = intersection_current_copy();
  ASSERT_NE(s, nullptr);
  int unbounded = 0;
  for (int b = 0; b < s->count; b += INTERSECTION_BLOCK) {
    int kinds[3] = {0, 0, 0};
    for (int k = b; k < std::min(b + INTERSECTION_BLOCK, s->count); k++) {
      intersection_lane_margin m;
      kinds[intersection_tree_lane_margin(s, k, &m) + 1]++;
    }
    unbounded += kinds[0];
    EXPECT_TRUE(kinds[0] == 0 || kinds[2] == 0) << "block " << b / INTERSECTION_BLOCK << ": " << kinds[0]
                                                << " unbounded lanes beside " << kinds[2] << " bounded ones";
  }
  EXPECT_EQ(unbounded, 20) << "the slivers are beyond the bound";
  clear_scene();
}

// The order is made with the copy, when the scene changed: an edit in place
// without scene_changed makes no new preparation, so the lanes stay where
// they were; once scene_changed says the arrays changed they follow the
// triangles.
TEST(TriangleOrderTest, OrderIsKeptUntilTheSceneChanges) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  const int n = 100;
  for (int k = 0; k < n; k++) {
    verts.push_back(V((float)k, 0, 0));
    verts.push_back(V((float)k + 0.5f, 0, 0));
    verts.push_back(V((float)k, 0.5f, 0));
    tris.push_back(make_triangle(3 * k, 3 * k + 1, 3 * k + 2, V(0, 0, 1), k));
  }
  set_scene(verts, tris, {});
  const std::vector<int> before = lanes(n);
  EXPECT_EQ(before.front(), 0);
  // Mirror the mesh along x in place: its place key would reverse the order.
  // (The normals turn with the winding, or the tree could bound none.)
  for (int v = 0; v < scene_num_vertices; v++) scene_vertices[v].x = (float)n - scene_vertices[v].x;
  for (int t = 0; t < scene_num_triangles; t++) scene_triangles[t].n = V(0, 0, -1);
  intersection_prepare();
  EXPECT_EQ(lanes(n), before) << "the order is reused for the same scene";
  scene_changed();
  intersection_prepare();
  EXPECT_EQ(lanes(n).front(), n - 1) << "a changed scene is ordered again";
  clear_scene();
}

// Neighbouring triangles that face very different ways (a crumpled sheet:
// every triangle of a fine grid tilted its own random way, the file
// shuffled): the lanes still follow place first, so each block's
// triangles lie close together. Ordered by normal first, a block would
// gather triangles facing alike from all over the sheet.
TEST(TriangleOrderTest, LanesFollowPlaceWhenNeighboursFaceDifferentWays) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> tilt(-0.9f, 0.9f);
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  const int w = 64;  // w x w cells, two triangles each
  for (int y = 0; y < w; y++)
    for (int x = 0; x < w; x++)
      for (int half = 0; half < 2; half++) {
        const float cx = (float)x + (half ? 0.7f : 0.3f), cy = (float)y + (half ? 0.7f : 0.3f);
        const float tx = tilt(rng), ty = tilt(rng);  // the plane z = tx (x - cx) + ty (y - cy)
        const int b = (int)verts.size();
        const float d[3][2] = {{-0.2f, -0.2f}, {0.2f, -0.2f}, {0, 0.2f}};
        for (const auto &o : d) verts.push_back(V(cx + o[0], cy + o[1], tx * o[0] + ty * o[1]));
        const vec3 n = v3_normalize(v3_crossprod(v3_subtract(verts[b + 1], verts[b]), v3_subtract(verts[b + 2], verts[b])));
        tris.push_back(make_triangle(b, b + 1, b + 2, n, 0));
      }
  std::shuffle(tris.begin(), tris.end(), rng);
  set_scene(verts, tris, {});
  // A block of 16 lanes is 8 cells, a 4 x 2 or 2 x 4 run of the Z-order
  // where it does not straddle the border of a larger square: its first
  // corners span about 3 cells; a run across such a border spans more, but
  // few do. Blocks of triangles facing alike from all over the sheet span
  // tens of cells.
  double span = 0;
  for (int b = 0; b < (int)tris.size(); b += INTERSECTION_BLOCK) {
    float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
    for (int k = b; k < b + INTERSECTION_BLOCK; k++) {
      const vec3 p = verts[tris[intersection_lane_triangle(k)].v[0]];
      lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
      lo[1] = std::min(lo[1], p.y), hi[1] = std::max(hi[1], p.y);
    }
    span += std::max(hi[0] - lo[0], hi[1] - lo[1]);
  }
  span /= (double)tris.size() / INTERSECTION_BLOCK;
  EXPECT_LE(span, 5.0) << "cells spanned by a block, on average";
  clear_scene();
}

// The parallel radix sort gives the one-thread stable order on keys with
// many duplicates, in shuffled order, for every worker count: the words
// are compared whole, so a part moved out of its place among equal keys
// shows.
TEST(TriangleOrderTest, ParallelRadixSortGivesTheOneThreadPermutation) {
  std::mt19937_64 rng(17);
  const int count = 600000;  // several parts of the parallel passes
  std::vector<uint64_t> words(count);
  for (int k = 0; k < count; k++) {
    // A key of 37 bits above a 20-bit index: few distinct values in the
    // low digits; at the top one value for most words (a digit bigger
    // than a thread's share), and for the others any, so that the top
    // digits hold from one word to many.
    const uint64_t top = k % 5 == 0 ? rng() % 2048 : k % 5 == 1 ? rng() % 16 : 0;
    const uint64_t key = (rng() % 3 == 0 ? 5 : rng() % 64) | (rng() % 8) << 20 | top << 26;
    words[k] = key << 20 | (uint64_t)k;
  }
  for (int k = count - 1; k > 0; k--) std::swap(words[k], words[rng() % (k + 1)]);
  std::vector<uint64_t> expected = words;
  std::stable_sort(expected.begin(), expected.end(), [](uint64_t a, uint64_t b) { return a >> 20 < b >> 20; });
  for (int workers : {1, 3, 15}) {
    std::vector<uint64_t> from = words, to(count);
    std::vector<int> counts((size_t)workers << 11);
    const uint64_t *sorted =
        intersection_radix_sort(from.data(), to.data(), count, 20, 37, counts.data(), workers);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sorted)) << workers << " workers";
  }
}

// ---- parallel-for ----

// The preparation's parallel-for keeps to the worker count it is given
// (the render driver's), this thread included, and covers every item once.
TEST(CpuCountTest, ParallelForKeepsToItsWorkerCount) {
  for (int workers : {1, 3}) {
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::vector<int> seen(100000, 0);
    intersection_parallel_for((int)seen.size(), 1000, workers, [&](int first, int end) {
      for (int k = first; k < end; k++) seen[k]++;
      std::lock_guard<std::mutex> g(lock);
      threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), (long)seen.size());
    EXPECT_EQ((int)threads.size(), workers);
    EXPECT_TRUE(threads.count(std::this_thread::get_id()));
  }
}

}  // namespace
