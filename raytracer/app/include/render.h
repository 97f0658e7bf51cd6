/*
 * render.h - the render driver (render.cpp). It shows its progress through a
 * title function its caller hands in, so it calls no GL or GLUT itself.
 */
#ifndef RENDER_H
#define RENDER_H

/* A function that shows a window title: the window layer passes
 * glutSetWindowTitle, tests a recorder. title is a NUL-terminated string
 * valid for the call only. */
typedef void (*render_title_fn)(const char *title);

/* ray_trace - one camera ray per pixel from scene_camera_position towards
 * scene_camera_lookat into the framebuffer (VFOV vertically, row 0 at the
 * top); time and ray counts on standard error. show_title gets the progress
 * title after each row and the final title (window_titles.h), always on the
 * calling thread; null shows none. Resets the intersection counters first,
 * so they hold this rendering's totals. The caller sets the two camera
 * points first (draw_scene: camera_record). Renders on every CPU of the
 * process's affinity mask, on the default query path, timed by
 * gettimeofday (the defaults; tests and benchmarks choose others through
 * ray_trace_with, render_internal.h). */
void ray_trace(render_title_fn show_title);

#endif /* RENDER_H */
