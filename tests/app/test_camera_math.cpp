// The camera arithmetic and drag state on their own. This binary links no
// GL test doubles: the camera parameters, the drags, the eye and the target
// need no window.
#include <gtest/gtest.h>

#include <cmath>

#include "camera_globals.h"
#include "camera_math.h"
#include "scene.h"

namespace {

using CameraMath = CameraTest;

// The eye and target that camera_record stores, for every stored viewpoint
// and for parameters at the drag limits: the eye on the sphere of its
// distance, at its tilt and turn; the target fixed; camera_eye gives the
// recorded eye again.
TEST_F(CameraMath, RecordedEyeAndTargetOfTheParameters) {
  struct Case {
    const char *what;
    int viewpoint;  // index into viewpoints, or -1: the parameters below
    float azimuth, rot_z, distance;
  } cases[] = {
      {"viewpoint 1", 0, -40.0f, 25.0f, 6.5f},       {"viewpoint 2", 1, -27.5f, -30.5f, 2.0f},
      {"viewpoint 3", 2, -73.8f, 37.0f, 3.8f},       {"viewpoint 4", 3, 46.2f, 0.0f, 6.2f},
      {"viewpoint 5", 4, -35.0f, -187.2f, 2.8f},     {"viewpoint 6", 5, -80.3f, 27.0f, 1.1f},
      {"top limit, nearest", -1, -89.99f, 0.0f, 0.5f}, {"bottom limit, farthest", -1, 89.99f, 525.0f, 100.0f},
      {"in the xy plane, turned back", -1, 0.0f, -720.25f, 6.5f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    scene_camera_position = scene_camera_lookat = v3_create(9, 9, 9);
    if (c.viewpoint >= 0) {
      camera_select_viewpoint(c.viewpoint);
      EXPECT_EQ(camAzimuth, c.azimuth);
      EXPECT_EQ(camRotZ, c.rot_z);
      EXPECT_EQ(camDistance, c.distance);
    } else {
      camAzimuth = c.azimuth;
      camRotZ = c.rot_z;
      camDistance = c.distance;
    }
    camera_record();
    const vec3 e = scene_camera_position;
    EXPECT_EQ(scene_camera_lookat.x, 0.0f);
    EXPECT_EQ(scene_camera_lookat.y, 0.0f);
    EXPECT_EQ(scene_camera_lookat.z, 0.5f);
    const vec3 again = camera_eye();
    EXPECT_TRUE(again.x == e.x && again.y == e.y && again.z == e.z);

    // The geometry: on the sphere of its distance, above the xy plane exactly
    // when the azimuth is negative, at its turn about z.
    double r = std::sqrt((double)e.x * e.x + (double)e.y * e.y + (double)e.z * e.z);
    EXPECT_NEAR(r, c.distance, 1e-5 * c.distance);
    EXPECT_NEAR(e.z, -c.distance * std::sin(c.azimuth * M_PI / 180.0), 1e-5);
    EXPECT_NEAR(std::atan2(e.y, e.x), std::remainder(c.rot_z * M_PI / 180.0, 2 * M_PI), 1e-5);
  }
}

// The drag state machine: which press starts which drag and what it saves,
// which release ends it. The camera is the start-up one, saved_* 0.
TEST_F(CameraMath, MouseEventsStartAndEndDrags) {
  const int left = camera_left_button, right = camera_right_button;
  const int middle = 1;  // GLUT_MIDDLE_BUTTON, which the camera ignores
  const int down = camera_button_down, up = camera_button_up;
  struct Case {
    const char *what;
    int mode_before, button, state;
    int mode_after, mx, my;
    float saved_rot_z, saved_azimuth, saved_distance;
  } cases[] = {
      {"left press starts a rotate drag", 0, left, down, 0, 30, 40, 25.0f, -40.0f, 0.0f},
      {"right press starts a zoom drag, mx kept", 0, right, down, right, 7, 40, 0.0f, 0.0f, 6.5f},
      {"middle press does nothing", 0, middle, down, 0, 7, 9, 0.0f, 0.0f, 0.0f},
      {"left press during a zoom does nothing", right, left, down, right, 7, 9, 0.0f, 0.0f, 0.0f},
      {"right press during a zoom does nothing", right, right, down, right, 7, 9, 0.0f, 0.0f, 0.0f},
      {"left release leaves a zoom", right, left, up, right, 7, 9, 0.0f, 0.0f, 0.0f},
      {"right release ends a zoom", right, right, up, 0, 7, 9, 0.0f, 0.0f, 0.0f},
      {"left release ends a rotate drag", 0, left, up, 0, 7, 9, 0.0f, 0.0f, 0.0f},
      {"middle release during a zoom does nothing", right, middle, up, right, 7, 9, 0.0f, 0.0f, 0.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    camera_globals_restore(camera_globals_startup());
    mouse_mode = c.mode_before;
    mx = 7;
    my = 9;
    camera_mouse(c.button, c.state, 30, 40);
    EXPECT_EQ(mouse_mode, c.mode_after);
    EXPECT_EQ(mx, c.mx);
    EXPECT_EQ(my, c.my);
    EXPECT_EQ(saved_camRotZ, c.saved_rot_z);
    EXPECT_EQ(saved_camAzimuth, c.saved_azimuth);
    EXPECT_EQ(saved_camDistance, c.saved_distance);
    EXPECT_EQ(camRotZ, 25.0f) << "a button event moves no camera";
    EXPECT_EQ(camAzimuth, -40.0f);
    EXPECT_EQ(camDistance, 6.5f);
  }
}

TEST_F(CameraMath, RotateDragArithmeticAndLimits) {
  struct Case {
    const char *what;
    int x0, y0, x1, y1;
    float rot_z, azimuth;
  } cases[] = {
      {"right lowers rot_z", 100, 100, 140, 100, 15.0f, -40.0f},
      {"left raises rot_z", 100, 100, 60, 100, 35.0f, -40.0f},
      {"up raises azimuth", 100, 100, 100, 60, 25.0f, -30.0f},
      {"down lowers azimuth", 100, 100, 100, 120, 25.0f, -45.0f},
      {"azimuth upper limit", 0, 1000, 0, 0, 25.0f, 89.99f},
      {"azimuth lower limit", 0, 0, 0, 1000, 25.0f, -89.99f},
      {"rot_z unbounded", 2000, 0, 0, 0, 525.0f, -40.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    camera_globals_restore(camera_globals_startup());
    camera_mouse(camera_left_button, camera_button_down, c.x0, c.y0);
    EXPECT_EQ(camera_motion(c.x1, c.y1), 1);
    EXPECT_FLOAT_EQ(camRotZ, c.rot_z);
    EXPECT_FLOAT_EQ(camAzimuth, c.azimuth);
    EXPECT_FLOAT_EQ(camDistance, 6.5f);
    // Back to the press point: the start camera exactly, limits or not.
    EXPECT_EQ(camera_motion(c.x0, c.y0), 1);
    EXPECT_EQ(camRotZ, 25.0f);
    EXPECT_EQ(camAzimuth, -40.0f);
  }
}

TEST_F(CameraMath, ZoomDragArithmeticAndLimits) {
  struct Case {
    const char *what;
    int y0, y1;
    float distance;
  } cases[] = {
      {"up brings the eye nearer", 100, 80, 3.5f},
      {"down takes it away", 100, 120, 9.5f},
      {"near limit", 100, 0, 0.5f},
      {"far limit", 0, 1000, 100.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    camera_globals_restore(camera_globals_startup());
    camera_mouse(camera_right_button, camera_button_down, 7, c.y0);
    EXPECT_EQ(camera_motion(999, c.y1), 1);  // x plays no part in a zoom
    EXPECT_FLOAT_EQ(camDistance, c.distance);
    EXPECT_EQ(camRotZ, 25.0f);
    EXPECT_EQ(camAzimuth, -40.0f);
    EXPECT_EQ(camera_motion(0, c.y0), 1);
    EXPECT_EQ(camDistance, 6.5f);
  }
}

TEST_F(CameraMath, RightPressDuringALeftDragSwitchesToZoomAndBack) {
  camera_mouse(camera_left_button, camera_button_down, 100, 100);
  camera_motion(120, 100);
  EXPECT_FLOAT_EQ(camRotZ, 20.0f);

  camera_mouse(camera_right_button, camera_button_down, 120, 60);  // overwrites my, keeps mx
  camera_motion(130, 40);
  EXPECT_FLOAT_EQ(camDistance, 6.5f - 20 * 0.15f);
  EXPECT_FLOAT_EQ(camRotZ, 20.0f);

  camera_mouse(camera_right_button, camera_button_up, 130, 40);
  camera_motion(80, 60);  // rotates again: mx from the left press, my from the right press
  EXPECT_FLOAT_EQ(camRotZ, 25.0f + 20 * 0.25f);
  EXPECT_FLOAT_EQ(camAzimuth, -40.0f);
  EXPECT_FLOAT_EQ(camDistance, 6.5f - 20 * 0.15f);
}

}  // namespace
