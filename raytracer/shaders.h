/*
 * shaders.h - colour of a ray and of a hit.
 */
#ifndef SHADERS_H
#define SHADERS_H

#include "types.h"

/* Levels 0..2 are traced (below 0 like 0); from 3 on the background is returned at once. */
vec3 ray_color(int level, vec3 ray_origin, vec3 ray_direction);
vec3 shade(intersection_point ip);
vec3 shade_constant(intersection_point ip);
vec3 shade_matte(intersection_point ip);
vec3 shade_blinn_phong(intersection_point ip);
vec3 shade_reflection(intersection_point ip);

#endif /* SHADERS_H */
