// affinity.h - run code on fewer CPUs: for tests of what follows the
// process's CPU affinity mask.
#ifndef AFFINITY_H
#define AFFINITY_H

#include <sched.h>

// first_cpus - the first n CPUs of mask, in CPU order (all of them when the
// mask has n or fewer).
inline cpu_set_t first_cpus(const cpu_set_t &mask, int n) {
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; c++)
    if (CPU_ISSET(c, &mask)) CPU_SET(c, &some), taken++;
  return some;
}

// with_affinity - calls fn() with the calling thread's affinity mask set to
// mask, then sets the mask back to what it was. Returns false, without
// calling fn, when the masks cannot be read or set.
template <class F>
bool with_affinity(const cpu_set_t &mask, F fn) {
  cpu_set_t saved;
  if (sched_getaffinity(0, sizeof saved, &saved) != 0 || sched_setaffinity(0, sizeof mask, &mask) != 0) return false;
  fn();
  return sched_setaffinity(0, sizeof saved, &saved) == 0;
}

#endif
