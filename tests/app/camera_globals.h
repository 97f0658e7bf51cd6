// camera_globals.h - the fixture of the camera tests, in-process and without
// GL: every test starts from the program's start-up camera (viewpoint '1',
// idle drag state, camera points at the origin) and an empty scene, and
// leaves those globals as it found them, so the tests pass in any order
// (--gtest_shuffle). The scene itself is set with set_scene
// (scene_fixture.h). The window layer's globals are added in app_globals.h.
#ifndef CAMERA_GLOBALS_H
#define CAMERA_GLOBALS_H

#include <gtest/gtest.h>

#include "camera_math.h"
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

#endif
