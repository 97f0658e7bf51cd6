// Interval timer: laps against the system clocks, null handling, release.
#include <gtest/gtest.h>

#include <cmath>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include "interval.h"

// Seconds since the epoch in one double. At about 1.7e9 neighbouring doubles lie some 2.4e-7 s
// apart, so comparisons of differences need a little slack.
static double wall_now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (double)tv.tv_sec + (double)tv.tv_usec / 1000000.0;
}

// Busy-waits, so the time passes as user CPU time too.
static void spin_for(double seconds) {
  double end = wall_now() + seconds;
  while (wall_now() < end) {
  }
}

static void expect_whole_ticks(double seconds) {
  double ticks = seconds * (double)MY_CLK_TCK;
  EXPECT_NEAR(ticks, round(ticks), 1e-6) << seconds << " s is not a whole number of ticks";
  EXPECT_GE(ticks, 0.0);
}

TEST(Interval, ImmediateReadingsAreNearZeroInWholeTicks) {
  IntervalRecord *iv = newInterval();
  ASSERT_NE(iv, nullptr);
  EXPECT_EQ(MY_CLK_TCK, sysconf(_SC_CLK_TCK));
  // Negative start values make a reading that returns 0 without writing fail the checks below.
  double real = -1, user = -1, sys = -1;
  ASSERT_EQ(timeInterval(iv, &real, &user, &sys), 0);
  // The first reading ends the lap that began at creation; only this second, back-to-back lap is
  // checked.
  ASSERT_EQ(timeInterval(iv, &real, &user, &sys), 0);
  EXPECT_GE(real, 0.0);
  EXPECT_LT(real, 0.05);
  // At most one tick boundary can fall between two adjacent readings.
  for (double cpu : {user, sys}) {
    expect_whole_ticks(cpu);
    EXPECT_LE(cpu, 1.0 / (double)MY_CLK_TCK + 1e-9);
  }
  delInterval(&iv);
}

// Each reading starts the next lap, so the laps add up to last stamp minus creation stamp. Clock
// samples on both sides of creation and of the last reading give a lower and an upper bound for
// that span without access to the stamps.
TEST(Interval, LapsSumToTheSpanFromCreationToLastReading) {
  struct tms cpu_before, cpu_after_create, cpu_before_last, cpu_after;
  double wall_before = wall_now();
  times(&cpu_before);
  IntervalRecord *iv = newInterval();
  ASSERT_NE(iv, nullptr);
  double wall_after_create = wall_now();
  times(&cpu_after_create);

  const int laps = 5;
  double real_sum = 0, user_sum = 0, sys_sum = 0, wall_before_last = 0;
  for (int lap = 0; lap < laps; lap++) {
    spin_for(0.02);
    // Sampled after the last spin, right before the reading, so the lower bound includes all five
    // spins.
    if (lap == laps - 1) {
      wall_before_last = wall_now();
      times(&cpu_before_last);
    }
    double real, user, sys;
    ASSERT_EQ(timeInterval(iv, &real, &user, &sys), 0);
    EXPECT_GT(real, 0.0);
    expect_whole_ticks(user);
    expect_whole_ticks(sys);
    real_sum += real;
    user_sum += user;
    sys_sum += sys;
  }
  double wall_after = wall_now();
  times(&cpu_after);
  delInterval(&iv);

  // The interval's own stamps lie between the bracketing readings taken here.
  const double eps = 1e-5;  // rounding of seconds-since-epoch doubles
  EXPECT_GE(real_sum, wall_before_last - wall_after_create - eps);
  EXPECT_LE(real_sum, wall_after - wall_before + eps);
  double tck = (double)MY_CLK_TCK;
  // Compared in ticks, the unit of times(); the 1e-6 absorbs the rounding of dividing by the tick
  // rate and multiplying back.
  EXPECT_GE(user_sum * tck, (double)(cpu_before_last.tms_utime - cpu_after_create.tms_utime) - 1e-6);
  EXPECT_LE(user_sum * tck, (double)(cpu_after.tms_utime - cpu_before.tms_utime) + 1e-6);
  EXPECT_GE(sys_sum * tck, (double)(cpu_before_last.tms_stime - cpu_after_create.tms_stime) - 1e-6);
  EXPECT_LE(sys_sum * tck, (double)(cpu_after.tms_stime - cpu_before.tms_stime) + 1e-6);
}

TEST(Interval, NullArgumentFailsWithoutWritingOrRestarting) {
  struct {
    const char *what;
    bool null_handle, null_real, null_user, null_sys;
  } cases[] = {
      {"handle", true, false, false, false},
      {"real", false, true, false, false},
      {"user", false, false, true, false},
      {"sys", false, false, false, true},
      {"all", true, true, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    IntervalRecord *iv = newInterval();
    ASSERT_NE(iv, nullptr);
    double start = wall_now();
    spin_for(0.02);
    // The value 42 marks untouched results. With one pointer null, the other variables show that
    // nothing is written before the whole argument list has been checked.
    double real = 42, user = 42, sys = 42;
    EXPECT_EQ(timeInterval(c.null_handle ? nullptr : iv, c.null_real ? nullptr : &real,
                           c.null_user ? nullptr : &user, c.null_sys ? nullptr : &sys),
              -1);
    EXPECT_EQ(real, 42);
    EXPECT_EQ(user, 42);
    EXPECT_EQ(sys, 42);
    spin_for(0.02);
    // The good reading covers both laps: the failed call did not restart it.
    double before_good = wall_now();
    ASSERT_EQ(timeInterval(iv, &real, &user, &sys), 0);
    // start was taken after creation, so the lap must span both spins, at least 0.04 s. Had the
    // failed call restarted it, only about 0.02 s would be left.
    EXPECT_GE(real, before_good - start - 1e-5);
    delInterval(&iv);
  }
}

TEST(Interval, DelIntervalReleasesAndClearsTheHandle) {
  EXPECT_EQ(delInterval(nullptr), 1);
  // A null handle, unlike a null pointer to the handle, is accepted and counts as success.
  IntervalRecord *none = nullptr;
  EXPECT_EQ(delInterval(&none), 0);
  EXPECT_EQ(none, nullptr);
  IntervalRecord *iv = newInterval();
  ASSERT_NE(iv, nullptr);
  EXPECT_EQ(delInterval(&iv), 0);  // the sanitizer build catches a missing or double free
  EXPECT_EQ(iv, nullptr);
}
