// Shared helpers of the PLY reader tests: a recording reader (and, from the
// test support, private temporary directories).
#ifndef RPLY_TEST_UTIL_H
#define RPLY_TEST_UTIL_H

#include <string>
#include <vector>

#include "temp_dir.h"

// One callback: which binding delivered it, the list length (1 for scalars),
// the value index (-1 for a list length) and the value.
struct ply_event {
  long binding;
  long length;
  long value_index;
  double value;
};
// Values compare bit for bit, so -0.0 differs from 0.0 and NaN equals NaN.
bool operator==(const ply_event &a, const ply_event &b);

struct ply_binding {
  const char *element;
  const char *property;
};

struct ply_outcome {
  bool opened = false, header_ok = false, read_ok = false;
  std::vector<long> counts;  // ply_set_read_cb result per binding
  std::vector<ply_event> events;
  std::vector<std::string> messages;  // as received by the error callback
};

// Reads path with every binding recorded; stop_after >= 0 makes the callback
// return 0 on that (0-based) event.
ply_outcome read_ply(const std::string &path, const std::vector<ply_binding> &bindings, long stop_after = -1);

#endif
