/*
 * edge_slots.h - which edge each lane of a block tests first
 * (edge_slots.cpp). Internal to the tracing layer, its tests and
 * benchmarks.
 */
#ifndef INTERSECTION_EDGE_SLOTS_H
#define INTERSECTION_EDGE_SLOTS_H

#include "triangle_copy.h"

/* intersection_first_slots - first_out[l] (0 .. 2), the scene corner lane
 * l's edge slot 0 starts at, for the lanes of a block from their corners
 * c[corner][axis][lane] and normals n[axis][lane] (zero past the m lanes
 * that hold triangles); the choice is described in edge_slots.cpp. */
void intersection_first_slots(const float c[3][3][INTERSECTION_BLOCK], const float n[3][INTERSECTION_BLOCK], int m,
                              int *first_out);

#endif /* INTERSECTION_EDGE_SLOTS_H */
