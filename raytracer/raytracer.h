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

/* ---- display loop (main.cpp) ---- */
extern int show_raytraced; /* 0: OpenGL preview, 1: ray-traced output */
extern int needs_rerender; /* 1 while the framebuffer is stale */
void init_opengl(void);
void resize(int w, int h);
void draw_scene(void);

/* ---- camera and view controls (camera.cpp) ---- */
extern float camDistance; /* world units, dragged within [0.5, 100] */
extern float camRotZ;     /* degrees, unbounded */
extern float camAzimuth;  /* degrees, dragged within [-89.99, 89.99] */
void setup_camera(void);
void key_pressed(unsigned char key, int x, int y);
void mouse_func(int button, int state, int x, int y);
void motion_func(int x, int y);

/* ---- render driver (render.cpp) ---- */
void ray_trace(void);

/* ---- OpenGL preview (preview.cpp) ---- */
/* draw_preview - the preview branch of draw_scene: projection, camera, lights, geometry. */
void draw_preview(void);

#endif /* RAYTRACER_H */
