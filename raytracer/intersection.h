/*
 * intersection.h - nearest-hit and shadow queries against the whole scene,
 * and the statistics counters they raise (owned by the intersection module).
 */
#ifndef INTERSECTION_H
#define INTERSECTION_H

#include "types.h"

extern long long num_rays_shot;        /* rays sent into the scene */
extern long long num_shadow_rays_shot; /* shadow rays */
extern long long num_triangles_tested; /* ray-triangle tests made */

/*
 * find_first_intersection - the nearest hit with t < 1e6 along the ray.
 * ray_direction need not be unit length. Returns 1 and fills *ip (ray_level
 * left undefined) on a hit; returns 0 and leaves *ip untouched otherwise.
 */
int find_first_intersection(intersection_point *ip, vec3 ray_origin, vec3 ray_direction);

/* shadow_check - 1 when the ray meets any sphere or triangle at some t >= 0, else 0. */
int shadow_check(vec3 ray_origin, vec3 ray_direction);

/*
 * intersection_prepare - (re)build the query acceleration data from the
 * current scene arrays. Call after the scene arrays change; ray_trace calls
 * it at the start of every rendering. The queries stay correct without it
 * (they detect a stale copy by the arrays' sizes and addresses and fall back
 * to the scalar tests), but in-place edits of the arrays need a new call.
 */
void intersection_prepare(void);

#endif /* INTERSECTION_H */
