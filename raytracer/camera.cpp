/*
 * camera.cpp - the orbiting camera and the view controls of the ray tracer.
 *
 * The eye sits camDistance units from the origin, turned camRotZ degrees
 * about the world z axis and tilted camAzimuth degrees out of the xy plane
 * (negative: above it), and always looks at (0, 0, 0.5) with z up.
 *
 * Keys:  '1'..'6' stored viewpoints (back to the preview, image stale)
 *        'r'      toggle preview / ray-traced output
 *        's'      save the framebuffer to image.ppm
 *        'q'      quit
 * Mouse (preview only):
 *        left drag   rotate, 0.25 degrees per pixel
 *        right drag  zoom, 0.15 units per pixel (up: nearer)
 */
#include "raytracer.h"

#include <GL/glu.h>
#include <GL/glut.h>

#include <cmath>
#include <cstdlib>

#include "scene.h"

float camDistance = 6.5f;
float camRotZ = 25.0f;
float camAzimuth = -40.0f;

float saved_camRotZ = 0.0f;
float saved_camAzimuth = 0.0f;
float saved_camDistance = 0.0f;
int mx = 0;
int my = 0;
int mouse_mode = 0;

const viewpoint viewpoints[6] = {
    {-40.0f, 25.0f, 6.5f},   {-27.5f, -30.5f, 2.0f}, {-73.8f, 37.0f, 3.8f},
    {46.2f, 0.0f, 6.2f},     {-35.0f, -187.2f, 2.8f}, {-80.3f, 27.0f, 1.1f},
};

/* pi as a double; angles in degrees become radians as angle / 180 * pi. */
static const double camera_pi = 3.141592653589793;

/* ---- camera arithmetic ---- */

vec3 camera_eye(void) {
  /* Angles rounded to float, then sines and cosines in double (std::cos of
   * a float would be the float overload). */
  float beta = camAzimuth / 180.0 * camera_pi;
  float gamma = camRotZ / 180.0 * camera_pi;
  float t = camDistance * std::cos((double)beta);
  float cz = -camDistance * std::sin((double)beta);
  float cx = t * std::cos((double)gamma);
  float cy = t * std::sin((double)gamma);
  return v3_create(cx, cy, cz);
}

void camera_select_viewpoint(int idx) {
  camAzimuth = viewpoints[idx].azimuth;
  camRotZ = viewpoints[idx].rot_z;
  camDistance = viewpoints[idx].distance;
}

void camera_rotate_to(int x, int y) {
  camRotZ = saved_camRotZ + (mx - x) * 0.25;
  camAzimuth = saved_camAzimuth + (my - y) * 0.25;
  if (camAzimuth > 89.99) camAzimuth = 89.99;
  if (camAzimuth < -89.99) camAzimuth = -89.99;
}

void camera_zoom_to(int y) {
  camDistance = saved_camDistance + (my - y) * (-0.15);
  if (camDistance < 0.5) camDistance = 0.5;
  if (camDistance > 100) camDistance = 100;
}

/* ---- GL view and GLUT callbacks ---- */

void setup_camera(void) {
  vec3 eye = camera_eye();
  scene_camera_position = eye;
  scene_camera_lookat = v3_create(0.0f, 0.0f, 0.5f);
  glLoadIdentity();
  gluLookAt(eye.x, eye.y, eye.z, 0.0, 0.0, 0.5, 0.0, 0.0, 1.0);
}

void key_pressed(unsigned char key, int x, int y) {
  (void)x;
  (void)y;
  if (key >= '1' && key <= '6') {
    camera_select_viewpoint(key - '1');
    show_raytraced = 0;
    needs_rerender = 1;
    glutPostRedisplay();
  } else if (key == 'q') {
    exit(0);
  } else if (key == 'r') {
    show_raytraced = 1 - show_raytraced;
    glutSetWindowTitle(show_raytraced ? "Ray-tracing [ray-traced output]" : "Ray-tracing [OpenGL view]");
    glutPostRedisplay();
  } else if (key == 's') {
    save_image();
  }
}

void mouse_func(int button, int state, int x, int y) {
  if (show_raytraced) return;
  if (state == GLUT_DOWN && mouse_mode == 0) {
    if (button == GLUT_LEFT_BUTTON) {
      mouse_mode = GLUT_LEFT_BUTTON;
      saved_camRotZ = camRotZ;
      saved_camAzimuth = camAzimuth;
      mx = x;
      my = y;
    } else if (button == GLUT_RIGHT_BUTTON) {
      mouse_mode = GLUT_RIGHT_BUTTON;
      saved_camDistance = camDistance;
      my = y;
    }
  } else if (state == GLUT_UP && button == mouse_mode) {
    mouse_mode = 0;
  }
}

void motion_func(int x, int y) {
  if (show_raytraced) return;
  if (mouse_mode == GLUT_LEFT_BUTTON) {
    camera_rotate_to(x, y);
    needs_rerender = 1;
  } else if (mouse_mode == GLUT_RIGHT_BUTTON) {
    camera_zoom_to(y);
    needs_rerender = 1;
  }
}
