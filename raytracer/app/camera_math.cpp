/*
 * camera_math.cpp - the camera parameters, the drag state and their
 * arithmetic (see camera_math.h). No GL: tests and the render path link it
 * without a window.
 */
#include "camera_math.h"

#include <cmath>

#include "scene.h"
#include "v3math.h"

const double camera_pi = 3.141592653589793;
const float VFOV = 45.0f;

float camDistance = 6.5f;
float camRotZ = 25.0f;
float camAzimuth = -40.0f;

// Drags compute from these press-time copies rather than from the previous motion event, so
// rounding and clamping don't accumulate.
float saved_camRotZ = 0.0f;
float saved_camAzimuth = 0.0f;
float saved_camDistance = 0.0f;
int mx = 0;
int my = 0;
int mouse_mode = 0;

// Fields run azimuth, rot_z, distance. Row 0 repeats the initial values of the three camera
// parameters above, so change both together.
const viewpoint viewpoints[6] = {
    {-40.0f, 25.0f, 6.5f},   {-27.5f, -30.5f, 2.0f}, {-73.8f, 37.0f, 3.8f},
    {46.2f, 0.0f, 6.2f},     {-35.0f, -187.2f, 2.8f}, {-80.3f, 27.0f, 1.1f},
};

vec3 camera_eye(void) {
  /* Angles rounded to float, then sines and cosines in double (std::cos of
   * a float would be the float overload). */
  float beta = camAzimuth / 180.0 * camera_pi;
  float gamma = camRotZ / 180.0 * camera_pi;
  float t = camDistance * std::cos((double)beta);
  // The minus lifts the eye for negative azimuths: -40 degrees at distance 6.5 gives cz of about
  // 4.18 and t of about 4.98.
  float cz = -camDistance * std::sin((double)beta);
  float cx = t * std::cos((double)gamma);
  float cy = t * std::sin((double)gamma);
  return v3_create(cx, cy, cz);
}

vec3 camera_lookat(void) { return v3_create(0.0f, 0.0f, 0.5f); }

void camera_record(void) {
  scene_camera_position = camera_eye();
  scene_camera_lookat = camera_lookat();
}

void camera_select_viewpoint(int idx) {
  // idx is not range-checked. The saved_ values stay untouched, so a motion during a running drag
  // recomputes its parameters from them.
  camAzimuth = viewpoints[idx].azimuth;
  camRotZ = viewpoints[idx].rot_z;
  camDistance = viewpoints[idx].distance;
}

void camera_rotate_to(int x, int y) {
  camRotZ = saved_camRotZ + (mx - x) * 0.25;
  camAzimuth = saved_camAzimuth + (my - y) * 0.25;
  // At 90 degrees the view direction would be parallel to z, and make_frame's cross product with
  // the up vector would vanish.
  if (camAzimuth > 89.99) camAzimuth = 89.99;
  if (camAzimuth < -89.99) camAzimuth = -89.99;
}

void camera_zoom_to(int y) {
  // Moving up 20 pixels from the press gives 20 * -0.15 = -3, so 6.5 becomes 3.5.
  camDistance = saved_camDistance + (my - y) * (-0.15);
  if (camDistance < 0.5) camDistance = 0.5;
  if (camDistance > 100) camDistance = 100;
}

void camera_mouse(int button, int state, int x, int y) {
  if (state == camera_button_down && mouse_mode == 0) {
    if (button == camera_left_button) {
      mouse_mode = camera_left_button;
      saved_camRotZ = camRotZ;
      saved_camAzimuth = camAzimuth;
      mx = x;
      my = y;
    } else if (button == camera_right_button) {
      mouse_mode = camera_right_button;
      saved_camDistance = camDistance;
      my = y;
    }
  } else if (state == camera_button_up && button == mouse_mode) {
    mouse_mode = 0;
  }
}

int camera_motion(int x, int y) {
  if (mouse_mode == camera_left_button) {
    camera_rotate_to(x, y);
    return 1;
  }
  if (mouse_mode == camera_right_button) {
    camera_zoom_to(y);
    return 1;
  }
  return 0;
}
