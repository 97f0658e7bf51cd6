// alloc_limit.h - make large allocations fail, to test what code does when
// memory runs short. The program that links alloc_limit.cpp has its global
// operator new and delete (plain, array and nothrow) replaced by ones on
// malloc and free that refuse any request of alloc_fail_from bytes or more
// (and below alloc_fail_below).
#ifndef ALLOC_LIMIT_H
#define ALLOC_LIMIT_H

#include <atomic>
#include <cstddef>

// alloc_fail_from - requests of this many bytes or more fail (std::bad_alloc,
// or null from the nothrow forms); the default, SIZE_MAX, lets all through.
extern std::atomic<size_t> alloc_fail_from;

// alloc_fail_below - only requests below this many bytes fail (with
// alloc_fail_from: a window of sizes); the default, SIZE_MAX, sets no upper
// end.
extern std::atomic<size_t> alloc_fail_below;

// alloc_failures - requests refused so far.
extern std::atomic<long> alloc_failures;

#endif
