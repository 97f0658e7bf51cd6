// Array passes: stride order visits every index exactly once, column by
// column (seen through page faults); sums wrap.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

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

// ---- order of the accesses ----
// The array lies on pages of its own between two guard pages, and only one of
// these pages is accessible at a time. An access to any other page faults; the
// handler records the element index of the faulting address, makes that page
// the accessible one and returns, so the access is repeated and succeeds. The
// record is thus the visiting order with the accesses that stay on the page of
// the access before left out, and reads and writes outside [0, n) show up as
// indices out of range.

namespace {

size_t page_bytes;
char *trap_base;     // first guard page
size_t trap_bytes;   // guard, array pages, guard
int *trap_array;     // the array, at trap_base + page_bytes
char *open_page;     // the accessible page, or null
long *trap_record;   // element indices of the faulting accesses
size_t trap_count, trap_capacity;

void on_fault(int, siginfo_t *info, void *) {
  char *addr = (char *)info->si_addr;
  if (addr < trap_base || addr >= trap_base + trap_bytes || trap_count == trap_capacity) {
    signal(SIGSEGV, SIG_DFL);  // not ours: the repeated access ends the test
    return;
  }
  trap_record[trap_count++] = (long)((addr - (char *)trap_array) / (long)sizeof(int));
  if (open_page != nullptr) mprotect(open_page, page_bytes, PROT_NONE);
  open_page = trap_base + (size_t)(addr - trap_base) / page_bytes * page_bytes;
  mprotect(open_page, page_bytes, PROT_READ | PROT_WRITE);
}

class AccessOrder : public testing::Test {
 protected:
  void SetUp() override {
    page_bytes = (size_t)sysconf(_SC_PAGESIZE);
    struct sigaction sa = {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &sa, &old_action_), 0);
  }
  void TearDown() override {
    sigaction(SIGSEGV, &old_action_, nullptr);
    if (trap_base != nullptr) munmap(trap_base, trap_bytes);
    trap_base = nullptr;
  }

  // Maps an array of n ints with every page inaccessible; room for `capacity`
  // recorded faults.
  void map_array(int n, size_t capacity) {
    const size_t array_pages = ((size_t)n * sizeof(int) + page_bytes - 1) / page_bytes;
    trap_bytes = (array_pages + 2) * page_bytes;
    void *m = mmap(nullptr, trap_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    trap_base = (char *)m;
    trap_array = (int *)(trap_base + page_bytes);
    record_.assign(capacity, 0);
    trap_record = record_.data();
    trap_capacity = capacity;
    rearm();
  }

  // Every page inaccessible again, the record empty.
  void rearm() {
    if (open_page != nullptr) mprotect(open_page, page_bytes, PROT_NONE);
    open_page = nullptr;
    trap_count = 0;
  }

  std::vector<long> recorded() const { return std::vector<long>(record_.begin(), record_.begin() + trap_count); }

  // Stride order, formed as a sort: columns (i mod stride) in ascending
  // order, each from the top (i div stride); then, as the trap sees it, only
  // the accesses whose page differs from that of the access before.
  static std::vector<long> expected_faults(int n, int stride) {
    std::vector<long> order(n);
    for (int i = 0; i < n; i++) order[i] = i;
    std::sort(order.begin(), order.end(), [stride](long a, long b) {
      return a % stride != b % stride ? a % stride < b % stride : a / stride < b / stride;
    });
    const long ints_per_page = (long)(page_bytes / sizeof(int));
    std::vector<long> faults;
    for (long i : order)
      if (faults.empty() || faults.back() / ints_per_page != i / ints_per_page) faults.push_back(i);
    return faults;
  }

  std::vector<long> record_;
  struct sigaction old_action_ = {};
};

TEST_F(AccessOrder, BothPassesVisitColumnByColumn) {
  const int P = (int)(sysconf(_SC_PAGESIZE) / sizeof(int));  // ints per page
  struct {
    int size, stride;
  } cases[] = {
      {4 * P, P},          // one page per row: every access is on a new page
      {3 * P + 5, P},      // last row incomplete
      {2 * P + 1, P + 3},  // columns of 2 and 1 elements across page edges
      {8 * P, P / 4},      // four accesses per page before the next one
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " stride " << c.stride);
    map_array(c.size, (size_t)c.size + 16);
    if (HasFatalFailure()) return;
    const std::vector<long> want = expected_faults(c.size, c.stride);

    fillArray(trap_array, c.size, c.stride);
    EXPECT_EQ(recorded(), want) << "fillArray";

    rearm();
    sumArray(trap_array, c.size, c.stride);
    EXPECT_EQ(recorded(), want) << "sumArray";

    rearm();
    for (int i = 0; i < c.size; i++) ASSERT_EQ(trap_array[i], i) << "element " << i;
    munmap(trap_base, trap_bytes);
    trap_base = nullptr;
  }
}

}  // namespace
