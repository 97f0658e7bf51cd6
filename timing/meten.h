/*
 * meten.h - measurement driver of the cache stride test.
 *
 * main allocates `data` (size ints, uninitialised), then times two phases
 * over it, fillArray and sumArray, each repeating its pass until at least one
 * second of real time has accumulated, and prints per phase a banner and a
 * result line on standard output. A failure (no memory for the array, no interval timer, or a timer
 * whose readings keep failing) is reported in one line on standard error and
 * ends the program with status 1.
 *
 * Built with CACHETEST_SIZE_VARIABLES defined, `size` and `stride` are
 * module-level variables of this module; otherwise they are constants.
 */
#ifndef METEN_H
#define METEN_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef CACHETEST_SIZE_VARIABLES
/* Number of ints in the array (20,000,000). */
extern int size;
/* Distance between two consecutive accesses, in elements (100,000). */
extern int stride;
#else
/* Number of ints in the array. */
static const int size = 20000000;
/* Distance between two consecutive accesses, in elements. */
static const int stride = 100000;
#endif

/* The array walked by the passes: size ints, allocated by main, never freed. */
extern int *data;

/* A pass over an array: (array, number of elements, stride) -> result. */
typedef int (*array_pass)(int *array, int size, int stride);

/* Consecutive failed timer readings after which a phase gives up. */
enum { max_failed_readings = 3 };

/*
 * time_single_fn - run pass on data, size and stride repeatedly until the
 * accumulated real time reaches 1.0 s, timed by an interval of its own that is
 * kept (never released) until the process ends.
 *   real, user, sys: accumulators in seconds; each successful lap is added.
 *     A failed reading adds nothing (the next good one covers its pass too).
 * Returns 0 when one second has accumulated; -1, after reporting on standard
 * error, if no interval could be created (no pass runs) or max_failed_readings
 * readings in a row failed.
 */
int time_single_fn(array_pass pass, double *real, double *user, double *sys);

/*
 * time_fn - time_single_fn, then on success print
 * "size = %ld, stride = %ld, time = %.3f (us: %.3f, sy: %.3f)" with the
 * accumulated totals. Returns the result of time_single_fn; on failure no
 * result line is printed.
 */
int time_fn(array_pass pass, double *real, double *user, double *sys);

#ifdef __cplusplus
}
#endif

#endif
