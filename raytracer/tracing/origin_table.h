/*
 * origin_table.h - the origin table of the camera's eye (origin_table.cpp),
 * which the queries from exactly that origin read. Internal to the tracing
 * layer, its tests and benchmarks.
 */
#ifndef INTERSECTION_ORIGIN_TABLE_H
#define INTERSECTION_ORIGIN_TABLE_H

#include "types.h"

/* intersection_origin_table_for - the eye's origin table
 * (intersection_prepare_origin) when it was made for exactly this origin,
 * bit for bit, and the copy is current; else null. */
const float *intersection_origin_table_for(vec3 ray_origin);

/* intersection_origin_table_release - give the table's memory back and
 * forget its origin: a changed scene's preparation does so before it makes
 * the new copy, whose lanes the old table no longer matches. */
void intersection_origin_table_release(void);

#endif /* INTERSECTION_ORIGIN_TABLE_H */
