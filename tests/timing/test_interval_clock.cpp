// Interval timer against scripted clocks: the test build wraps the timer's
// calls of gettimeofday, times, sysconf and calloc (ld --wrap), so each test
// decides what they return and sees the order in which they are made.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "interval.h"

// ---- scripted platform calls ----

// While `scripted` is set, the wrappers log each call and answer from the
// script; otherwise they pass through to the real functions.
static bool scripted = false;
static std::vector<std::string> calls;
static std::vector<timeval> wall_script;
static std::vector<tms> cpu_script;
static size_t wall_taken, cpu_taken;
static long tick_rate_script;
static bool calloc_fails;

extern "C" {
int __real_gettimeofday(struct timeval *tv, void *tz);
clock_t __real_times(struct tms *buf);
long __real_sysconf(int name);
void *__real_calloc(size_t count, size_t size);

int __wrap_gettimeofday(struct timeval *tv, void *tz) {
  if (!scripted) return __real_gettimeofday(tv, tz);
  calls.push_back("gettimeofday");
  if (wall_taken >= wall_script.size()) {
    ADD_FAILURE() << "more wall-clock readings than scripted";
    return -1;
  }
  *tv = wall_script[wall_taken++];
  return 0;
}

clock_t __wrap_times(struct tms *buf) {
  if (!scripted) return __real_times(buf);
  calls.push_back("times");
  if (cpu_taken >= cpu_script.size()) {
    ADD_FAILURE() << "more process-time readings than scripted";
    return (clock_t)-1;
  }
  *buf = cpu_script[cpu_taken++];
  return 0;
}

long __wrap_sysconf(int name) {
  if (!scripted) return __real_sysconf(name);
  calls.push_back(name == _SC_CLK_TCK ? "sysconf(_SC_CLK_TCK)" : "sysconf(other)");
  return tick_rate_script;
}

void *__wrap_calloc(size_t count, size_t size) {
  if (!scripted) return __real_calloc(count, size);
  calls.push_back("calloc");
  if (calloc_fails) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_calloc(count, size);
}
}

class IntervalClock : public testing::Test {
 protected:
  void SetUp() override {
    MY_CLK_TCK = 0;  // as at program start
    wall_script.clear();
    cpu_script.clear();
    wall_taken = cpu_taken = 0;
    tick_rate_script = 100;
    calloc_fails = false;
    calls.clear();
    scripted = true;
  }
  void TearDown() override {
    scripted = false;
    for (IntervalRecord *r : records) free(r);
  }

  // newInterval, with the record released after the test.
  IntervalRecord *create() {
    IntervalRecord *r = newInterval();
    if (r != nullptr) records.push_back(r);
    return r;
  }

  // Takes the calls logged so far and clears the log.
  static std::vector<std::string> take_calls() {
    std::vector<std::string> taken;
    taken.swap(calls);
    return taken;
  }

  std::vector<IntervalRecord *> records;
};

static timeval wall(long sec, long usec) {
  timeval tv;
  tv.tv_sec = sec;
  tv.tv_usec = usec;
  return tv;
}

static tms cpu(clock_t user, clock_t sys) {
  tms t;
  t.tms_utime = user;
  t.tms_stime = sys;
  t.tms_cutime = 1000 + user;  // recorded, never read
  t.tms_cstime = 2000 + sys;
  return t;
}

using Calls = std::vector<std::string>;

// ---- tests ----

TEST_F(IntervalClock, FailedAllocationTouchesNothing) {
  calloc_fails = true;
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(take_calls(), Calls{"calloc"}) << "no stamps and no tick-rate query";
  EXPECT_EQ(MY_CLK_TCK, 0);
}

TEST_F(IntervalClock, TickRateIsAskedOnceAfterBothStamps) {
  wall_script = {wall(1766230000, 250000), wall(1766230001, 0), wall(1766230002, 0)};
  cpu_script = {cpu(40, 7), cpu(41, 8), cpu(42, 9)};
  tick_rate_script = 60;
  IntervalRecord *first = create();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(take_calls(), (Calls{"calloc", "gettimeofday", "times", "sysconf(_SC_CLK_TCK)"}));
  EXPECT_EQ(MY_CLK_TCK, 60);
  EXPECT_EQ(first->wall.tv_sec, 1766230000);
  EXPECT_EQ(first->wall.tv_usec, 250000);
  EXPECT_EQ(first->cpu.tms_utime, 40);
  EXPECT_EQ(first->cpu.tms_stime, 7);

  // A later creation and a reading take their stamps in the same order and
  // never ask again, whatever the system would now say.
  tick_rate_script = 1000;
  ASSERT_NE(create(), nullptr);
  EXPECT_EQ(take_calls(), (Calls{"calloc", "gettimeofday", "times"}));
  double real, user, sys;
  ASSERT_EQ(timeInterval(first, &real, &user, &sys), 0);
  EXPECT_EQ(take_calls(), (Calls{"gettimeofday", "times"}));
  EXPECT_EQ(MY_CLK_TCK, 60);

  // A reading refused for a null argument takes no stamps.
  EXPECT_EQ(timeInterval(first, &real, nullptr, &sys), -1);
  EXPECT_EQ(take_calls(), Calls{});
}

// Each reading is one lap from the stamps of the previous one. The expected
// real time is each stamp turned into seconds on its own, then subtracted;
// the stamps are chosen so that subtracting seconds and microseconds apart
// gives other bits. CPU times are tick differences over a tick rate of 3,
// where a multiplication by 1/3 rounds differently from the division.
TEST_F(IntervalClock, LapsAreTheDifferencesOfTheScriptedStamps) {
  struct {
    const char *what;
    timeval wall;
    tms cpu;
  } stamps[] = {
      {"creation", wall(1766230000, 250000), cpu(100, 50)},
      {"1.5 s", wall(1766230001, 750001), cpu(125, 57)},
      {"microseconds borrow", wall(1766230002, 123456), cpu(135, 57)},
      {"clock set back", wall(1766229990, 654321), cpu(139, 62)},
      {"two microseconds", wall(1766229990, 654323), cpu(139, 62)},
  };
  for (const auto &s : stamps) {
    wall_script.push_back(s.wall);
    cpu_script.push_back(s.cpu);
  }
  tick_rate_script = 3;
  IntervalRecord *iv = create();
  ASSERT_NE(iv, nullptr);
  for (size_t k = 1; k < sizeof stamps / sizeof stamps[0]; k++) {
    SCOPED_TRACE(stamps[k].what);
    const timeval &w0 = stamps[k - 1].wall, &w1 = stamps[k].wall;
    const double end = (double)w1.tv_sec + (double)w1.tv_usec / 1e6;
    const double start = (double)w0.tv_sec + (double)w0.tv_usec / 1e6;
    const double expected_real = end - start;
    const double expected_user = (double)(stamps[k].cpu.tms_utime - stamps[k - 1].cpu.tms_utime) / 3.0;
    const double expected_sys = (double)(stamps[k].cpu.tms_stime - stamps[k - 1].cpu.tms_stime) / 3.0;
    double real = 99, user = 99, sys = 99;
    ASSERT_EQ(timeInterval(iv, &real, &user, &sys), 0);
    EXPECT_EQ(real, expected_real);
    EXPECT_EQ(user, expected_user);
    EXPECT_EQ(sys, expected_sys);
    if (w1.tv_sec < w0.tv_sec) {
      EXPECT_LT(real, 0.0) << "a lap across a clock set back is negative";
    }
  }
}

// With out-parameters that share one double, the one written last survives:
// three pairings fix the order real, user, system.
TEST_F(IntervalClock, ResultsAreWrittenInTheOrderRealUserSystem) {
  enum { REAL, USER, SYS };
  struct {
    int slot_a, slot_b;  // the two parameters that share a double
    int last;            // which of them must be written last
  } cases[] = {{REAL, USER, USER}, {REAL, SYS, SYS}, {USER, SYS, SYS}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "parameters " << c.slot_a << " and " << c.slot_b << " shared");
    wall_script = {wall(100, 0), wall(102, 0)};  // real 2
    cpu_script = {cpu(0, 0), cpu(300, 500)};     // user 3, system 5 at 100 ticks/s
    wall_taken = cpu_taken = 0;
    tick_rate_script = 100;
    MY_CLK_TCK = 0;
    IntervalRecord *iv = create();
    ASSERT_NE(iv, nullptr);
    double shared = 0, other = 0;
    double *out[3] = {&other, &other, &other};
    out[c.slot_a] = out[c.slot_b] = &shared;
    ASSERT_EQ(timeInterval(iv, out[REAL], out[USER], out[SYS]), 0);
    const double value[3] = {2.0, 3.0, 5.0};
    EXPECT_EQ(shared, value[c.last]);
  }
}
