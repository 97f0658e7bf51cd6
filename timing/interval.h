/*
 * interval.h - wall-clock, user and system time between two moments.
 *
 * An interval is started by newInterval and read by timeInterval; every
 * successful reading reports the time since the interval was started or last
 * read and restarts it, so successive readings are consecutive laps whose sum
 * is the time from creation to the last reading. Single-threaded. Nothing is
 * printed; failures are reported through return values.
 */
#ifndef INTERVAL_H
#define INTERVAL_H

#include <sys/time.h>
#include <sys/times.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The start stamps of one interval. */
typedef struct IntervalRecord {
  struct timeval wall; /* wall clock from gettimeofday */
  struct tms cpu;      /* process times from times(), in clock ticks; only
                          tms_utime and tms_stime are read */
} IntervalRecord;

/* Clock ticks per second: 0 until the first newInterval that obtains a record
   sets it from sysconf(_SC_CLK_TCK); never changed afterwards. */
extern long MY_CLK_TCK;

/*
 * newInterval - start a new interval now.
 * Returns a zero-filled heap record holding the start stamps, owned by the
 * caller (release with delInterval), or NULL if no memory could be obtained.
 */
IntervalRecord *newInterval(void);

/*
 * timeInterval - read an interval and restart it.
 *   interval: the handle from newInterval.
 *   real, user, sys: receive the wall-clock, user CPU and system CPU seconds
 *     since the interval was started or last read. user and sys are whole
 *     numbers of ticks divided by MY_CLK_TCK.
 * Returns 0 after writing the three values and restarting the interval; -1 if
 * any argument is NULL, in which case nothing is written or restarted.
 */
int timeInterval(IntervalRecord *interval, double *real, double *user, double *sys);

/*
 * delInterval - release an interval.
 *   interval: pointer to the caller's handle; the handle may hold NULL.
 * Returns 0 after freeing the record (if any) and setting the handle to NULL;
 * 1 if interval itself is NULL.
 */
int delInterval(IntervalRecord **interval);

#ifdef __cplusplus
}
#endif

#endif
