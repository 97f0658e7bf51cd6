// app_globals.h - fixtures for the in-process tests of the ray tracer's
// window layer: every test starts from the program's start-up state (the
// start-up camera of camera_globals.h, the preview shown, the image stale, no
// framebuffer, an empty scene) and leaves the globals as it found them, so
// the tests pass in any order (--gtest_shuffle).
#ifndef APP_GLOBALS_H
#define APP_GLOBALS_H

#include <gtest/gtest.h>

#include <cstdlib>

#include "camera_globals.h"
#include "display.h"
#include "framebuffer.h"
#include "scene.h"

// ---- the whole program: camera, view flags, framebuffer, scene constants ----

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
