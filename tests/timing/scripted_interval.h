// scripted_interval.h - a replacement for the interval timer whose creation
// and readings follow a script, so the measurement driver can be tested with
// exact laps and with failures.
#ifndef SCRIPTED_INTERVAL_H
#define SCRIPTED_INTERVAL_H

#include <utility>
#include <vector>

// One reading: its status (0 or -1) and, for status 0, the lap it reports.
struct scripted_reading {
  int status;
  double real, user, sys;
};

// Makes newInterval fail (return NULL) or succeed, and sets the readings to
// return in order; the last one repeats once the script is used up. Resets
// the counters below.
void script_interval(bool creation_fails, const std::vector<scripted_reading> &readings);

// Number of timeInterval calls since script_interval.
int scripted_readings_taken();

// Intervals created and not yet released since script_interval.
int scripted_intervals_live();

// The timeInterval calls since script_interval as runs of consecutive calls
// on one interval: (interval, calls), the interval numbered from 0 in the
// order of creation, -1 for a null or unknown handle.
std::vector<std::pair<int, int>> scripted_reading_runs();

#endif
