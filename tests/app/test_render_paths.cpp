// A whole rendering on the scalar path and on each instruction set, on one
// thread and on several, with and without ray tiles: the framebuffer bytes,
// the window titles in order, the counters and the statistics lines must be
// those of the one-thread scalar rendering (the time figure aside). The
// work is split into test cases that ctest runs side by side: bands of the
// picture of each scene, the middle band on every thread, and whole pictures
// of a cheap scene for the titles and console lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "alloc_limit.h"
#include "block_tree.h"
#include "capture.h"
#include "cpu_facts.h"
#include "framebuffer.h"
#include "instruction_sets.h"
#include "intersection.h"
#include "queries.h"
#include "render.h"
#include "render_internal.h"
#include "render_paths.h"
#include "scene.h"
#include "scene_fixture.h"
#include "title_recorder.h"

namespace {

TEST(RenderPathsTest, KernelRenderingMatchesScalarRendering) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_uv_sphere(verts, tris, v3_create(0, 0, 0), 1, 6, 8);
  add_uv_sphere(verts, tris, v3_create(-0.8f, 1.2f, 0.3f), 0.6f, 4, 5);
  set_scene(verts, tris, {make_sphere(v3_create(1.2f, 0, 0.2f), 0.5f, 1)});
  scene_camera_position = v3_create(4, 3, 2);
  scene_camera_lookat = v3_create(0, 0, 0);

  const rendering ref = render_on(INTERSECTION_ISA_SCALAR);
  EXPECT_EQ(ref.tests, ref.rays * (long long)tris.size());
  size_t red = 0;
  for (size_t k = 0; k < ref.pixels.size(); k += 3) red += ref.pixels[k + 1] == 0;
  EXPECT_GT(red, ref.pixels.size() / 3 / 10) << "the scene should fill part of the picture";
  EXPECT_LT(red, ref.pixels.size() / 3);

  for (int isa : available_isas()) {
    if (isa == INTERSECTION_ISA_SCALAR) continue;
    SCOPED_TRACE(isa_name(isa));
    const rendering got = render_on(isa);
    expect_same_rendering(got, ref);
  }
  clear_scene();
}

// A square of two triangles in the plane z = h, facing +z, material m.
void add_square(std::vector<vec3> &verts, std::vector<triangle> &tris, float h, float half, int m) {
  const int b = (int)verts.size();
  verts.push_back(v3_create(-half, -half, h));
  verts.push_back(v3_create(half, -half, h));
  verts.push_back(v3_create(half, half, h));
  verts.push_back(v3_create(-half, half, h));
  tris.push_back(make_triangle(b, b + 1, b + 2, v3_create(0, 0, 1), m));
  tris.push_back(make_triangle(b, b + 2, b + 3, v3_create(0, 0, 1), m));
}

struct scene_case {
  const char *name;
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  std::vector<sphere> spheres;
  vec3 eye;
};

std::vector<scene_case> identity_scenes() {
  std::vector<scene_case> cases;
  {
    scene_case c{"spheres only", {}, {}, {}, v3_create(4, -3, 2)};
    c.spheres = {make_sphere(v3_create(0, 0, 0), 1, 0), make_sphere(v3_create(1.2f, 0.5f, 0.3f), 0.5f, 1),
                 make_sphere(v3_create(-1, 1, -0.5f), 0.7f, 2)};
    cases.push_back(c);
  }
  {
    // 70 + 18 + 1 triangles: no multiple of 8 or 16, nor is either mesh.
    scene_case c{"meshes of odd triangle counts", {}, {}, {}, v3_create(3, 2.5f, 1.5f)};
    add_uv_sphere(c.verts, c.tris, v3_create(0, 0, 0), 1, 7, 5);
    add_uv_sphere(c.verts, c.tris, v3_create(0.9f, -0.8f, 0.4f), 0.5f, 3, 3);
    const int b = (int)c.verts.size();
    c.verts.push_back(v3_create(-2, -2, -1.2f));
    c.verts.push_back(v3_create(2, -2, -1.2f));
    c.verts.push_back(v3_create(0, 2, -1.2f));
    c.tris.push_back(make_triangle(b, b + 1, b + 2, v3_create(0, 0, 1), 3));
    cases.push_back(c);
  }
  {
    // Two squares in one plane (every hit a tie between two triangles, and
    // the diagonal a tie within each square), a sphere resting on them and
    // one touching their plane from below (sphere and triangle hits tie
    // where they touch).
    scene_case c{"sphere/triangle and triangle/triangle ties", {}, {}, {}, v3_create(0.5f, -4, 3)};
    add_square(c.verts, c.tris, 0, 2, 0);
    add_square(c.verts, c.tris, 0, 2, 1);
    c.spheres = {make_sphere(v3_create(0, 0, 0.5f), 0.5f, 2), make_sphere(v3_create(1, 1, -1), 1, 3)};
    cases.push_back(c);
  }
  {
    // Zero-area triangles with the NaN normal their corners give, between
    // and around ordinary ones.
    scene_case c{"NaN-normal triangles", {}, {}, {}, v3_create(2, -3, 2.5f)};
    add_uv_sphere(c.verts, c.tris, v3_create(0, 0, 0), 1, 5, 6);  // its poles have NaN normals
    const int b = (int)c.verts.size();
    c.verts.push_back(v3_create(0.5f, 0.5f, 0.5f));
    c.tris.push_back(make_triangle(b, b, b, v3_normalize(v3_create(0, 0, 0)), 4));
    add_square(c.verts, c.tris, -1, 1.5f, 5);
    cases.push_back(c);
  }
  {
    // Meshes as a file written in no particular order: two UV spheres (NaN
    // normals at their poles) and a floor grid laid three times over, every
    // triangle shuffled, so that ties between triangles of the floor (its
    // copies, and neighbours along shared edges) fall into different blocks
    // of the kernels' copy.
    scene_case c{"shuffled meshes, ties across blocks", {}, {}, {}, v3_create(2.5f, -3, 2)};
    add_uv_sphere(c.verts, c.tris, v3_create(0, 0, 0), 1, 9, 11);
    add_uv_sphere(c.verts, c.tris, v3_create(1, 1.2f, 0.2f), 0.5f, 5, 7);
    for (int copy = 0; copy < 3; copy++)
      for (int y = -3; y < 3; y++)
        for (int x = -3; x < 3; x++) {
          const int b = (int)c.verts.size();
          c.verts.push_back(v3_create((float)x, (float)y, -1));
          c.verts.push_back(v3_create((float)x + 1, (float)y, -1));
          c.verts.push_back(v3_create((float)x + 1, (float)y + 1, -1));
          c.verts.push_back(v3_create((float)x, (float)y + 1, -1));
          c.tris.push_back(make_triangle(b, b + 1, b + 2, v3_create(0, 0, 1), copy));
          c.tris.push_back(make_triangle(b, b + 2, b + 3, v3_create(0, 0, 1), copy));
        }
    unsigned seed = 12345;
    for (int k = (int)c.tris.size() - 1; k > 0; k--) {
      seed = seed * 1103515245u + 12345u;
      std::swap(c.tris[k], c.tris[(seed >> 8) % (unsigned)(k + 1)]);
    }
    cases.push_back(c);
  }
  return cases;
}

// The share of band b's pixels that the scene turns red (green 0).
double red_share(const rendering &r, band b) {
  const int first = b.count < 0 ? 0 : b.first, rows = b.count < 0 ? framebuffer_height : b.count;
  size_t red = 0;
  for (size_t k = (size_t)first * framebuffer_width; k < (size_t)(first + rows) * framebuffer_width; k++)
    red += r.pixels[3 * k + 1] == 0;
  return (double)red / ((double)rows * framebuffer_width);
}

// A case of the identity tests: scene s of identity_scenes() and, by the
// test, a band of rows, or an instruction set with a number of workers
// (every_workers: every thread of the machine).
struct path_case {
  int scene, band, isa, workers;
};
const int every_workers = 0;

// Every thread of the machine, at least 4.
int every_thread() { return render_cpu_count() > 1 ? render_cpu_count() : 4; }

// Bands of the picture the identity of the whole picture is split into, one
// test case each (so that ctest runs them side by side): 16 of 32 rows.
const int identity_bands = 16;
band band_of(int k) {
  const int rows = framebuffer_height / identity_bands;
  return band{k * rows, rows};
}

// How ctest shows the case after the test's name, e.g. "shuffled meshes,
// ties across blocks, rows 64-95" or "spheres only, avx2, 3 workers".
void PrintTo(const path_case &c, std::ostream *os) {
  *os << identity_scenes()[(size_t)c.scene].name;
  if (c.band >= 0) {
    const band b = band_of(c.band);
    *os << ", rows " << b.first << "-" << b.first + b.count - 1;
    return;
  }
  *os << ", " << isa_name(c.isa);
  if (c.workers != every_workers) *os << ", " << c.workers << (c.workers == 1 ? " worker" : " workers");
}

// The same as a test name, e.g. scene4_rows64 or scene0_avx2_3workers.
std::string case_name(const testing::TestParamInfo<path_case> &info) {
  const path_case &c = info.param;
  std::string name = "scene" + std::to_string(c.scene) + "_";
  if (c.band >= 0) return name + "rows" + std::to_string(band_of(c.band).first);
  name += isa_name(c.isa);
  if (c.workers != every_workers) name += "_" + std::to_string(c.workers) + "workers";
  return name;
}

// Every scene with each band of the picture.
std::vector<path_case> band_cases() {
  std::vector<path_case> cases;
  for (int s = 0; s < (int)identity_scenes().size(); s++)
    for (int k = 0; k < identity_bands; k++) cases.push_back({s, k, -1, -1});
  return cases;
}

// The given scenes with each instruction set and each of the given worker
// counts, but for the one-thread scalar rendering (the reference itself).
std::vector<path_case> isa_cases(std::initializer_list<int> scenes, std::initializer_list<int> workers) {
  std::vector<path_case> cases;
  for (int s : scenes)
    for (int isa = 0; isa < INTERSECTION_ISA_COUNT; isa++)
      for (int w : workers)
        if (isa != INTERSECTION_ISA_SCALAR || w != 1) cases.push_back({s, -1, isa, w});
  return cases;
}

// The case's scene set up (and its instruction set skipped where the CPU
// lacks it); the scene emptied afterwards.
class PathIdentityTest : public testing::TestWithParam<path_case> {
 protected:
  scene_case scene;
  void SetUp() override {
    if (GetParam().band < 0 && !intersection_isa_supported(GetParam().isa))
      GTEST_SKIP() << "this CPU has no " << isa_name(GetParam().isa) << ": isa not tested";
    scene = identity_scenes()[(size_t)GetParam().scene];
    set_scene(scene.verts, scene.tris, scene.spheres);
    scene_camera_position = scene.eye;
    scene_camera_lookat = v3_create(0, 0, 0);
  }
  void TearDown() override { clear_scene(); }

  // The one-thread rendering of band b on instruction set isa; the scalar
  // one tests every triangle with every ray.
  rendering reference(int isa, band b) {
    const rendering ref = render_on(isa, 1, false, b);
    if (isa == INTERSECTION_ISA_SCALAR) {
      EXPECT_EQ(ref.tests, ref.rays * (long long)scene.tris.size());
    }
    return ref;
  }
  // Renderings of band b on instruction set isa with the given workers, tiles
  // off and forced, against ref.
  void expect_renderings_match(int isa, int workers, band b, const rendering &ref) {
    for (bool tiles : {false, true}) {
      SCOPED_TRACE(std::string(isa_name(isa)) + ", " + std::to_string(workers) + " workers" +
                   (tiles ? ", tiles" : ""));
      expect_same_rendering(render_on(isa, workers, tiles, b), ref);
    }
  }
  // The case's workers as a count.
  int workers() const { return GetParam().workers == every_workers ? every_thread() : GetParam().workers; }
};

// A band of the picture on every instruction set, on one thread and on
// three, with tiles off and forced, against the one-thread scalar rendering
// of the band: pixels and counters (a band has no titles or console lines;
// the whole-picture cases below hold those). The bands together make the
// whole picture.
class PathIdentityBandTest : public PathIdentityTest {};
TEST_P(PathIdentityBandTest, BandMatchesTheOneThreadScalarRendering) {
  const band b = band_of(GetParam().band);
  const rendering ref = reference(INTERSECTION_ISA_SCALAR, b);
  for (int isa : available_isas())
    for (int workers : {1, 3})
      if (isa != INTERSECTION_ISA_SCALAR || workers != 1) expect_renderings_match(isa, workers, b, ref);
}
INSTANTIATE_TEST_SUITE_P(Bands, PathIdentityBandTest, testing::ValuesIn(band_cases()), case_name);

// Each scene on every thread, a band across the middle of the picture where
// every scene lies: it starts inside the picture, and its 47 rows are no
// multiple of 3, 4 or 15 and give each of 15 threads three or four. The
// reference is the one-thread rendering on the widest instruction set, the
// fastest one, which the band cases hold to the scalar one. These cases take
// every core (PROCESSORS in CMakeLists.txt), so they render no more than that.
class PathIdentityEveryThreadTest : public PathIdentityTest {};
TEST_P(PathIdentityEveryThreadTest, BandMatchesTheOneThreadRendering) {
  const band b = {232, 47};
  const rendering ref = reference(available_isas().back(), b);
  EXPECT_GT(red_share(ref, b), 0.05) << "the scene should fill part of the band";
  expect_renderings_match(GetParam().isa, workers(), b, ref);
}
INSTANTIATE_TEST_SUITE_P(EveryThread, PathIdentityEveryThreadTest,
                         testing::ValuesIn(isa_cases({0, 1, 2, 3, 4}, {every_workers})), case_name);

// The whole picture, with its console lines and last title, against the
// one-thread scalar rendering, on a scene of ties that is cheap to render
// (scene 2): on one thread and on three, and apart from these (as they take
// every core) on every thread.
class PathIdentityWholePictureTest : public PathIdentityTest {};
TEST_P(PathIdentityWholePictureTest, RenderingMatchesTheOneThreadScalarRendering) {
  const rendering ref = reference(INTERSECTION_ISA_SCALAR, whole_picture);
  EXPECT_GT(red_share(ref, whole_picture), 0.05) << "the scene should fill part of the picture";
  expect_renderings_match(GetParam().isa, workers(), whole_picture, ref);
}
INSTANTIATE_TEST_SUITE_P(WholePicture, PathIdentityWholePictureTest, testing::ValuesIn(isa_cases({2}, {1, 3})),
                         case_name);
INSTANTIATE_TEST_SUITE_P(WholePictureEveryThread, PathIdentityWholePictureTest,
                         testing::ValuesIn(isa_cases({2}, {every_workers})), case_name);

// The tile threshold follows the copy's size: a copy beyond it uses tiles.
TEST(RenderPathsTest, TilesRunForCopiesBeyondTheCacheThreshold) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_uv_sphere(verts, tris, v3_create(0, 0, 0), 1, 7, 5);
  set_scene(verts, tris, {});
  EXPECT_EQ(intersection_use_tiles(), 0) << "70 triangles fit any cache";
  intersection_path tiles = intersection_default_path();
  tiles.tile_threshold = 0;
  intersection_use_path(tiles);
  EXPECT_EQ(intersection_use_tiles(), 1);
  tiles.isa = INTERSECTION_ISA_SCALAR;
  intersection_use_path(tiles);
  EXPECT_EQ(intersection_use_tiles(), 0) << "the scalar path has no tiles";
  intersection_use_path(intersection_default_path());
  EXPECT_GT(intersection_cache_bytes(), 0);
  clear_scene();
}

// A rendering's settings choose the queries' path, and ray_trace the
// default one: a driver that dropped the settings' path would leave every
// identity test comparing the default path with itself.
TEST(RenderPathsTest, SettingsChooseTheQueryPath) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_uv_sphere(verts, tris, v3_create(0, 0, 0), 1, 7, 5);
  set_scene(verts, tris, {make_sphere(v3_create(0, 0, 0), 0.5f, 1)});
  struct path_setting {
    const char *name;
    intersection_path path;
    int active_isa, tiles;  // what the queries take after the rendering
  };
  const intersection_path d = intersection_default_path();
  const path_setting cases[] = {
      {"scalar", {INTERSECTION_ISA_SCALAR, d.tile_threshold, d.tree, d.sphere_tree}, INTERSECTION_ISA_SCALAR, 0},
      {"sse2, tiles forced", {INTERSECTION_ISA_SSE2, 0, d.tree, d.sphere_tree}, INTERSECTION_ISA_SSE2, 1},
      {"no block tree", {d.isa, d.tile_threshold, 0, d.sphere_tree}, intersection_default_isa(), 0},
      {"no sphere tree", {d.isa, d.tile_threshold, d.tree, 0}, intersection_default_isa(), 0},
  };
  std::vector<unsigned char> pixels((size_t)framebuffer_width * framebuffer_height * 3);
  framebuffer = pixels.data();
  for (const path_setting &c : cases) {
    SCOPED_TRACE(c.name);
    render_settings settings = render_default_settings();
    settings.workers = 2;
    settings.path = c.path;
    capture([&] { ray_trace_with(nullptr, &settings); });
    const intersection_path got = intersection_query_path();
    EXPECT_EQ(got.isa, c.path.isa);
    EXPECT_EQ(got.tile_threshold, c.path.tile_threshold);
    EXPECT_EQ(got.tree, c.path.tree);
    EXPECT_EQ(got.sphere_tree, c.path.sphere_tree);
    EXPECT_EQ(intersection_active_isa(), c.active_isa);
    EXPECT_EQ(intersection_use_tiles(), c.tiles);
    capture([] { ray_trace(nullptr); });
    const intersection_path back = intersection_query_path();
    EXPECT_TRUE(back.isa == d.isa && back.tile_threshold == d.tile_threshold && back.tree == d.tree &&
                back.sphere_tree == d.sphere_tree)
        << "ray_trace takes the default path";
  }
  framebuffer = nullptr;
  clear_scene();
}

// Without room for the whole picture's colours the driver renders on its own
// thread, one row at a time: the same picture, titles and counts.
TEST(RenderPathsTest, RenderingWithoutRoomForThePictureMatchesTheOneThreadRendering) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_uv_sphere(verts, tris, v3_create(0, 0, 0), 1, 6, 8);
  set_scene(verts, tris, {make_sphere(v3_create(1.2f, 0, 0.2f), 0.5f, 1)});
  scene_camera_position = v3_create(0, -4, 1);
  scene_camera_lookat = v3_create(0, 0, 0);
  const rendering ref = render_on(INTERSECTION_ISA_SCALAR, 1);

  // Every request as large as the colour buffer of the picture fails.
  alloc_fail_from = (size_t)framebuffer_width * framebuffer_height * sizeof(vec3);
  alloc_failures = 0;
  const rendering got = render_on(-1, 4);
  alloc_fail_from = SIZE_MAX;
  EXPECT_GT(alloc_failures.load(), 0) << "the colour buffer should have been refused";
  expect_same_rendering(got, ref);
  clear_scene();
}

// When the memory for the query data cannot be had - the copy of the
// triangles, or the block tree over it - the rendering says so in one line
// on standard error before its rows (the "Ray tracing ..." line waits for
// its time, which follows on the next line), and the picture and counts
// are still those of the plain loop. The preparation of a changed scene
// gives the old copy and tree back and takes fresh memory, so the windows
// of request sizes below hit exactly one of them: for 2,048 triangles the
// copy takes about 120 KiB, the tree 8 KiB and 72 bytes (256 nodes of 32
// bytes over 128 blocks, and the alignment), and nothing else a headless
// rendering or the capture asks for is of those sizes (the colour buffer 3
// MiB, a row 6 KiB, a file buffer of the capture 8 KiB exactly; the
// picture is allocated before). A later rendering
// with memory to spare makes what was missing and says nothing.
TEST(RenderPathsTest, NoMemoryForTheQueryDataIsSaidInOneLineAndChangesNothingElse) {
  std::vector<vec3> verts;
  std::vector<triangle> tris;
  add_uv_sphere(verts, tris, v3_create(0, 0, 0), 1, 32, 32);
  ASSERT_EQ(tris.size(), 2048u);
  set_scene(verts, tris, {make_sphere(v3_create(1.2f, 0, 0.2f), 0.5f, 1)});
  scene_camera_position = v3_create(0, -4, 1);
  scene_camera_lookat = v3_create(0, 0, 0);
  const rendering ref = render_on(-1, 4);  // every path gives the scalar loop's picture and counts
  ASSERT_EQ(ref.head, "Ray tracing ...");
  const std::string said =
      "Ray tracing ...\nNot enough memory for the ray tracer's search structures: this rendering tests every "
      "triangle and will be slow\n";
  struct Case {
    const char *what;
    size_t from, below;
  } cases[] = {{"the copy", 64 << 10, 512 << 10}, {"the tree", (8 << 10) + 8, 12 << 10}};
  std::vector<unsigned char> pixels((size_t)framebuffer_width * framebuffer_height * 3, 0xff);
  render_settings four = render_default_settings();
  four.workers = 4;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    scene_changed();  // a new preparation, in fresh memory
    framebuffer = pixels.data();
    alloc_fail_from = c.from;
    alloc_fail_below = c.below;
    alloc_failures = 0;
    const Output o = capture([&] { ray_trace_with(nullptr, &four); });
    alloc_fail_from = SIZE_MAX;
    alloc_fail_below = SIZE_MAX;
    framebuffer = nullptr;
    EXPECT_GT(alloc_failures.load(), 0) << "the allocation should have been refused";
    EXPECT_EQ(o.err.substr(0, o.err.find(" done in ")), said);
    EXPECT_EQ(o.err.substr(o.err.find(" seconds\n")), ref.statistics);
    EXPECT_TRUE(pixels == ref.pixels);
    EXPECT_EQ(num_triangles_tested, ref.tests);
    // Memory again: the same scene, nothing said.
    const rendering again = render_on(-1, 4);
    expect_same_rendering(again, ref);
    EXPECT_NE(intersection_current_tree(), nullptr);
  }
  clear_scene();
}

}  // namespace
