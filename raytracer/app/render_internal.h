/*
 * render_internal.h - the settings and seams of the render driver
 * (render.cpp), for its tests and benchmarks. Not part of the interface other
 * modules use.
 */
#ifndef RENDER_INTERNAL_H
#define RENDER_INTERNAL_H

#include <sys/time.h>

#include "intersection.h"
#include "render.h"

/*
 * The settings of one rendering: how many threads, which query path, which
 * clock. Every setting gives the same image, titles and counters; they
 * differ in speed (and, for the clock, in the time printed) only.
 */
typedef struct render_settings {
  int workers;                       /* threads that compute rows and build the query data; < 1 counts as 1.
                                      * With 1, the calling thread renders alone, without threads. */
  intersection_path path;            /* the queries' path (intersection_use_path) */
  void (*clock)(struct timeval *tv); /* the wall clock read for t0 and t1; not null */
} render_settings;

/*
 * render_cpu_count - the CPUs this process may run on: those of its
 * affinity mask (sched_getaffinity; under taskset -c 0-3 it is 4), or
 * std::thread::hardware_concurrency() where the mask cannot be read; at
 * least 1. The default worker count.
 */
int render_cpu_count(void);

/* render_default_settings - what ray_trace and render_rows take: workers
 * render_cpu_count(), the default query path, gettimeofday. */
render_settings render_default_settings(void);

/* ray_trace_with - ray_trace with the given settings; the queries keep the
 * settings' path after it returns. */
void ray_trace_with(render_title_fn show_title, const render_settings *settings);

/*
 * render_rows - ray_trace's work for rows first .. first + count - 1 only
 * (clamped to the picture): counters reset, rays shot, pixels stored; no
 * titles and no console lines. For benchmarks that time a band of a big
 * scene. render_rows_with takes the given settings (its clock is not read),
 * render_rows the defaults.
 */
void render_rows_with(int first, int count, const render_settings *settings);
void render_rows(int first, int count);

#endif /* RENDER_INTERNAL_H */
