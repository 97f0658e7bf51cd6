/*
 * window_titles.h - the titles of the ray tracer's window, each written
 * once. The scripts that drive the window (scripts/gui_drive, and through it
 * run_demo, the screenshot script and the start-up benchmark) read them from
 * this file, so each stays a #define of one string literal on one line.
 */
#ifndef WINDOW_TITLES_H
#define WINDOW_TITLES_H

/* The title the window opens with (main). */
#define WINDOW_TITLE_START "Ray tracing"

/* After 'r': the preview or the ray-traced image is shown (camera). */
#define WINDOW_TITLE_PREVIEW "Ray-tracing [OpenGL view]"
#define WINDOW_TITLE_RAYTRACED "Ray-tracing [ray-traced output]"

/* While a rendering runs, this prefix and then the share of rows done,
 * "N% done" (render). */
#define WINDOW_TITLE_RENDERING "Ray-tracing ::: "

/* Once a rendering has ended (render). */
#define WINDOW_TITLE_DONE "Ray-tracing ::: done"

#endif /* WINDOW_TITLES_H */
