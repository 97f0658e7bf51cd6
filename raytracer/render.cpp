/*
 * render.cpp - the render driver: one camera ray per pixel of the current
 * view into the framebuffer, progress in the window title, timing and ray
 * statistics on standard error.
 */
#include "render.h"

#include <GL/glut.h>
#include <sys/time.h>

#include <cmath>
#include <cstdio>

#include "camera_math.h"
#include "framebuffer.h"
#include "intersection.h"
#include "scene.h"
#include "shaders.h"

/* Level of a camera ray; levels 0 to 2 are traced. */
static const int camera_ray_level = 0;

void ray_trace(void) {
  fprintf(stderr, "Ray tracing ...");
  fflush(stderr);

  struct timeval t0, t1;
  gettimeofday(&t0, nullptr);

  num_triangles_tested = 0;
  num_shadow_rays_shot = 0;
  num_rays_shot = 0;
  intersection_prepare();

  /* Camera frame: forward towards the target, right and up in the picture.
   * up_vector needs no normalising: its two factors are orthonormal. */
  vec3 up_vector = v3_create(0.0f, 0.0f, 1.0f);
  vec3 forward_vector = v3_normalize(v3_subtract(scene_camera_lookat, scene_camera_position));
  vec3 right_vector = v3_normalize(v3_crossprod(forward_vector, up_vector));
  up_vector = v3_crossprod(right_vector, forward_vector);

  /* Image plane at distance 1 along forward_vector, spanning VFOV (degrees)
   * vertically and the framebuffer's aspect horizontally. */
  const double vfov_radians = VFOV / 180.0 * M_PI;
  const float image_plane_height = (float)(2.0 * tan(vfov_radians / 2.0));
  const float image_plane_width = image_plane_height * ((float)framebuffer_width / (float)framebuffer_height);

  char buf[128];
  for (int j = 0; j < framebuffer_height; j++) {
    /* Row 0 is the top of the picture: the offset along up_vector shrinks as j grows. */
    const float sy = (0.5f - ((float)j + 0.5f) / (float)framebuffer_height) * image_plane_height;
    for (int i = 0; i < framebuffer_width; i++) {
      /* Each ray passes through the centre of its pixel. */
      const float sx = (((float)i + 0.5f) / (float)framebuffer_width - 0.5f) * image_plane_width;
      vec3 direction =
          v3_add(v3_add(forward_vector, v3_multiply(right_vector, sx)), v3_multiply(up_vector, sy));
      vec3 color = ray_color(camera_ray_level, scene_camera_position, direction);
      put_pixel(i, j, color.x, color.y, color.z);
    }
    snprintf(buf, sizeof buf, "Ray-tracing ::: %.0f%% done", 100.0 * j / framebuffer_height);
    glutSetWindowTitle(buf);
  }

  gettimeofday(&t1, nullptr);
  glutSetWindowTitle("Ray-tracing ::: done");

  const float time_taken = (float)(t1.tv_sec - t0.tv_sec) + (float)(t1.tv_usec - t0.tv_usec) / 1000000.0f;
  fprintf(stderr, " done in %.1f seconds\n", time_taken);
  fflush(stderr);

  fprintf(stderr, "... %lld total rays shot, of which %d camera rays and %lld shadow rays\n", num_rays_shot,
          framebuffer_width * framebuffer_height, num_shadow_rays_shot);
  fflush(stderr);

  /* Every camera ray is counted, so num_rays_shot is never 0 here; the guard
   * keeps the average defined all the same. */
  const double avg = num_rays_shot > 0 ? (double)num_triangles_tested / (double)num_rays_shot : 0.0;
  fprintf(stderr, "... %lld triangles intersection tested (avg %.1f tri/ray)\n", num_triangles_tested, avg);
  fflush(stderr);
}
