/*
 * parallel.cpp - how many CPUs the intersection module's preparation (and
 * the render driver) may use.
 */
#include "parallel.h"

#include <sched.h>

int intersection_cpu_count(void) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n >= 1) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n >= 1 ? (int)n : 1;
}
