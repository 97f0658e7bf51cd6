// alloc_limit.cpp - see alloc_limit.h. The over-aligned forms are left to the
// runtime: they pair with its own aligned delete.
#include "alloc_limit.h"

#include <cstdint>
#include <cstdlib>
#include <new>

// The operator new forms here all go through limited_malloc, which tests the size against the two
// bounds and counts a refusal. The throwing forms turn its null into std::bad_alloc, the nothrow
// forms return it as it is.
std::atomic<size_t> alloc_fail_from(SIZE_MAX);
std::atomic<size_t> alloc_fail_below(SIZE_MAX);
std::atomic<long> alloc_failures(0);

static void *limited_malloc(size_t n) {
  // With bounds 1000 and 2000, a request of 1500 bytes is refused and one of 2000 passes.
  if (n >= alloc_fail_from.load() && (n < alloc_fail_below.load() || alloc_fail_below.load() == SIZE_MAX)) {
    alloc_failures++;
    return nullptr;
  }
  // malloc(0) may return null, which limited_new would take for a failure.
  return malloc(n ? n : 1);
}

static void *limited_new(size_t n) {
  void *p = limited_malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}

void *operator new(size_t n) { return limited_new(n); }
void *operator new[](size_t n) { return limited_new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return limited_malloc(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return limited_malloc(n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
