// Array passes: stride order visits every index exactly once; sums wrap.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "testcache.h"

// A pass works on array + 1 of n elements; the cells at either end guard
// against accesses outside [0, n).
static const int guard = -7;

struct pass_case {
  int size, stride;
  int fill_result;  // index at which the last column stopped
};

static const pass_case pass_cases[] = {
    {12, 4, 15},  // size a multiple of stride: last column 3, 7, 11
    {10, 4, 11},  // last row incomplete: last column 3, 7
    {10, 3, 11},  // last column 2, 5, 8
    {7, 1, 7},    // plain sequential walk
    {5, 5, 9},    // stride == size: one element per column
    {3, 7, 6},    // stride > size: the high columns are empty
    {0, 3, 2},    // empty array
    {6, 0, 0},    // stride 0 visits nothing
    {6, -3, 0},   // negative stride visits nothing
};

TEST(ArrayPasses, FillWritesEveryIndexWithItselfAndNothingElse) {
  for (const auto &c : pass_cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " stride " << c.stride);
    std::vector<int> cells(c.size + 2, guard);
    EXPECT_EQ(fillArray(cells.data() + 1, c.size, c.stride), c.fill_result);
    EXPECT_EQ(cells.front(), guard);
    EXPECT_EQ(cells.back(), guard);
    for (int i = 0; i < c.size; i++) EXPECT_EQ(cells[i + 1], c.stride > 0 ? i : guard) << "index " << i;
  }
}

TEST(ArrayPasses, SumReadsEveryIndexExactlyOnce) {
  // Element i holds 4^i, so the sum shows in base 4 how often each index was
  // read: exactly once everywhere gives the digits 11...1.
  for (const auto &c : pass_cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " stride " << c.stride);
    ASSERT_LE(c.size, 15);
    std::vector<int> cells(c.size + 2, guard);
    uint32_t all_once = 0;
    for (int i = 0; i < c.size; i++) {
      cells[i + 1] = 1 << (2 * i);
      all_once += 1u << (2 * i);
    }
    EXPECT_EQ(sumArray(cells.data() + 1, c.size, c.stride), c.stride > 0 ? (int)all_once : 0);
  }
}

// Sum modulo 2^32 in two's complement, formed independently of the pass.
static int wrapped(uint64_t exact_low_bits) { return (int)(uint32_t)exact_low_bits; }

TEST(ArrayPasses, SumOfFilledArrayWrapsAround) {
  const int n = 100000;  // 0 + 1 + ... + 99999 = 4999950000 > 2^32
  std::vector<int> a(n);
  for (int stride : {1, 333, 1000, n + 5}) {
    SCOPED_TRACE(stride);
    std::fill(a.begin(), a.end(), -1);
    fillArray(a.data(), n, stride);
    EXPECT_EQ(sumArray(a.data(), n, stride), wrapped((uint64_t)n * (n - 1) / 2));
  }
  // Extreme element values wrap the same way (the sanitizer build rejects
  // signed overflow on the way).
  for (int value : {INT32_MAX, INT32_MIN, -1}) {
    SCOPED_TRACE(value);
    std::vector<int> v(5, value);
    EXPECT_EQ(sumArray(v.data(), 5, 2), wrapped(5 * (uint64_t)(uint32_t)value));
  }
}
