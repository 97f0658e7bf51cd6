/*
 * raytracer.h - the ray tracer application: framebuffer, camera and view
 * controls, render driver, preview, and the GLUT entry points.
 */
#ifndef RAYTRACER_H
#define RAYTRACER_H

#include "types.h"

/* ---- framebuffer (framebuffer.cpp) ---- */
extern const int framebuffer_width;  /* 512 pixels */
extern const int framebuffer_height; /* 512 pixels */
extern const float VFOV;             /* vertical field of view, 45 degrees */
/* RGB, 3 bytes per pixel, row 0 at the top; allocated by init_opengl, never freed. */
extern byte *framebuffer;

/* put_pixel - store colour (r, g, b), nominally [0, 1], at column x, row y. */
void put_pixel(int x, int y, float r, float g, float b);
/* save_image - write the framebuffer as plain PPM to "image.ppm". */
void save_image(void);

/* ---- display loop (display.cpp) ---- */
extern int show_raytraced; /* 0: OpenGL preview, 1: ray-traced output */
extern int needs_rerender; /* 1 while the framebuffer is stale */
/* init_opengl - clear colour, framebuffer allocation, texture, material and
 * light-0 defaults, depth test. Ends the program (FATAL line, status -1)
 * when the framebuffer cannot be allocated. */
void init_opengl(void);
/* resize - GLUT reshape callback: viewport of w x h pixels, a height of 0 taken as 1. */
void resize(int w, int h);
/* draw_scene - GLUT display and idle callback: the preview, or the ray-traced
 * image (rendered first when needs_rerender is set); swaps the buffers. */
void draw_scene(void);

/* ---- camera and view controls (camera.cpp) ---- */
extern float camDistance; /* world units, dragged within [0.5, 100] */
extern float camRotZ;     /* degrees, unbounded */
extern float camAzimuth;  /* degrees, dragged within [-89.99, 89.99]; negative: eye above the xy plane */

/* Drag state: the camera when the current drag began, and the mouse position
 * then (GLUT window coordinates, y downwards). mouse_mode holds a GLUT button
 * number: GLUT_LEFT_BUTTON (0) rotate or idle, GLUT_RIGHT_BUTTON (2) zoom. */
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

/* camera_eye - the eye point of the current camera (target (0, 0, 0.5)). */
vec3 camera_eye(void);
/* camera_select_viewpoint - take viewpoints[idx], idx in [0, 5]. */
void camera_select_viewpoint(int idx);
/* camera_rotate_to - rotate from the saved reference to mouse (x, y), azimuth clamped. */
void camera_rotate_to(int x, int y);
/* camera_zoom_to - zoom from the saved reference to mouse row y, distance clamped. */
void camera_zoom_to(int y);
/* setup_camera - record the eye and target in scene_camera_position and
 * scene_camera_lookat and load the view into the current (modelview) matrix. */
void setup_camera(void);
/* key_pressed - GLUT keyboard callback: '1'..'6', 'q', 'r', 's'; x, y unused. */
void key_pressed(unsigned char key, int x, int y);
/* mouse_func - GLUT mouse callback: starts and ends drags (preview only). */
void mouse_func(int button, int state, int x, int y);
/* motion_func - GLUT motion callback: rotates or zooms by mouse_mode (preview only). */
void motion_func(int x, int y);

/* ---- render driver (render.cpp) ---- */
/* ray_trace - one camera ray per pixel from scene_camera_position towards
 * scene_camera_lookat into the framebuffer (VFOV vertically, row 0 at the
 * top); progress in the window title, time and ray counts on standard error.
 * Resets the intersection counters first, so they hold this rendering's totals. */
void ray_trace(void);

/* ---- OpenGL preview (preview.cpp) ---- */
/* draw_preview - the preview branch of draw_scene: projection, camera, lights, geometry. */
void draw_preview(void);

#endif /* RAYTRACER_H */
