/*
 * display.h - the display loop of the ray tracer (display.cpp): one-time GL
 * set-up, the reshape callback, and the display/idle callback that shows the
 * OpenGL preview or the ray-traced framebuffer.
 */
#ifndef DISPLAY_H
#define DISPLAY_H

extern int show_raytraced; /* 0: OpenGL preview, 1: ray-traced output */
/* 1 while the framebuffer does not show the current camera parameters: set
 * at start and by every camera change, cleared as a rendering starts. */
extern int needs_rerender;

/* init_opengl - clear colour, framebuffer allocation, texture, material and
 * light-0 defaults, depth test. Ends the program (FATAL line, status -1)
 * when the framebuffer cannot be allocated. */
void init_opengl(void);
/* resize - GLUT reshape callback: viewport of w x h pixels, a height of 0 taken as 1. */
void resize(int w, int h);
/* draw_scene - GLUT display and idle callback: the preview, or the ray-traced
 * image, rendered first when needs_rerender is set, from the camera that the
 * camera parameters describe at that moment (camera_record); swaps the
 * buffers. */
void draw_scene(void);

#endif /* DISPLAY_H */
