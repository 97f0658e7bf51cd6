/*
 * shaders.cpp - colour of a ray and of a hit.
 *
 * Every shader gives pure red for any hit; none reads its argument, the scene
 * or the lights, and none casts further rays.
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
