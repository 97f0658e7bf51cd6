// The camera's GL view, keys and mouse callbacks of the ray tracer, driven
// through the GLUT callbacks with the recording GL doubles (the drag state
// and arithmetic they call are tested in test_camera_math.cpp).
#include <gtest/gtest.h>
#include <GL/glut.h>
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app_globals.h"
#include "camera.h"
#include "camera_math.h"
#include "display.h"
#include "fake_gl.h"
#include "framebuffer.h"
#include "scene.h"
#include "temp_dir.h"
#include "window_titles.h"

namespace {

// The globals as the test binary loads, before any test runs: they are
// constant-initialised, so this dynamic initialiser sees their start values.
const AppGlobals at_load = app_globals_save();

// The program's start-up camera, drag state and view flags, and the eye that
// the start-up camera gives.
TEST(CameraStartup, EyeOfTheStartupCamera) {
  EXPECT_FLOAT_EQ(at_load.camera.distance, 6.5f);
  EXPECT_FLOAT_EQ(at_load.camera.rot_z, 25.0f);
  EXPECT_FLOAT_EQ(at_load.camera.azimuth, -40.0f);
  EXPECT_EQ(at_load.show_raytraced, 0);
  EXPECT_EQ(at_load.needs_rerender, 1);
  EXPECT_EQ(at_load.camera.mouse_mode, 0);
  const AppGlobals before = app_globals_save();
  app_globals_restore(at_load);
  fake_gl_reset();
  setup_camera();
  const vec3 eye = scene_camera_position;
  app_globals_restore(before);
  EXPECT_NEAR(eye.x, 4.513, 1e-3);
  EXPECT_NEAR(eye.y, 2.104, 1e-3);
  EXPECT_NEAR(eye.z, 4.178, 1e-3);
}

// The start-up camera, idle drag state and preview view.
void reset_controls() {
  camDistance = 6.5f;
  camRotZ = 25.0f;
  camAzimuth = -40.0f;
  saved_camRotZ = saved_camAzimuth = saved_camDistance = 0.0f;
  mx = my = 0;
  mouse_mode = 0;
  show_raytraced = 0;
  needs_rerender = 1;
}

// Each test starts from the start-up state (AppTest, which restores every
// global afterwards) in a private working directory (key 's' writes
// image.ppm there).
class Controls : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    reset_controls();
    tmp_ = std::make_unique<TempDir>("raytracer_window");
    dir_ = tmp_->dir;
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_) != nullptr, true);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    fake_gl_reset();
  }
  void TearDown() override {
    EXPECT_EQ(chdir(old_cwd_), 0);
    tmp_.reset();
    fake_gl_reset();
    AppTest::TearDown();
  }
  static bool exists(const char *name) { return access(name, F_OK) == 0; }

  std::unique_ptr<TempDir> tmp_;
  std::string dir_;
  char old_cwd_[4096];
};

TEST_F(Controls, SetupCameraRecordsEyeAndLoadsView) {
  struct Case {
    unsigned char key;
    double ex, ey, ez;
  } cases[] = {
      {'1', 4.513, 2.104, 4.178},
      {'4', 4.291, 0.0, -4.475},  // below the xy plane
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    key_pressed(c.key, 0, 0);
    fake_gl_reset();
    setup_camera();
    EXPECT_NEAR(scene_camera_position.x, c.ex, 1e-3);
    EXPECT_NEAR(scene_camera_position.y, c.ey, 1e-3);
    EXPECT_NEAR(scene_camera_position.z, c.ez, 1e-3);
    EXPECT_EQ(scene_camera_lookat.x, 0.0f);
    EXPECT_EQ(scene_camera_lookat.y, 0.0f);
    EXPECT_EQ(scene_camera_lookat.z, 0.5f);

    ASSERT_EQ(fake_gl_log.size(), 2u);
    EXPECT_EQ(fake_gl_log[0].name, "glLoadIdentity");
    ASSERT_EQ(fake_gl_log[1].name, "gluLookAt");
    const std::vector<double> &a = fake_gl_log[1].args;
    const std::vector<double> expected = {scene_camera_position.x, scene_camera_position.y, scene_camera_position.z,
                                          0.0, 0.0, 0.5, 0.0, 0.0, 1.0};
    EXPECT_EQ(a, expected);
  }
}

TEST_F(Controls, ZoomModeSurvivesAReleaseInTheRayTracedView) {
  mouse_func(GLUT_RIGHT_BUTTON, GLUT_DOWN, 0, 100);
  key_pressed('r', 0, 0);
  mouse_func(GLUT_RIGHT_BUTTON, GLUT_UP, 0, 100);  // ignored: ray-traced view
  EXPECT_EQ(mouse_mode, GLUT_RIGHT_BUTTON);
  key_pressed('r', 0, 0);

  // Back in the preview a left drag still zooms from the old zoom reference,
  // and the moved camera makes the image stale.
  mouse_func(GLUT_LEFT_BUTTON, GLUT_DOWN, 50, 50);
  needs_rerender = 0;
  motion_func(50, 80);
  EXPECT_EQ(needs_rerender, 1);
  EXPECT_FLOAT_EQ(camDistance, 6.5f - 20 * 0.15f);
  EXPECT_EQ(camRotZ, 25.0f);
  EXPECT_EQ(camAzimuth, -40.0f);
  mouse_func(GLUT_LEFT_BUTTON, GLUT_UP, 50, 80);  // not the zoom button
  EXPECT_EQ(mouse_mode, GLUT_RIGHT_BUTTON);
  mouse_func(GLUT_RIGHT_BUTTON, GLUT_UP, 50, 80);
  EXPECT_EQ(mouse_mode, 0);
}

TEST_F(Controls, MouseIsIgnoredInTheRayTracedView) {
  mouse_func(GLUT_LEFT_BUTTON, GLUT_DOWN, 100, 100);  // drag begun in the preview
  key_pressed('r', 0, 0);
  needs_rerender = 0;
  struct Event {
    int button, state, x, y;
  } events[] = {
      {GLUT_LEFT_BUTTON, GLUT_DOWN, 0, 0},
      {GLUT_RIGHT_BUTTON, GLUT_DOWN, 0, 0},
      {GLUT_LEFT_BUTTON, GLUT_UP, 0, 0},
  };
  for (const Event &e : events) {
    mouse_func(e.button, e.state, e.x, e.y);
    motion_func(300, 400);
  }
  EXPECT_EQ(camRotZ, 25.0f);
  EXPECT_EQ(camAzimuth, -40.0f);
  EXPECT_EQ(camDistance, 6.5f);
  EXPECT_EQ(saved_camDistance, 0.0f);
  EXPECT_EQ(mx, 100);
  EXPECT_EQ(my, 100);
  EXPECT_EQ(mouse_mode, 0);
  EXPECT_EQ(needs_rerender, 0);
}

TEST_F(Controls, ViewpointKeysReturnToThePreviewWithoutTitleChange) {
  struct Case {
    unsigned char key;
    float azimuth, rot_z, distance;
  } cases[] = {
      {'1', -40.0f, 25.0f, 6.5f},   {'2', -27.5f, -30.5f, 2.0f}, {'3', -73.8f, 37.0f, 3.8f},
      {'4', 46.2f, 0.0f, 6.2f},     {'5', -35.0f, -187.2f, 2.8f}, {'6', -80.3f, 27.0f, 1.1f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    show_raytraced = 1;
    needs_rerender = 0;
    camAzimuth = camRotZ = camDistance = 0.0f;
    fake_gl_reset();
    key_pressed(c.key, 0, 0);
    EXPECT_EQ(camAzimuth, c.azimuth);
    EXPECT_EQ(camRotZ, c.rot_z);
    EXPECT_EQ(camDistance, c.distance);
    EXPECT_EQ(show_raytraced, 0);
    EXPECT_EQ(needs_rerender, 1);
    EXPECT_EQ(fake_gl_calls("glutPostRedisplay").size(), 1u);
    EXPECT_TRUE(fake_gl_calls("glutSetWindowTitle").empty());
  }
}

TEST_F(Controls, KeyRTogglesTheViewAndTitle) {
  const char *titles[] = {WINDOW_TITLE_RAYTRACED, WINDOW_TITLE_PREVIEW, WINDOW_TITLE_RAYTRACED};
  for (int k = 0; k < 3; k++) {
    fake_gl_reset();
    key_pressed('r', 0, 0);
    EXPECT_EQ(show_raytraced, k % 2 == 0 ? 1 : 0);
    std::vector<fake_gl_call> t = fake_gl_calls("glutSetWindowTitle");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].text, titles[k]);
    EXPECT_EQ(fake_gl_calls("glutPostRedisplay").size(), 1u);
    EXPECT_EQ(needs_rerender, 1);
  }
}

TEST_F(Controls, KeySSavesInEitherViewWithoutRedisplay) {
  init_opengl();  // allocates the framebuffer
  for (int view = 0; view < 2; view++) {
    show_raytraced = view;
    std::remove("image.ppm");
    fake_gl_reset();
    key_pressed('s', 0, 0);
    FILE *f = std::fopen("image.ppm", "r");
    ASSERT_NE(f, nullptr);
    char magic[3] = {};
    EXPECT_EQ(std::fread(magic, 1, 2, f), 2u);
    std::fclose(f);
    EXPECT_STREQ(magic, "P3");
    EXPECT_TRUE(fake_gl_log.empty());
    EXPECT_EQ(show_raytraced, view);
  }
}

// The framebuffer is black from the start: 's' before any rendering saves
// 786,432 zeros. glibc's M_PERTURB fills other allocations with 0xaa, so
// memory that init_opengl left as it came would show.
TEST_F(Controls, KeySBeforeAnyRenderingSavesABlackImage) {
  mallopt(M_PERTURB, 0x55);
  init_opengl();
  mallopt(M_PERTURB, 0);
  key_pressed('s', 0, 0);
  std::ifstream in("image.ppm");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string expected = "P3\n# Raytraced image\n512 512\n255\n";
  for (int k = 0; k < 512 * 512 * 3; k++) expected += "0\n";
  EXPECT_TRUE(text == expected) << text.substr(0, 80);
}

TEST_F(Controls, OtherKeysDoNothing) {
  for (unsigned char key : {'R', 'S', 'Q', '0', '7', '8', '9', ' '}) {
    SCOPED_TRACE(key);
    key_pressed(key, 0, 0);
    EXPECT_TRUE(fake_gl_log.empty());
    EXPECT_EQ(show_raytraced, 0);
    EXPECT_EQ(needs_rerender, 1);
    EXPECT_EQ(camRotZ, 25.0f);
    EXPECT_EQ(camAzimuth, -40.0f);
    EXPECT_EQ(camDistance, 6.5f);
    EXPECT_FALSE(exists("image.ppm"));
  }
}

TEST_F(Controls, KeyQExitsWithStatusZero) {
  EXPECT_EXIT(key_pressed('q', 0, 0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
