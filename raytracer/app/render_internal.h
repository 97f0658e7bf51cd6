/*
 * render_internal.h - knobs and seams of the render driver (render.cpp), for
 * its tests and benchmarks. Not part of the interface other modules use.
 */
#ifndef RENDER_INTERNAL_H
#define RENDER_INTERNAL_H

#include <sys/time.h>

/*
 * render_worker_override - threads that compute rows in ray_trace and
 * build its query data: -1 (the default) takes the CPUs of the process's
 * affinity mask (intersection_cpu_count); n >= 1 takes n. With 1, the
 * calling thread renders alone, without threads. Set it only between
 * renderings.
 */
extern int render_worker_override;

/* render_workers - the number of threads the next rendering uses, for its
 * rows and for intersection_prepare_on. */
int render_workers(void);

/*
 * render_clock - the wall clock ray_trace reads for t0 and t1: gettimeofday
 * unless a test scripts the readings. Set it only between renderings.
 */
extern void (*render_clock)(struct timeval *tv);

/*
 * render_rows - ray_trace's work for rows first .. first + count - 1 only
 * (clamped to the picture): counters reset, rays shot, pixels stored; no
 * titles and no console lines. For benchmarks that time a band of a big
 * scene.
 */
void render_rows(int first, int count);

#endif /* RENDER_INTERNAL_H */
