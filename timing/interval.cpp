// interval.cpp - lap timer over gettimeofday and times().
#include "interval.h"

#include <cstdlib>
#include <ctime>
#include <unistd.h>

long MY_CLK_TCK = 0;

// ---- helpers ----

// Wall clock first, then process times, so that the CPU stamp never precedes
// the wall stamp of the same moment. Results are not examined.
static void take_stamps(IntervalRecord *r) {
  gettimeofday(&r->wall, nullptr);
  times(&r->cpu);
}

static double wall_seconds(const struct timeval &tv) {
  return (double)tv.tv_sec + (double)tv.tv_usec / 1000000.0;
}

// ---- public ----

IntervalRecord *newInterval(void) {
  IntervalRecord *r = (IntervalRecord *)calloc(1, sizeof(IntervalRecord));
  if (r == nullptr) return nullptr;
  take_stamps(r);
  // Asked after the stamps, so the query does not delay the first interval.
  if (MY_CLK_TCK == 0) MY_CLK_TCK = sysconf(_SC_CLK_TCK);
  return r;
}

int timeInterval(IntervalRecord *interval, double *real, double *user, double *sys) {
  if (interval == nullptr || real == nullptr || user == nullptr || sys == nullptr) return -1;
  IntervalRecord start = *interval;
  take_stamps(interval);
  *real = wall_seconds(interval->wall) - wall_seconds(start.wall);
  *user = difftime((time_t)interval->cpu.tms_utime, (time_t)start.cpu.tms_utime) / (double)MY_CLK_TCK;
  *sys = difftime((time_t)interval->cpu.tms_stime, (time_t)start.cpu.tms_stime) / (double)MY_CLK_TCK;
  return 0;
}

int delInterval(IntervalRecord **interval) {
  if (interval == nullptr) return 1;
  free(*interval);
  *interval = nullptr;
  return 0;
}
