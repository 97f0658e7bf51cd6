/*
 * shaders.h - colour of a ray and of a hit.
 */
#ifndef SHADERS_H
#define SHADERS_H

#include "types.h"

/*
 * ray_color - the colour seen along a ray: shade() of the nearest hit, or
 * scene_background_color on a miss.
 *   level:         ray depth; 0..2 are traced (below 0 like 0), from 3 on the
 *                  background is returned without a query or a counter change.
 *   ray_direction: need not be unit length.
 */
vec3 ray_color(int level, vec3 ray_origin, vec3 ray_direction);
/*
 * ray_color_tile - ray_color for n rays of one origin at once:
 * colors[r] = ray_color(level, ray_origin, ray_directions[r]), with the same
 * queries counted, the nearest hits found by one intersection_nearest_tile
 * call for all n. colors may be ray_directions itself. Safe on several
 * threads at once, as ray_color is.
 */
void ray_color_tile(int level, vec3 ray_origin, const vec3 *ray_directions, int n, vec3 *colors);
/* shade - the colour of a hit; the same as shade_constant. */
vec3 shade(intersection_point ip);
/* The four shaders: each returns pure red (1, 0, 0) for any hit, reads
 * nothing and casts no further rays. */
vec3 shade_constant(intersection_point ip);
vec3 shade_matte(intersection_point ip);
vec3 shade_blinn_phong(intersection_point ip);
vec3 shade_reflection(intersection_point ip);

#endif /* SHADERS_H */
