/*
 * normal_cones.h - the cone of a block's normals (normal_cones.cpp), by
 * which a block that faces away from a ray is skipped unread. Internal to
 * the tracing layer, its tests and benchmarks.
 */
#ifndef INTERSECTION_NORMAL_CONES_H
#define INTERSECTION_NORMAL_CONES_H

#include "types.h"

/* intersection_fill_cone - the cone of the m lanes' normals normal[0 ..
 * m - 1] into cone[0 .. 3]: axis x, y, z and reach (see intersection_soa). */
void intersection_fill_cone(const vec3 *normal, int m, double *cone);

#endif /* INTERSECTION_NORMAL_CONES_H */
