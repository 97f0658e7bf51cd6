/*
 * shaders.cpp - colour of a ray and of a hit.
 *
 * Every shader gives pure red for any hit; none reads its argument, the scene
 * or the lights, and none casts further rays. Nothing here keeps state, so
 * the render driver's workers call these functions concurrently.
 */
#include "shaders.h"

#include "intersection.h"
#include "scene.h"

/* Deepest ray level that is still traced; deeper rays see the background. */
static const int max_traced_level = 2;

vec3 shade_constant(intersection_point ip) {
  (void)ip;
  return v3_create(1.0f, 0.0f, 0.0f);
}

vec3 shade_matte(intersection_point ip) {
  (void)ip;
  return v3_create(1.0f, 0.0f, 0.0f);
}

vec3 shade_blinn_phong(intersection_point ip) {
  (void)ip;
  return v3_create(1.0f, 0.0f, 0.0f);
}

vec3 shade_reflection(intersection_point ip) {
  (void)ip;
  return v3_create(1.0f, 0.0f, 0.0f);
}

vec3 shade(intersection_point ip) { return shade_constant(ip); }

vec3 ray_color(int level, vec3 ray_origin, vec3 ray_direction) {
  if (level > max_traced_level) return scene_background_color;

  intersection_point ip;
  if (!find_first_intersection(&ip, ray_origin, ray_direction)) return scene_background_color;

  ip.ray_level = level;
  return shade(ip);
}

void ray_color_tile(int level, vec3 ray_origin, const vec3 *ray_directions, int n, vec3 *colors) {
  if (level > max_traced_level) {
    for (int r = 0; r < n; r++) colors[r] = scene_background_color;
    return;
  }
  for (int first = 0; first < n; first += INTERSECTION_TILE_MAX) {
    const int m = n - first < INTERSECTION_TILE_MAX ? n - first : INTERSECTION_TILE_MAX;
    intersection_point ips[INTERSECTION_TILE_MAX];
    int hits[INTERSECTION_TILE_MAX];
    intersection_nearest_tile(ips, hits, ray_origin, ray_directions + first, m);
    for (int r = 0; r < m; r++) {
      if (!hits[r]) {
        colors[first + r] = scene_background_color;
        continue;
      }
      ips[r].ray_level = level;
      colors[first + r] = shade(ips[r]);
    }
  }
}
