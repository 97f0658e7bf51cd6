/*
 * camera_math.h - the ray tracer's camera without GL: its parameters, the
 * stored viewpoints, the drag reference, and the arithmetic that turns the
 * parameters into the eye and target points (owned by camera_math.cpp).
 * This is where the camera is described; the window layer's view and
 * controls (camera.h) only call it.
 *
 * The eye sits camDistance units from the origin, turned camRotZ degrees
 * about the world z axis and tilted camAzimuth degrees out of the xy plane
 * (negative: above it); it always looks at (0, 0, 0.5) with z up. The
 * preview's GL view (setup_camera, camera.h) and the render path (draw_scene,
 * display.h) take the eye from the same function, so both views show the
 * same camera to the bit. Nothing here includes or calls GL or GLUT.
 */
#ifndef CAMERA_MATH_H
#define CAMERA_MATH_H

#include "types.h"

/* pi as the double 3.141592653589793; degrees become radians as angle / 180 * pi. */
extern const double camera_pi;
/* Vertical field of view of both views, 45 degrees; the aspect is 1. */
extern const float VFOV;

/* Camera parameters; the start-up camera is viewpoint '1'. */
extern float camDistance; /* world units, dragged within [0.5, 100] */
extern float camRotZ;     /* degrees, unbounded */
extern float camAzimuth;  /* degrees, dragged within [-89.99, 89.99]; negative: eye above the xy plane */

/* The GLUT numbers of the mouse buttons and button states that camera_mouse
 * takes and mouse_mode holds (GLUT_LEFT_BUTTON, GLUT_RIGHT_BUTTON, GLUT_DOWN,
 * GLUT_UP); the window layer checks at compile time that GLUT agrees. */
enum {
  camera_left_button = 0,
  camera_right_button = 2,
  camera_button_down = 0,
  camera_button_up = 1,
};

/* Drag state, all 0 at start: the camera when the current drag began, and
 * the mouse position then (GLUT window coordinates, y downwards; mx is taken
 * for rotate drags only). mouse_mode holds a GLUT button number:
 * camera_left_button (0) rotate or idle, camera_right_button (2) zoom. */
extern float saved_camRotZ;
extern float saved_camAzimuth;
extern float saved_camDistance;
extern int mx;
extern int my;
extern int mouse_mode;

/* A stored camera: angles in degrees, distance in world units. */
typedef struct viewpoint {
  float azimuth;
  float rot_z;
  float distance;
} viewpoint;
/* The viewpoints of keys '1' to '6'; '1' is the start-up camera. */
extern const viewpoint viewpoints[6];

/*
 * camera_eye - the eye point of the current camera parameters. The angles
 * are rounded to float, their sines and cosines taken in double, and each
 * product stored as a float. NaN parameters give a NaN eye.
 */
vec3 camera_eye(void);

/* camera_lookat - the point every camera looks at, (0, 0, 0.5). */
vec3 camera_lookat(void);

/*
 * camera_record - store camera_eye() and camera_lookat() of the current
 * parameters in scene_camera_position and scene_camera_lookat (scene.h),
 * which the render driver traces from.
 */
void camera_record(void);

/* camera_select_viewpoint - take the parameters of viewpoints[idx], idx in [0, 5]. */
void camera_select_viewpoint(int idx);

/*
 * camera_rotate_to - the rotate drag at mouse (x, y): camRotZ and camAzimuth
 * from the saved angles and mx, my, 0.25 degrees per pixel; camAzimuth
 * limited to [-89.99, 89.99].
 */
void camera_rotate_to(int x, int y);

/*
 * camera_zoom_to - the zoom drag at mouse row y: camDistance from
 * saved_camDistance and my, 0.15 units per pixel (up: nearer), limited to
 * [0.5, 100].
 */
void camera_zoom_to(int y);

/*
 * camera_mouse - a mouse button event of the preview at mouse (x, y) (GLUT
 * window coordinates). button, state: the GLUT button number and
 * camera_button_down or camera_button_up. A press while mouse_mode is 0
 * (idle, or a rotate drag) starts a drag: the left button saves camRotZ,
 * camAzimuth, x and y (a rotate drag, mouse_mode 0); the right button saves
 * camDistance and y (a zoom drag, mouse_mode camera_right_button), keeping
 * mx. A release of the button in mouse_mode returns it to 0. Every other
 * event changes nothing.
 */
void camera_mouse(int button, int state, int x, int y);

/*
 * camera_motion - the mouse moved to (x, y) in the preview: the rotate drag
 * (mouse_mode 0, camera_rotate_to) or the zoom drag (camera_right_button,
 * camera_zoom_to). Returns 1 when it moved the camera, so the image is
 * stale; 0 for any other mouse_mode.
 */
int camera_motion(int x, int y);

#endif /* CAMERA_MATH_H */
