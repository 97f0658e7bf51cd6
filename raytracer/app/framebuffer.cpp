/*
 * framebuffer.cpp - the ray-traced image in memory and its plain PPM file.
 */
#include "framebuffer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "file_save.h"

const int framebuffer_width = 512;
const int framebuffer_height = 512;
byte *framebuffer = nullptr;

/* The image file of save_image, in the current directory. */
static const char image_name[] = "image.ppm";

/* ---- helpers ---- */

/*
 * The byte for a colour component nominally in [0, 1]: the low eight bits of
 * the product with 255 truncated toward zero, not clamped (1.2 gives 306,
 * stored as 50; -0.1 gives -25, stored as 231); callers keep components in
 * [0, 1]. The product is truncated through a 64-bit integer, so a product
 * of 2^31 or more keeps its own low eight bits, which are 0: every float of
 * that size is a multiple of 256. So is every float of 2^63 or more, where
 * the conversion would be undefined; those, infinities and NaN give 0.
 */
static byte component_to_byte(float c) {
  const float v = c * 255.0f;
  if (!(fabsf(v) < 9223372036854775808.0f)) return 0; /* 2^63, NaN */
  return (byte)(long long)v; /* to byte keeps the low eight bits */
}

/*
 * Write the plain PPM text of the framebuffer to f, one formatted value per
 * call through the stream's buffer, and flush it. Returns 0 when every step
 * succeeded, else the errno of the first one that failed (the following
 * steps are not tried).
 */
static int write_ppm(FILE *f, const void *) {
  if (fprintf(f, "P3\n# Raytraced image\n%d %d\n255\n", framebuffer_width, framebuffer_height) < 0) return errno;
  const int n = framebuffer_width * framebuffer_height * 3;
  for (int k = 0; k < n; k++)
    if (fprintf(f, "%d\n", framebuffer[k]) < 0) return errno;
  return fflush(f) == 0 ? 0 : errno;
}

/* ---- public ---- */

void put_pixel(int x, int y, float r, float g, float b) {
  if (x < 0 || x >= framebuffer_width || y < 0 || y >= framebuffer_height) {
    printf("put_pixel(): x, y coordinates (%d, %d) outside of visible area!\n", x, y);
    return;
  }
  byte *p = framebuffer + 3 * (framebuffer_width * y + x);
  p[0] = component_to_byte(r);
  p[1] = component_to_byte(g);
  p[2] = component_to_byte(b);
}

void framebuffer_allocate(void) {
  framebuffer = (byte *)calloc((size_t)framebuffer_width * framebuffer_height * 3, 1);
  if (framebuffer == nullptr) fatal("Could not allocate the framebuffer", nullptr);
}

void framebuffer_fill_white(void) { memset(framebuffer, 255, (size_t)framebuffer_width * framebuffer_height * 3); }

void save_image(void) { save_image_to(image_name); }

int save_image_to(const char *path) {
  const file_save_job job = {write_ppm, nullptr, 0};
  return file_save(path, &job);
}
