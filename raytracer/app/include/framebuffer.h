/*
 * framebuffer.h - the ray-traced image in memory and its plain PPM file
 * (framebuffer.cpp).
 */
#ifndef FRAMEBUFFER_H
#define FRAMEBUFFER_H

#include "types.h"

extern const int framebuffer_width;  /* 512 pixels */
extern const int framebuffer_height; /* 512 pixels */
/* RGB, 3 bytes per pixel, row 0 at the top, framebuffer_width *
 * framebuffer_height pixels; null until init_opengl (display.h) allocates
 * it, never freed. */
extern byte *framebuffer;

/* put_pixel - store colour (r, g, b), nominally [0, 1], at column x, row y. */
void put_pixel(int x, int y, float r, float g, float b);
/* save_image - write the framebuffer as plain PPM to "image.ppm". */
void save_image(void);

#endif /* FRAMEBUFFER_H */
