/*
 * shaders.cpp - colour of a ray and of a hit.
 *
 * Every shader gives pure red for any hit; none reads its argument, the scene
 * or the lights, and none casts further rays. Nothing here keeps state, so
 * the render driver's workers call these functions concurrently.
 */
#include "shaders.h"

#include <new>
#include <vector>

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
  std::vector<intersection_point> ips;
  std::vector<int> hits;
  try {
    ips.resize((size_t)n);
    hits.resize((size_t)n);
  } catch (const std::bad_alloc &) {
    // No room for the records: one query per ray, the same colours and counts.
    for (int r = 0; r < n; r++) colors[r] = ray_color(level, ray_origin, ray_directions[r]);
    return;
  }
  // All directions are read before the first colour is written.
  intersection_nearest_tile(ips.data(), hits.data(), ray_origin, ray_directions, n);
  for (int r = 0; r < n; r++) {
    if (!hits[r]) {
      colors[r] = scene_background_color;
      continue;
    }
    ips[r].ray_level = level;
    colors[r] = shade(ips[r]);
  }
}
