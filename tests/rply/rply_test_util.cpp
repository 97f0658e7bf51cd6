/*
 * Runs one PLY file through the reader and gathers what it delivers. read_ply registers the same
 * callback for every binding, with the binding's index as user data, so each event tells which
 * binding it came from.
 */
#include "rply_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "rply.h"

bool operator==(const ply_event &a, const ply_event &b) {
  return a.binding == b.binding && a.length == b.length && a.value_index == b.value_index &&
         memcmp(&a.value, &b.value, sizeof a.value) == 0;
}

// The error callback receives only the message, so read_ply points this at its own result before
// opening the file.
static std::vector<std::string> *current_messages;
static void collect(const char *message) { current_messages->push_back(message); }

struct recorder {
  std::vector<ply_event> *events;
  long stop_after;
};

static int record(p_ply_argument arg) {
  void *pdata;
  long idata, length, index;
  ply_get_argument_user_data(arg, &pdata, &idata);
  ply_get_argument_property(arg, nullptr, &length, &index);
  recorder *r = static_cast<recorder *>(pdata);
  r->events->push_back({idata, length, index, ply_get_argument_value(arg)});
  // The event is stored before the decision: stop_after 7 keeps events 0 to 7, and -1 matches no
  // index.
  return (long)r->events->size() - 1 != r->stop_after;
}

ply_outcome read_ply(const std::string &path, const std::vector<ply_binding> &bindings, long stop_after) {
  ply_outcome out;
  current_messages = &out.messages;
  recorder rec{&out.events, stop_after};
  p_ply ply = ply_open(path.c_str(), collect);
  out.opened = ply != nullptr;
  if (!ply) return out;
  out.header_ok = ply_read_header(ply);
  if (out.header_ok) {
    for (size_t i = 0; i < bindings.size(); i++)
      out.counts.push_back(ply_set_read_cb(ply, bindings[i].element, bindings[i].property, record, &rec, (long)i));
    out.read_ok = ply_read(ply);
  }
  EXPECT_EQ(ply_close(ply), 1);
  return out;
}
