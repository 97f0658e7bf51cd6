// meten.cpp - timing driver and entry point of the cache stride test.
#include "meten.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "interval.h"
#include "testcache.h"

#ifdef CACHETEST_SIZE_VARIABLES
int size = 20000000;
int stride = 100000;
#endif

int *data = nullptr;

// Every pass result is stored here, so the compiler must perform the reads
// and writes of a pass even though the result is never used.
static volatile int pass_result_sink;

// The interval of every phase so far. Intervals are never released: each
// lasts until the process ends, and this list keeps it reachable, so a leak
// check does not count it as lost.
static IntervalRecord **phase_intervals = nullptr;
static int num_phase_intervals = 0;

// ---- helpers ----

static void report_failure(const char *format, ...);
static void keep_interval(IntervalRecord *interval);

// The module's one error path: one line on standard error. Standard output
// is flushed first, so that with both streams merged into one the line
// follows the banner printed before it.
static void report_failure(const char *format, ...) {
  fflush(stdout);
  va_list args;
  va_start(args, format);
  fputs("cachetest: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

// Adds interval to phase_intervals. If the list cannot grow, the interval is
// released instead: it is not read after its phase.
static void keep_interval(IntervalRecord *interval) {
  IntervalRecord **grown =
      (IntervalRecord **)realloc(phase_intervals, (size_t)(num_phase_intervals + 1) * sizeof *grown);
  if (grown == nullptr) {
    delInterval(&interval);
    return;
  }
  phase_intervals = grown;
  phase_intervals[num_phase_intervals++] = interval;
}

// ---- public ----

int time_single_fn(array_pass pass, double *real, double *user, double *sys) {
  IntervalRecord *interval = newInterval();
  if (interval == nullptr) {
    report_failure("cannot create an interval timer");
    return -1;
  }
  int failed_in_a_row = 0;
  do {
    pass_result_sink = pass(data, size, stride);
    double lap_real = 0.0, lap_user = 0.0, lap_sys = 0.0;
    if (timeInterval(interval, &lap_real, &lap_user, &lap_sys) != 0) {
      // The interval was not restarted, so the next good lap covers this pass.
      if (++failed_in_a_row >= max_failed_readings) {
        report_failure("the interval timer failed %d times in a row", failed_in_a_row);
        keep_interval(interval);
        return -1;
      }
      continue;
    }
    failed_in_a_row = 0;
    *real += lap_real;
    *user += lap_user;
    *sys += lap_sys;
  } while (*real < 1.0);
  keep_interval(interval);
  return 0;
}

int time_fn(array_pass pass, double *real, double *user, double *sys) {
  if (time_single_fn(pass, real, user, sys) != 0) return -1;
  printf("size = %ld, stride = %ld, time = %.3f (us: %.3f, sy: %.3f)\n", (long)size, (long)stride, *real,
         *user, *sys);
  return 0;
}

int main(int, char **) {
  data = (int *)malloc((size_t)size * sizeof(int));
  if (data == nullptr) {
    report_failure("cannot allocate the array of %ld ints", (long)size);
    return 1;
  }
  double real = 0.0, user = 0.0, sys = 0.0;
  printf("### fillArray ###\n");
  if (time_fn(fillArray, &real, &user, &sys) != 0) return 1;
  real = user = sys = 0.0;
  printf("### sumArray ###\n");
  if (time_fn(sumArray, &real, &user, &sys) != 0) return 1;
  return 0;
}
