/*
 * parallel.cpp - the pool of threads the tracing layer's parallel-for
 * runs on: a preparation makes a dozen parallel passes or more, and
 * starting fourteen threads for each would cost more than a small pass
 * itself.
 */
#include "parallel.h"

#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <mutex>

namespace {

/*
 * The pool: thread i runs part i + 1 of each job that has one for it. A job
 * is announced by raising 'job' under the lock; 'pending' counts its parts
 * on pool threads not yet done. The pool lives as long as the process
 * (its threads are detached and wait for the next job); a process forked
 * from this one has none of its threads, so it starts a pool of its own
 * (the parent's stays reachable through 'previous').
 */
struct pool {
  std::mutex lock;
  std::condition_variable wake, finished;
  unsigned long long job = 0;
  void (*part)(void *, int) = nullptr;
  void *ctx = nullptr;
  int on_pool = 0; /* parts 1 .. on_pool run on pool threads */
  int pending = 0;
  int threads = 0;
  pid_t owner = 0;
  pool *previous = nullptr;
};

std::mutex pool_use;              /* one job at a time */
pool *the_pool = nullptr;         /* under pool_use */
thread_local bool in_part = false; /* this thread runs a part now */

void pool_thread(pool *P, int i) {
  in_part = true;  // a parallel-for inside a part runs on its thread
  unsigned long long seen = 0;
  for (;;) {
    void (*part)(void *, int);
    void *ctx;
    {
      std::unique_lock<std::mutex> g(P->lock);
      P->wake.wait(g, [&] { return P->job != seen && i < P->on_pool; });
      seen = P->job;
      part = P->part;
      ctx = P->ctx;
    }
    part(ctx, i + 1);
    std::lock_guard<std::mutex> g(P->lock);
    if (--P->pending == 0) P->finished.notify_one();
  }
}

/* The pool of this process with at least 'wanted' threads, as many as could be started. */
pool *pool_with(int wanted) {
  if (!the_pool || the_pool->owner != getpid()) {
    pool *p = new pool;
    p->owner = getpid();
    p->previous = the_pool;
    the_pool = p;
  }
  pool *P = the_pool;
  while (P->threads < wanted) {
    try {
      std::thread(pool_thread, P, P->threads).detach();
    } catch (const std::exception &) {
      break;  // no thread (or no room for one): this thread runs the rest
    }
    P->threads++;
  }
  return P;
}

}  // namespace

void intersection_parallel_run(int parts, void (*part)(void *ctx, int p), void *ctx) {
  if (parts <= 1 || in_part) {
    for (int p = 0; p < parts; p++) part(ctx, p);
    return;
  }
  std::lock_guard<std::mutex> use(pool_use);
  pool *P = pool_with(parts - 1);
  const int on_pool = P->threads < parts - 1 ? P->threads : parts - 1;
  {
    std::lock_guard<std::mutex> g(P->lock);
    P->part = part;
    P->ctx = ctx;
    P->on_pool = on_pool;
    P->pending = on_pool;
    P->job++;
  }
  P->wake.notify_all();
  in_part = true;
  part(ctx, 0);
  for (int p = on_pool + 1; p < parts; p++) part(ctx, p);
  in_part = false;
  std::unique_lock<std::mutex> g(P->lock);
  P->finished.wait(g, [P] { return P->pending == 0; });
}
