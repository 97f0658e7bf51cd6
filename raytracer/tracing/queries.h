/*
 * queries.h - what the queries (intersection.cpp) share with the rest of
 * the tracing layer: the path they take and the calling thread's
 * triangle-test counter. Internal to the layer, its tests and benchmarks.
 */
#ifndef INTERSECTION_QUERIES_H
#define INTERSECTION_QUERIES_H

#include "intersection.h"

/* intersection_query_path - the path of the last intersection_use_path
 * (the default path before the first), which the queries take. */
intersection_path intersection_query_path(void);

/* intersection_tests_counter - the triangle-test counter the calling thread counts into. */
long long &intersection_tests_counter(void);

#endif /* INTERSECTION_QUERIES_H */
