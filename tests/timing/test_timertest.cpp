// Timer test program with scripted timer readings: which figures each line
// shows, what a failed reading does, and the fixed computation's sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "capture.h"
#include "scripted_interval.h"

// The timer test's functions; its main is renamed by the test build.
extern "C" void consume_time(void);
int timertest_main(int argc, char **argv);

// Where standard output was flushed (fflush of stdout, or of every stream),
// while recording: the intervals created and the readings taken before each
// flush.
struct flush_point {
  int intervals, readings;
  bool operator==(const flush_point &o) const { return intervals == o.intervals && readings == o.readings; }
};
static bool recording_flushes;
static std::vector<flush_point> stdout_flushes;

static int timer_calls() {
  int calls = 0;
  for (const auto &run : scripted_reading_runs()) calls += run.second;
  return calls;
}

extern "C" int __real_fflush(FILE *stream);
extern "C" int __wrap_fflush(FILE *stream) {
  if (recording_flushes && (stream == stdout || stream == nullptr))
    stdout_flushes.push_back({scripted_intervals_live(), timer_calls()});
  return __real_fflush(stream);
}

TEST(TimerTest, ConsumeTimeReseedsAndDrawsAMillionNumbers) {
  consume_time();
  int after_first_run = rand();
  srand(12345);
  consume_time();
  EXPECT_EQ(rand(), after_first_run);  // the seed given before has no effect
  srand(0);
  for (int i = 0; i < 1000000; i++) rand();
  EXPECT_EQ(rand(), after_first_run);
}

static std::string lap_line(double real, double user, double sys) {
  char line[128];
  snprintf(line, sizeof line, "Task took %.3f sec (us: %.3f, sy: %.3f)\n", real, user, sys);
  return line;
}

// The lap lines are written out once, after the hundredth lap and before
// the outer interval starts: not inside the timed million readings, and not
// after every lap, which would put a write into every lap.
TEST(TimerTest, StandardOutputIsFlushedOnceBetweenTheLapsAndTheTimedReadings) {
  script_interval(false, {{0, 1, 1, 1}});
  stdout_flushes.clear();
  const Output o = capture([] {
    recording_flushes = true;
    timertest_main(0, nullptr);
    recording_flushes = false;
  });
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 100);
  ASSERT_EQ(stdout_flushes.size(), 1u);
  EXPECT_EQ(stdout_flushes[0].intervals, 1) << "flushed after the outer interval was created";
  EXPECT_EQ(stdout_flushes[0].readings, 100) << "flushed before the last lap or after the timed readings began";
}

TEST(TimerTest, LapLinesShowEachReadingAndFailuresKeepTheFigures) {
  // Task readings 1 and 3 fail; every later reading (inner and outer) fails.
  static const scripted_reading failed = {-1, 9, 9, 9};
  std::vector<scripted_reading> readings;
  for (int k = 0; k < 100; k++) {
    if (k == 0 || k == 2)
      readings.push_back(failed);
    else
      readings.push_back({0, k + 0.5, k + 0.25, k + 0.125});
  }
  readings.push_back(failed);
  script_interval(false, readings);

  int status = -1;
  const Output o = capture([&] { status = timertest_main(0, nullptr); });
  EXPECT_EQ(status, 0);
  const std::string &out = o.out, &err = o.err;

  // Before any good reading the figures are 0; a failed reading repeats the
  // figures of the one before.
  std::string expected = lap_line(0, 0, 0) + lap_line(1.5, 1.25, 1.125) + lap_line(1.5, 1.25, 1.125);
  for (int k = 3; k < 100; k++) expected += lap_line(k + 0.5, k + 0.25, k + 0.125);
  EXPECT_EQ(out, expected);

  // The failed outer reading is reported through perror; the cost line then
  // shows the hundredth task's figures.
  const std::string error_prefix = "timeInterval() returned a non-zero error code.: ";
  ASSERT_EQ(err.compare(0, error_prefix.size(), error_prefix), 0) << err;
  size_t cost_start = err.find('\n') + 1;
  EXPECT_EQ(err.substr(cost_start), "1000000x timeInterval took 99.500 sec (user: 99.250, sys: 99.125)\n");

  // Created in the order task, outer, inner: the task interval read 100
  // times, then the inner 1,000,000 times, then the outer once; none released.
  EXPECT_EQ(scripted_readings_taken(), 100 + 1000000 + 1);
  EXPECT_EQ(scripted_reading_runs(), (std::vector<std::pair<int, int>>{{0, 100}, {2, 1000000}, {1, 1}}));
  EXPECT_EQ(scripted_intervals_live(), 3);
}

// Both streams into one, as "timertest 2>&1 | tee log" gives them: the 100
// lap lines whole and first, then the error line of the failed outer
// reading, then the cost line. The laps fill more than one stdio buffer.
TEST(TimerTest, MergedStreamsKeepWholeLinesInOrder) {
  std::vector<scripted_reading> readings;
  std::string laps;
  for (int k = 0; k < 100; k++) {
    readings.push_back({0, k + 0.5, k + 0.25, k + 0.125});
    laps += lap_line(k + 0.5, k + 0.25, k + 0.125);
  }
  readings.push_back({-1, 9, 9, 9});  // every inner reading and the outer one
  script_interval(false, readings);

  const Output o = run_child_merged([] { timertest_main(0, nullptr); });
  EXPECT_EQ(o.status, 0);
  const std::string &all = o.out;
  ASSERT_GE(all.size(), laps.size());
  EXPECT_EQ(all.substr(0, laps.size()), laps);
  std::string rest = all.substr(laps.size());
  const std::string error_prefix = "timeInterval() returned a non-zero error code.: ";
  ASSERT_EQ(rest.compare(0, error_prefix.size(), error_prefix), 0) << rest;
  EXPECT_EQ(rest.substr(rest.find('\n') + 1),
            "1000000x timeInterval took 99.500 sec (user: 99.250, sys: 99.125)\n");
}
