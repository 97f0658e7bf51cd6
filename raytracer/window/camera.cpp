/*
 * camera.cpp - the GL view of the orbiting camera and the view controls of
 * the ray tracer. The camera itself, its parameters and their arithmetic are
 * described in camera_math.h; the callbacks only translate events into its
 * calls.
 *
 * Keys:  '1'..'6' stored viewpoints (back to the preview, image stale)
 *        'r'      toggle preview / ray-traced output
 *        's'      save the framebuffer to image.ppm
 *        'q'      quit
 * Mouse (preview only):
 *        left drag   rotate, 0.25 degrees per pixel
 *        right drag  zoom, 0.15 units per pixel (up: nearer)
 */
#include "camera.h"

#include <GL/glu.h>
#include <GL/glut.h>

#include <cstdlib>

#include "camera_math.h"
#include "display.h"
#include "framebuffer.h"
#include "scene.h"
#include "window_titles.h"

/* camera_mouse takes GLUT's numbers as they come. */
static_assert(camera_left_button == GLUT_LEFT_BUTTON && camera_right_button == GLUT_RIGHT_BUTTON &&
                  camera_button_down == GLUT_DOWN && camera_button_up == GLUT_UP,
              "camera_math.h's mouse numbers are GLUT's");

/* ---- GL view and GLUT callbacks ---- */

void setup_camera(void) {
  camera_record();
  const vec3 eye = scene_camera_position, target = scene_camera_lookat;
  glLoadIdentity();
  gluLookAt(eye.x, eye.y, eye.z, target.x, target.y, target.z, 0.0, 0.0, 1.0);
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
    glutSetWindowTitle(show_raytraced ? WINDOW_TITLE_RAYTRACED : WINDOW_TITLE_PREVIEW);
    glutPostRedisplay();
  } else if (key == 's') {
    save_image();
  }
}

void mouse_func(int button, int state, int x, int y) {
  if (!show_raytraced) camera_mouse(button, state, x, y);
}

void motion_func(int x, int y) {
  if (!show_raytraced && camera_motion(x, y)) needs_rerender = 1;
}
