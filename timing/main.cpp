// main.cpp - timer test: laps of a fixed computation, then the cost of the
// interval timer itself.
//
// Standard output: 100 lines "Task took ... sec (us: ..., sy: ...)", one lap
// each. Standard error: "1000000x timeInterval took ... sec (user: ..., sys: ...)",
// preceded by a perror line if the final reading failed. Always status 0.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "interval.h"

extern "C" void consume_time(void);

// The three intervals are held here until the process ends, never released.
static IntervalRecord *task_interval;
static IntervalRecord *outer_interval;
static IntervalRecord *inner_interval;

// Receives the square roots and powers of consume_time, so they are computed.
static volatile double consume_sink;

// One run of the fixed computation: a million draws from a freshly seeded
// generator (the same sequence on every run), each followed by a square root
// of the running sum, taken once with sqrt and once as 10^(log10(sum) / 2).
void consume_time(void) {
  srand(0);
  double sum = 0.0;
  for (int i = 0; i < 1000000; i++) {
    sum += (double)rand();
    consume_sink = sqrt(sum);
    consume_sink = pow(10.0, log10(sum) / 2.0);
  }
}

int main(int, char **) {
  const int timer_readings = 1000000;
  double real = 0.0, user = 0.0, sys = 0.0;

  // Each lap covers one task and the printing of the line before it. A failed
  // reading leaves the figures as they were.
  task_interval = newInterval();
  for (int task = 0; task < 100; task++) {
    consume_time();
    timeInterval(task_interval, &real, &user, &sys);
    printf("Task took %.3f sec (us: %.3f, sy: %.3f)\n", real, user, sys);
  }
  // The rest goes to unbuffered standard error: the lap lines must be out
  // first, so that both streams merged into one keep whole lines in order.
  // Flushed here, before the outer interval starts, so the write is not timed.
  fflush(stdout);

  // The outer interval times the creation of the inner one and a million
  // readings of it.
  outer_interval = newInterval();
  inner_interval = newInterval();
  double scratch_real, scratch_user, scratch_sys;
  for (int i = 0; i < timer_readings; i++) {
    timeInterval(inner_interval, &scratch_real, &scratch_user, &scratch_sys);
  }
  if (timeInterval(outer_interval, &real, &user, &sys) != 0) {
    perror("timeInterval() returned a non-zero error code.");
  }
  fprintf(stderr, "%dx timeInterval took %.3f sec (user: %.3f, sys: %.3f)\n", timer_readings, real, user, sys);
  return 0;
}
