/*
 * parallel.h - the parallel-for of the tracing layer's preparation: the
 * triangle copy, its order, the block tree, the sphere tree and the origin
 * table are built with it, on as many threads as the caller says (the
 * render driver passes its worker count). Internal to the layer, its tests
 * and benchmarks.
 */
#ifndef INTERSECTION_PARALLEL_H
#define INTERSECTION_PARALLEL_H

#include <thread>

#include "intersection.h"

/*
 * intersection_parallel_run - part(ctx, p) for p = 0 .. parts - 1, each
 * part on a thread of its own: part 0 on this thread, part p on the p-th
 * thread of a pool kept for the process (started when first needed; a
 * thread that cannot be started leaves its part to this thread). Returns
 * when every part is done. Calls from several threads take turns; a call
 * from inside a part runs its parts on that thread, one after another.
 */
void intersection_parallel_run(int parts, void (*part)(void *ctx, int p), void *ctx);

/*
 * intersection_parallel_for - fn(first, end) over the items 0 .. n - 1 in
 * contiguous parts of at least 'grain' items, on at most 'workers' threads
 * (this one included; workers < 1 counts as 1), each part on its own
 * thread; the parts must write disjoint data. Returns when every part is
 * done.
 */
template <typename F>
void intersection_parallel_for(int n, int grain, int workers, F fn) {
  int parts = grain > 0 ? n / grain : n;
  if (parts > workers) parts = workers;
  if (parts <= 1) {
    if (n > 0) fn(0, n);
    return;
  }
  struct job {
    F *fn;
    int n, parts;
  } j = {&fn, n, parts};
  intersection_parallel_run(
      parts,
      [](void *ctx, int p) {
        const job *k = (const job *)ctx;
        (*k->fn)((int)((long long)k->n * p / k->parts), (int)((long long)k->n * (p + 1) / k->parts));
      },
      &j);
}

#endif /* INTERSECTION_PARALLEL_H */
