// Measurement driver of the cache stride test, with scripted timer readings.
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <string>
#include <vector>

#include "capture.h"
#include "meten.h"
#include "scripted_interval.h"

// meten's entry point, renamed by the test build.
int meten_main(int argc, char **argv);

static int passes_run;
// Stays false after one mismatch until reset_passes, so a single check after the phase covers all
// its passes.
static bool arguments_ok;

// Replaces a real array pass. It compares the pointer but touches no element, so the phase tests
// work even while data is null.
static int counting_pass(int *array, int n, int s) {
  passes_run++;
  arguments_ok = arguments_ok && array == data && n == size && s == stride;
  return passes_run;
}

static void reset_passes() {
  passes_run = 0;
  arguments_ok = true;
}

// The nines must never turn up in a total, since a failed reading delivers no lap.
static const scripted_reading failed = {-1, 9, 9, 9};

// A phase runs a pass, takes a reading, adds the lap and stops once the real total reaches 1 s.
// Laps of 0.3 s give 0.9 after three passes, so a fourth runs and the total is 1.2. Two laps of
// 0.5 s stop at exactly 1.0, and a full accumulator still gets one pass. A failed reading costs a
// pass but adds no time.
TEST(Meten, PhaseRepeatsPassesUntilOneSecondAccumulates) {
  struct {
    const char *what;
    double start_real;  // the caller's accumulator on entry
    std::vector<scripted_reading> readings;
    int passes;
    double real, user, sys;
  } cases[] = {
      {"laps of 0.3 s", 0, {{0, 0.3, 0.2, 0.1}}, 4, 1.2, 0.8, 0.4},
      {"one long lap", 0, {{0, 1.5, 1.0, 0.5}}, 1, 1.5, 1.0, 0.5},
      {"exactly one second", 0, {{0, 0.5, 0.5, 0}}, 2, 1.0, 1.0, 0},
      {"accumulator already full", 2.0, {{0, 0.1, 0.1, 0}}, 1, 2.1, 0.1, 0},
      // A failed reading adds nothing, not the previous lap again.
      {"failure between laps", 0, {{0, 0.6, 0.1, 0}, failed, {0, 0.6, 0.1, 0}}, 3, 1.2, 0.2, 0},
      {"failures short of the limit",
       0,
       {{0, 0.2, 0, 0}, failed, failed, {0, 0.2, 0, 0}, failed, failed, {0, 0.7, 0, 0}},
       7,
       1.1,
       0,
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    script_interval(false, c.readings);
    reset_passes();
    // The phase adds to the caller's totals and does not clear them: 2.0 on entry plus a lap of
    // 0.1 gives 2.1.
    double real = c.start_real, user = 0, sys = 0;
    EXPECT_EQ(time_single_fn(counting_pass, &real, &user, &sys), 0);
    EXPECT_EQ(passes_run, c.passes);
    EXPECT_EQ(scripted_readings_taken(), c.passes);  // one reading after each pass
    EXPECT_TRUE(arguments_ok);
    EXPECT_NEAR(real, c.real, 1e-12);
    EXPECT_NEAR(user, c.user, 1e-12);
    EXPECT_NEAR(sys, c.sys, 1e-12);
    EXPECT_EQ(scripted_intervals_live(), 1) << "the phase's interval is kept, not released";
  }
}

TEST(Meten, PhaseStopsWhenTheTimerCannotMeasure) {
  struct {
    const char *what;
    bool creation_fails;
    int passes;
    int intervals_kept;
  } cases[] = {
      {"no interval", true, 0, 0},
      {"readings keep failing", false, max_failed_readings, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The single failed reading repeats without end, so only the limit on failures can finish the
    // second case.
    script_interval(c.creation_fails, {failed});
    reset_passes();
    double real = 0, user = 0, sys = 0;
    int result = 0;
    std::string err = capture([&] { result = time_single_fn(counting_pass, &real, &user, &sys); }).err;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(passes_run, c.passes);
    EXPECT_EQ(real, 0.0);
    EXPECT_EQ(scripted_intervals_live(), c.intervals_kept);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // rfind with position 0 can match only at the start, so this tests the prefix of the message.
    EXPECT_EQ(err.rfind("cachetest: ", 0), 0u) << err;
  }
}

TEST(Meten, ResultLineShowsThePhaseTotals) {
  // Four laps of 0.3 s are needed, hence 1.200, 0.800 and 0.400 in the line.
  script_interval(false, {{0, 0.3, 0.2, 0.1}});
  reset_passes();
  double real = 0, user = 0, sys = 0;
  int result = -1;
  EXPECT_EQ(capture([&] { result = time_fn(counting_pass, &real, &user, &sys); }).out,
            "size = 20000000, stride = 100000, time = 1.200 (us: 0.800, sy: 0.400)\n");
  EXPECT_EQ(result, 0);

  // A failed phase prints no result line.
  script_interval(true, {});
  // result is 0 from the first phase, so the -1 below must come from this call.
  EXPECT_EQ(capture([&] { result = time_fn(counting_pass, &real, &user, &sys); }).out, "");
  EXPECT_EQ(result, -1);
}

TEST(Meten, MainRunsBothPhasesOverOneFilledArray) {
  // A lap of 1.5 s ends each phase after one pass, which keeps the run over 20,000,000 elements
  // short.
  script_interval(false, {{0, 1.5, 1.25, 0.25}});
  int status = -1;
  const std::string out = capture([&] { status = meten_main(0, nullptr); }).out;
  EXPECT_EQ(status, 0);
  std::string expected_result = "size = 20000000, stride = 100000, time = 1.500 (us: 1.250, sy: 0.250)\n";
  // The second line shows 1.500 again, not 3.000: the totals start afresh for each phase.
  EXPECT_EQ(out, "### fillArray ###\n" + expected_result + "### sumArray ###\n" + expected_result);
  EXPECT_EQ(scripted_intervals_live(), 2) << "one interval per phase, none released";
  // One interval shared by both phases would show up as the single run {0, 2}.
  EXPECT_EQ(scripted_reading_runs(), (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}}))
      << "each phase reads its own interval";
  ASSERT_NE(data, nullptr);
  int wrong = 0;
  // Mismatches are counted and checked once, which avoids an expectation for each of the
  // 20,000,000 elements.
  for (int i = 0; i < size; i++) wrong += data[i] != i;
  EXPECT_EQ(wrong, 0);
  free(data);
  // data is a global that outlives the test; clearing it leaves no dangling pointer for later
  // tests.
  data = nullptr;
}

TEST(Meten, MainExitsWithStatus1WhenAPhaseCannotBeTimed) {
  script_interval(true, {});
  int status = -1;
  const Output o = capture([&] { status = meten_main(0, nullptr); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(o.out, "### fillArray ###\n");
  EXPECT_EQ(o.err, "cachetest: cannot create an interval timer\n");
  free(data);
  data = nullptr;

  // Both streams into one file, as 2>&1 gives them: the banner comes first.
  const Output merged = run_child_merged([] { exit(meten_main(0, nullptr)); });
  EXPECT_EQ(merged.status, 1);
  // A banner still waiting in the stdout buffer when the error is written to stderr would land
  // after it and fail this comparison.
  EXPECT_EQ(merged.out, "### fillArray ###\ncachetest: cannot create an interval timer\n");
}
