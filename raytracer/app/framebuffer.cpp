/*
 * framebuffer.cpp - the ray-traced image in memory and its plain PPM file.
 */
#include "framebuffer.h"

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
 * The byte for a colour component nominally in [0, 1]: the truncated product
 * with 255, saturated to [0, 255]. NaN gives 0. The range checks come before
 * the conversion so that it never sees a value an int cannot hold.
 */
static byte component_to_byte(float c) {
  float v = c * 255.0f;
  if (!(v > 0.0f)) return 0; /* negative, zero or NaN */
  if (v >= 255.0f) return 255;
  return (byte)(int)v;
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
