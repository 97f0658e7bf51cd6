// scripted_interval.cpp - the interval timer's interface driven by a script.
#include "scripted_interval.h"

#include <cstddef>

#include "interval.h"

long MY_CLK_TCK = 100;

// Each creation hands out the next record, so readings tell the intervals
// apart; creation fails once all are out.
enum { max_records = 8 };
static IntervalRecord records_[max_records];

static bool creation_fails_;
static std::vector<scripted_reading> readings_;
static int taken_;
static int live_;
static int created_;
static std::vector<std::pair<int, int>> runs_;

void script_interval(bool creation_fails, const std::vector<scripted_reading> &readings) {
  creation_fails_ = creation_fails;
  readings_ = readings;
  taken_ = 0;
  live_ = 0;
  created_ = 0;
  runs_.clear();
}

int scripted_readings_taken() { return taken_; }
int scripted_intervals_live() { return live_; }
std::vector<std::pair<int, int>> scripted_reading_runs() { return runs_; }

IntervalRecord *newInterval(void) {
  if (creation_fails_ || created_ == max_records) return nullptr;
  live_++;
  return &records_[created_++];
}

// Appends one call on interval to runs_.
static void log_reading(const IntervalRecord *interval) {
  int which = -1;
  for (int k = 0; k < created_; k++)
    if (interval == &records_[k]) which = k;
  if (!runs_.empty() && runs_.back().first == which)
    runs_.back().second++;
  else
    runs_.push_back({which, 1});
}

int timeInterval(IntervalRecord *interval, double *real, double *user, double *sys) {
  log_reading(interval);
  if (interval == nullptr || real == nullptr || user == nullptr || sys == nullptr || readings_.empty())
    return -1;
  size_t i = (size_t)taken_ < readings_.size() ? (size_t)taken_ : readings_.size() - 1;
  taken_++;
  const scripted_reading &r = readings_[i];
  // Like the real timer, a failed reading writes nothing.
  if (r.status != 0) return r.status;
  *real = r.real;
  *user = r.user;
  *sys = r.sys;
  return 0;
}

int delInterval(IntervalRecord **interval) {
  if (interval == nullptr) return 1;
  if (*interval != nullptr) live_--;
  *interval = nullptr;
  return 0;
}
