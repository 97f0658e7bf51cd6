// app_globals.h - fixtures for the in-process ray tracer tests: every test
// starts from the program's start-up state (camera viewpoint '1', idle drag
// state, camera points at the origin, empty scene; with AppTest also the
// preview shown, the image stale and no framebuffer) and leaves the globals
// as it found them, so the tests pass in any order (--gtest_shuffle). The
// scene itself is set with set_scene (scene_fixture.h).
// CameraTest touches only GL-free modules; AppTest adds the display loop's
// and framebuffer's globals.
#ifndef APP_GLOBALS_H
#define APP_GLOBALS_H

#include <gtest/gtest.h>

#include <cstdlib>

#include "camera_math.h"
#include "display.h"
#include "framebuffer.h"
#include "scene.h"
#include "scene_fixture.h"

// ---- camera parameters, drag state and the recorded camera points ----

struct CameraGlobals {
  float distance, rot_z, azimuth;
  float saved_rot_z, saved_azimuth, saved_distance;
  int mx, my, mouse_mode;
  vec3 position, lookat;
};

inline CameraGlobals camera_globals_save() {
  return CameraGlobals{camDistance,       camRotZ, camAzimuth, saved_camRotZ,         saved_camAzimuth,
                       saved_camDistance, mx,      my,         mouse_mode,            scene_camera_position,
                       scene_camera_lookat};
}

inline void camera_globals_restore(const CameraGlobals &g) {
  camDistance = g.distance;
  camRotZ = g.rot_z;
  camAzimuth = g.azimuth;
  saved_camRotZ = g.saved_rot_z;
  saved_camAzimuth = g.saved_azimuth;
  saved_camDistance = g.saved_distance;
  mx = g.mx;
  my = g.my;
  mouse_mode = g.mouse_mode;
  scene_camera_position = g.position;
  scene_camera_lookat = g.lookat;
}

// The camera when the program's main loop starts.
inline CameraGlobals camera_globals_startup() {
  return CameraGlobals{6.5f, 25.0f, -40.0f, 0.0f, 0.0f, 0.0f, 0, 0, 0, {0, 0, 0}, {0, 0, 0}};
}

// ---- everything of the application ----

struct AppGlobals {
  CameraGlobals camera;
  int show_raytraced, needs_rerender;
  byte *framebuffer;
  float ambient;
  vec3 background;
};

inline AppGlobals app_globals_save() {
  return AppGlobals{camera_globals_save(), show_raytraced,      needs_rerender,
                    framebuffer,           scene_ambient_light, scene_background_color};
}

inline void app_globals_restore(const AppGlobals &g) {
  camera_globals_restore(g.camera);
  show_raytraced = g.show_raytraced;
  needs_rerender = g.needs_rerender;
  framebuffer = g.framebuffer;
  scene_ambient_light = g.ambient;
  scene_background_color = g.background;
}

// The state of the program when its main loop starts.
inline AppGlobals app_globals_startup() {
  return AppGlobals{camera_globals_startup(), 0, 1, nullptr, 0.05f, {1, 1, 1}};
}

// Start-up camera and an empty scene in SetUp; in TearDown the scene is
// emptied and the camera globals restored.
class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camera_before_ = camera_globals_save();
    camera_globals_restore(camera_globals_startup());
    clear_scene();
  }
  void TearDown() override {
    clear_scene();
    camera_globals_restore(camera_before_);
  }

 private:
  CameraGlobals camera_before_;
};

// The whole start-up state in SetUp; in TearDown a framebuffer the test
// allocated (with init_opengl) is freed and every global restored.
class AppTest : public CameraTest {
 protected:
  void SetUp() override {
    before_ = app_globals_save();
    CameraTest::SetUp();
    app_globals_restore(app_globals_startup());
  }
  void TearDown() override {
    if (framebuffer != before_.framebuffer) std::free(framebuffer);
    CameraTest::TearDown();
    app_globals_restore(before_);
  }

 private:
  AppGlobals before_;
};

#endif
