// The render driver: progress titles, the statistics lines, counter resets
// and where objects land in the picture.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "capture.h"
#include "framebuffer.h"
#include "intersection.h"
#include "render.h"
#include "render_internal.h"
#include "scene.h"
#include "scene_fixture.h"
#include "shaders.h"
#include "title_recorder.h"
#include "triangle_copy.h"
#include "window_titles.h"

// A scene the test builds (scene_builder); afterwards the scene is emptied
// and the background is white again.
class SceneFixture : public ::testing::Test, public scene_builder {
 protected:
  void TearDown() override {
    clear_scene();
    scene_background_color = v3_create(1.0f, 1.0f, 1.0f);
  }
};

// A time as " done in %.1f seconds" prints it: digits, a point, one digit.
static bool is_seconds(const std::string &s) {
  const size_t dot = s.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 2 != s.size()) return false;
  for (size_t k = 0; k < s.size(); k++)
    if (k != dot && !isdigit((unsigned char)s[k])) return false;
  return true;
}

// A framebuffer owned by the test, the title recorder emptied, and a camera
// five units in front of the origin looking along +y, so that +x is right
// and +z is up in the picture.
class RenderTest : public SceneFixture {
 protected:
  std::vector<byte> pixels;

  void SetUp() override {
    pixels.assign(512 * 512 * 3, 0);
    framebuffer = pixels.data();
    recorded_titles.clear();
    scene_camera_position = v3_create(0, -5, 0);
    scene_camera_lookat = v3_create(0, 0, 0);
  }
  void TearDown() override {
    SceneFixture::TearDown();
    framebuffer = nullptr;
  }
  // ray_trace, or ray_trace_with the given settings.
  Output render(const render_settings *settings = nullptr) {
    return capture([settings] { settings ? ray_trace_with(record_title, settings) : ray_trace(record_title); });
  }
  const byte *pixel(int i, int j) const { return &pixels[3 * (512 * j + i)]; }
  static bool is(const byte *p, int r, int g, int b) { return p[0] == r && p[1] == g && p[2] == b; }
};

// The titles the program shows, from window_titles.txt through the header the
// build writes: the texts its users and scripts know.
TEST(WindowTitles, AreTheKnownTexts) {
  struct Case {
    const char *name, *title, *want;
  } cases[] = {
      {"START", WINDOW_TITLE_START, "Ray tracing"},
      {"PREVIEW", WINDOW_TITLE_PREVIEW, "Ray-tracing [OpenGL view]"},
      {"RAYTRACED", WINDOW_TITLE_RAYTRACED, "Ray-tracing [ray-traced output]"},
      {"RENDERING", WINDOW_TITLE_RENDERING, "Ray-tracing ::: "},
      {"DONE", WINDOW_TITLE_DONE, "Ray-tracing ::: done"},
  };
  for (const Case &c : cases) EXPECT_STREQ(c.title, c.want) << c.name;
}

TEST_F(RenderTest, ProgressTitleAfterEveryRowThenDone) {
  use_scene();
  render();
  const std::vector<std::string> titles = recorded_titles;
  ASSERT_EQ(titles.size(), 513u);
  EXPECT_EQ(titles[512], WINDOW_TITLE_DONE);

  const std::string prefix = WINDOW_TITLE_RENDERING;
  std::vector<int> pct;
  for (int j = 0; j < 512; j++) {
    int p = -1;
    ASSERT_EQ(titles[j].compare(0, prefix.size(), prefix), 0) << titles[j];
    ASSERT_EQ(sscanf(titles[j].c_str() + prefix.size(), "%d", &p), 1) << titles[j];
    ASSERT_EQ(titles[j], prefix + std::to_string(p) + "% done");
    EXPECT_NEAR(p, 100.0 * j / 512, 0.5) << "after row " << j;
    if (j > 0) {
      EXPECT_TRUE(p == pct.back() || p == pct.back() + 1) << "after row " << j;
    }
    pct.push_back(p);
  }
  const int checkpoints[][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {255, 50}, {256, 50}, {510, 100}, {511, 100}};
  for (const auto &c : checkpoints) EXPECT_EQ(pct[c[0]], c[1]) << "after row " << c[0];
}

// Without a title function (null) a rendering shows no title and draws the
// same picture with the same counts.
TEST_F(RenderTest, RenderingWithoutATitleFunction) {
  spheres.push_back(sphere{{0, 0, 0}, 1.0f, 0});
  use_scene();
  render();
  const std::vector<byte> with_titles = pixels;
  const long long rays = num_rays_shot, tests = num_triangles_tested;
  std::fill(pixels.begin(), pixels.end(), 0);
  capture([] { ray_trace(nullptr); });
  EXPECT_TRUE(pixels == with_titles);
  EXPECT_EQ(num_rays_shot, rays);
  EXPECT_EQ(num_triangles_tested, tests);
}

TEST_F(RenderTest, EmptySceneIsBackgroundWithItsStatistics) {
  use_scene();
  Output o = render();
  EXPECT_EQ(o.out, "");
  const std::string head = "Ray tracing ... done in ", tail = " seconds\n";
  const std::string stats =
      "... 262144 total rays shot, of which 262144 camera rays and 0 shadow rays\n"
      "... 0 triangles intersection tested (avg 0.0 tri/ray)\n";
  const size_t end = o.err.find(tail);
  ASSERT_EQ(o.err.compare(0, head.size(), head), 0) << o.err;
  ASSERT_NE(end, std::string::npos) << o.err;
  EXPECT_TRUE(is_seconds(o.err.substr(head.size(), end - head.size()))) << o.err;
  EXPECT_EQ(o.err.substr(end + tail.size()), stats);
  for (int j = 0; j < 512; j++)
    for (int i = 0; i < 512; i++) ASSERT_TRUE(is(pixel(i, j), 255, 255, 255)) << i << ", " << j;
}

TEST_F(RenderTest, CountersBelongToOneRendering) {
  spheres.push_back(sphere{{0, 0, 0}, 1.0f, 0});
  // Two triangles behind the camera: tested by every ray, hit by none.
  vertices = {{-1, -9, -1}, {1, -9, -1}, {0, -9, 1}};
  add_triangle(0, 1, 2);
  add_triangle(0, 2, 1);
  use_scene();
  num_rays_shot = 1234567;
  num_shadow_rays_shot = 89;
  num_triangles_tested = 1LL << 40;
  for (int pass = 0; pass < 2; pass++) {
    Output o = render();
    EXPECT_EQ(num_rays_shot, 262144) << "pass " << pass;
    EXPECT_EQ(num_shadow_rays_shot, 0) << "pass " << pass;
    EXPECT_EQ(num_triangles_tested, 2 * 262144) << "pass " << pass;
    const std::string stats =
        "... 262144 total rays shot, of which 262144 camera rays and 0 shadow rays\n"
        "... 524288 triangles intersection tested (avg 2.0 tri/ray)\n";
    ASSERT_GE(o.err.size(), stats.size());
    EXPECT_EQ(o.err.substr(o.err.size() - stats.size()), stats) << "pass " << pass;
  }
}

// Where a small sphere lands: the mean column and row of its red pixels
// against the pinhole projection of its centre for a 45 degree vertical field
// of view. The sphere is moved in place between renderings, so each rendering
// must pick up the current arrays.
TEST_F(RenderTest, ObjectsLandWhereTheCameraSeesThem) {
  spheres.push_back(sphere{{0, 0, 0}, 0.25f, 0});
  use_scene();
  const double plane = 2.0 * std::tan(22.5 / 180.0 * M_PI);  // image plane height at distance 1
  struct Case {
    const char *name;
    vec3 eye, lookat, centre;
    double right, up, depth;  // centre in the camera frame
    double tolerance;         // pixels
  } cases[] = {
      {"on the view axis", {0, -5, 0}, {0, 0, 0}, {0, 0, 0}, 0, 0, 5, 1e-9},
      {"left of the axis", {0, -5, 0}, {0, 0, 0}, {-1, 0, 0}, -1, 0, 5, 1.0},
      {"above the axis", {0, -5, 0}, {0, 0, 0}, {0, 0, 1}, 0, 1, 5, 1.0},
      {"right and below", {0, -5, 0}, {0, 0, 0}, {1.2f, 0, -0.8f}, 1.2, -0.8, 5, 1.0},
      {"seen from behind", {0, 5, 0}, {0, 0, 0}, {1, 0, 0}, -1, 0, 5, 1.0},
      {"tilted camera, at the target", {3, -4, 2.5f}, {0, 0, 0.5f}, {0, 0, 0.5f}, 0, 0, 1, 0.05},
  };
  for (const Case &k : cases) {
    scene_camera_position = k.eye;
    scene_camera_lookat = k.lookat;
    scene_spheres[0].center = k.centre;
    scene_changed();  // an edit in place, as every writer of the scene arrays says
    std::fill(pixels.begin(), pixels.end(), 0);
    render();

    double sum_i = 0, sum_j = 0;
    long n = 0;
    for (int j = 0; j < 512; j++)
      for (int i = 0; i < 512; i++) {
        const byte *p = pixel(i, j);
        if (is(p, 255, 0, 0)) {
          sum_i += i;
          sum_j += j;
          n++;
        } else {
          ASSERT_TRUE(is(p, 255, 255, 255)) << k.name << ": pixel " << i << ", " << j;
        }
      }
    ASSERT_GT(n, 0) << k.name;
    // Pixel i's centre lies at (i + 0.5) / 512 across the plane, so the
    // projected point maps to a fractional pixel index 0.5 lower.
    const double want_i = (k.right / k.depth / plane + 0.5) * 512 - 0.5;
    const double want_j = (0.5 - k.up / k.depth / plane) * 512 - 0.5;
    EXPECT_NEAR(sum_i / n, want_i, k.tolerance) << k.name;
    EXPECT_NEAR(sum_j / n, want_j, k.tolerance) << k.name;
  }
}

// Each rendering works from the scene arrays as they are at its start, even
// after they were edited in place, once the editor said so with
// scene_changed (as every writer of the scene arrays does): the rendering
// after the edit prepares its query data again. A rendering of an unchanged
// scene prepares nothing: the copy, its order and the tree are reused and
// only the origin table follows the eye, and not even that when the eye
// stayed; its picture and counts are those of the first rendering.
TEST_F(RenderTest, RenderingSeesTrianglesEditedInPlaceAndReusesAnUnchangedScene) {
  vertices = {{-2, 0, -1}, {-0.5f, 0, -1}, {-1, 0, 1}};  // left of the view axis, facing the camera
  add_triangle(0, 1, 2);
  use_scene();
  struct Pass {
    vec3 corners[3];
    bool left;
  } passes[] = {
      {{{-2, 0, -1}, {-0.5f, 0, -1}, {-1, 0, 1}}, true},
      {{{2, 0, -1}, {1, 0, 1}, {0.5f, 0, -1}}, false},  // mirrored, same normal
  };
  for (const Pass &p : passes) {
    for (int c = 0; c < 3; c++) scene_vertices[c] = p.corners[c];
    scene_changed();
    const intersection_prepare_stats before = intersection_prepare_statistics;
    const Output first = render();
    EXPECT_EQ(intersection_prepare_statistics.preparations, before.preparations + 1);
    long n = 0;
    for (int j = 0; j < 512; j++)
      for (int i = 0; i < 512; i++)
        if (is(pixel(i, j), 255, 0, 0)) {
          n++;
          ASSERT_EQ(i < 256, p.left) << "pixel " << i << ", " << j;
        }
    EXPECT_GT(n, 0);

    const std::vector<byte> picture = pixels;
    const Output again = render();
    EXPECT_EQ(intersection_prepare_statistics.preparations, before.preparations + 1) << "the scene did not change";
    EXPECT_EQ(intersection_prepare_statistics.origin_tables, before.origin_tables + 1) << "the eye did not move";
    EXPECT_EQ(pixels, picture);
    EXPECT_EQ(again.err.substr(again.err.find('\n')), first.err.substr(first.err.find('\n')));
    scene_camera_position = v3_create(0.5f, -5, 0);
    render();
    EXPECT_EQ(intersection_prepare_statistics.preparations, before.preparations + 1);
    EXPECT_EQ(intersection_prepare_statistics.origin_tables, before.origin_tables + 2) << "the eye moved";
    scene_camera_position = v3_create(0, -5, 0);
  }
}

// The time of the first statistics line from scripted clock readings: whole
// seconds plus microseconds over 1,000,000, borrowing across a second.
static std::vector<timeval> clock_script;
static size_t clock_reads = 0;
static void scripted_clock(struct timeval *tv) {
  *tv = clock_script[clock_reads < clock_script.size() ? clock_reads : clock_script.size() - 1];
  clock_reads++;
}

TEST_F(RenderTest, TimeTakenIsTheDifferenceOfTheClockReadings) {
  use_scene();
  struct Case {
    timeval t0, t1;
    const char *seconds;  // as " done in %.1f seconds" prints it
  } cases[] = {
      {{100, 999999}, {103, 400000}, "2.4"},   // borrow: 3 s - 0.599999 s
      {{5, 0}, {5, 960000}, "1.0"},            // microseconds only
      {{0, 500000}, {61, 200000}, "60.7"},     // over a minute
      {{7, 123456}, {7, 123456}, "0.0"},       // no time at all
      {{1700000000, 40000}, {1700000012, 300000}, "12.3"},
  };
  render_settings scripted = render_default_settings();
  scripted.clock = scripted_clock;
  for (const Case &k : cases) {
    clock_script = {k.t0, k.t1};
    clock_reads = 0;
    Output o = render(&scripted);
    EXPECT_EQ(clock_reads, 2u) << "t0 and t1, one reading each";
    const std::string want = std::string("Ray tracing ... done in ") + k.seconds + " seconds\n";
    EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), want);
  }
}
