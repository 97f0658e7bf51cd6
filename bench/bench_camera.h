// bench_camera.h - the render driver's camera frame (make_frame in
// render.cpp) for the benchmarks that shoot its rays themselves: the image
// plane at distance 1, VFOV degrees high; the direction through the centre
// of pixel (i, j), row 0 at the top, in the same float operations.
#ifndef BENCH_CAMERA_H
#define BENCH_CAMERA_H

#include <cmath>

#include "camera_math.h"
#include "framebuffer.h"
#include "v3math.h"

struct camera_frame {
  vec3 forward, right, up;
  float plane_w, plane_h;
};

static inline camera_frame make_camera_frame(vec3 eye, vec3 at) {
  camera_frame f;
  f.forward = v3_normalize(v3_subtract(at, eye));
  f.right = v3_normalize(v3_crossprod(f.forward, v3_create(0, 0, 1)));
  f.up = v3_crossprod(f.right, f.forward);
  f.plane_h = (float)(2.0 * tan(VFOV / 180.0 * camera_pi / 2.0));
  f.plane_w = f.plane_h * ((float)framebuffer_width / (float)framebuffer_height);
  return f;
}

static inline vec3 camera_ray(const camera_frame &f, int i, int j) {
  const float sy = (0.5f - ((float)j + 0.5f) / (float)framebuffer_height) * f.plane_h;
  const float sx = (((float)i + 0.5f) / (float)framebuffer_width - 0.5f) * f.plane_w;
  return v3_add(v3_add(f.forward, v3_multiply(f.right, sx)), v3_multiply(f.up, sy));
}

#endif
