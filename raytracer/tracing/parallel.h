/*
 * parallel.h - the parallel-for of the intersection module's preparation:
 * the triangle copy, its order and the block tree are built with it, on as
 * many threads as the caller says (the render driver passes its worker
 * count). Internal to the module, its tests and benchmarks.
 */
#ifndef INTERSECTION_PARALLEL_H
#define INTERSECTION_PARALLEL_H

#include <exception>
#include <thread>
#include <vector>

#include "intersection.h"

/*
 * intersection_parallel_for - fn(first, end) over the items 0 .. n - 1 in
 * contiguous parts of at least 'grain' items, on at most 'workers' threads
 * (this one included; workers < 1 counts as 1); the parts must write
 * disjoint data. A part whose thread cannot be started runs on this thread.
 * Returns when every part is done.
 */
template <typename F>
void intersection_parallel_for(int n, int grain, int workers, F fn) {
  int parts = grain > 0 ? n / grain : n;
  if (parts > workers) parts = workers;
  if (parts <= 1) {
    if (n > 0) fn(0, n);
    return;
  }
  std::vector<std::thread> threads;
  int started = 1;  // parts 1 .. started - 1 run on threads
  try {
    threads.reserve((size_t)parts - 1);
    for (; started < parts; started++)
      threads.emplace_back(fn, (int)((long long)n * started / parts), (int)((long long)n * (started + 1) / parts));
  } catch (const std::exception &) {
    // No room or no thread: the rest runs here.
  }
  fn(0, (int)((long long)n / parts));
  for (int p = started; p < parts; p++) fn((int)((long long)n * p / parts), (int)((long long)n * (p + 1) / parts));
  for (std::thread &t : threads) t.join();
}

#endif /* INTERSECTION_PARALLEL_H */
