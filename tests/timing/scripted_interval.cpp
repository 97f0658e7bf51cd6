// scripted_interval.cpp - the interval timer's interface driven by a script.
#include "scripted_interval.h"

#include <cstddef>

#include "interval.h"

long MY_CLK_TCK = 100;

static bool creation_fails_;
static std::vector<scripted_reading> readings_;
static int taken_;
static int live_;
static IntervalRecord record_;

void script_interval(bool creation_fails, const std::vector<scripted_reading> &readings) {
  creation_fails_ = creation_fails;
  readings_ = readings;
  taken_ = 0;
  live_ = 0;
}

int scripted_readings_taken() { return taken_; }
int scripted_intervals_live() { return live_; }

IntervalRecord *newInterval(void) {
  if (creation_fails_) return nullptr;
  live_++;
  return &record_;
}

int timeInterval(IntervalRecord *interval, double *real, double *user, double *sys) {
  if (interval == nullptr || readings_.empty()) return -1;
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
