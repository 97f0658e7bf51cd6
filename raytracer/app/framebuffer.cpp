/*
 * framebuffer.cpp - the ray-traced image in memory and its plain PPM file.
 */
#include "framebuffer.h"

#include <cmath>
#include <cstdio>

const int framebuffer_width = 512;
const int framebuffer_height = 512;
byte *framebuffer = nullptr;

/* ---- helpers ---- */

/* The module's one error path: one line on standard error. */
static void framebuffer_error(const char *message) {
  fprintf(stderr, "%s\n", message);
  fflush(stderr);
}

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

void save_image(void) {
  FILE *f = fopen("image.ppm", "w");
  if (f == nullptr) {
    framebuffer_error("Could not create image file");
    return;
  }

  /* One formatted value per call through the stream's buffer; the first
   * failing write stops the loop. */
  bool ok = fprintf(f, "P3\n# Raytraced image\n%d %d\n255\n", framebuffer_width, framebuffer_height) >= 0;
  const int n = framebuffer_width * framebuffer_height * 3;
  for (int k = 0; ok && k < n; k++) ok = fprintf(f, "%d\n", framebuffer[k]) >= 0;

  /* fclose flushes what is still buffered, so it can fail too. */
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    framebuffer_error("Could not write image file image.ppm");
    return;
  }

  printf("Image saved to image.ppm\n");
  fflush(stdout);
}
