// fuzz_ply.cpp - fuzz harness for the PLY reader. The input is a whole PLY
// file, header and data. It is read the way the mesh loader reads meshes: x, y
// and z of "vertex" and "vertex_indices" of "face" bound to callbacks that
// keep going, no user data. Besides memory errors (found by the sanitizers),
// the harness checks what the reader promises its callers:
//   - instance counts from ply_set_read_cb are never negative;
//   - each bound property delivers its values in order: a scalar one value
//     (length 1, index 0), a list its length (index -1, value = length >= 0)
//     and then items 0 .. length-1;
//   - no more instances than the header declared, and after a successful
//     ply_read exactly as many;
//   - user data comes back as given;
//   - a failure is reported through the error callback as one line, a
//     success not at all;
//   - the same file read again with the reader's buffer refilled a few bytes
//     at a time (1 to 16, chosen from the input's bytes, through the
//     reader's test-only refill limit) gives the same result, the same
//     messages and the same values, so a refill that falls inside a header
//     line, a number, an instance or a list loses or repeats nothing;
//   - the same bytes read through a pipe, whose size the reader does not
//     know (it reads them as they arrive and holds what the header's counts
//     need), give the same result, messages (but for the path they name) and
//     values as the file.
// The input goes into a memory file (a regular file, so the reader knows its
// size), written once and read twice, so an input costs no file creation,
// and then through a pipe that a thread feeds.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "rply.h"
#include "rply_testing.h"

// ---- state of one read ----

// Progress of one bound property, found by its property handle.
struct bound_property {
  p_ply_property handle;
  long instances;   // instances started so far
  long length;      // length of the current instance's value list
  long next_index;  // value index expected next; -2 when no instance is open
};

static bound_property vertex_props[3];  // x, y, z in the order first seen
static int num_vertex_props;
static bound_property face_prop;
static int face_bound;  // 1 when the face callback has a property handle
static long declared_vertices, declared_faces;
static int num_errors;
static std::vector<std::string> messages;  // the messages of the current read

// One callback call: which property (0-2 vertex, in first-seen order; 3
// face), the list length, the value index and the value.
struct value_event {
  int property;
  long length, index;
  double value;
};
static std::vector<value_event> events;

// How far one read got.
struct outcome {
  bool opened, header_read, data_read;
};

// ---- helpers ----

static void on_error(const char *message) {
  if (!message) fuzz_fail("error callback got a null message");
  size_t n = strlen(message);
  if (n == 0) fuzz_fail("error callback got an empty message");
  if (message[n - 1] == '\n') fuzz_fail("error message ends in a newline");
  num_errors++;
  messages.push_back(message);
}

// Checks one value of property p against the sequence rules; declared is the
// element's instance count from the header.
static void check_value(bound_property *p, p_ply_argument argument, long declared) {
  void *pdata = &pdata;
  long idata = -1;
  ply_get_argument_user_data(argument, &pdata, &idata);
  if (pdata != nullptr || idata != 0) fuzz_fail("user data changed");

  long length = -7, index = -7;
  ply_get_argument_property(argument, nullptr, &length, &index);
  double value = ply_get_argument_value(argument);

  if (p->next_index == -2) {  // a new instance starts
    if (++p->instances > declared) fuzz_fail("more instances than declared");
    if (index == -1) {
      if (!(value >= 0 && value < 1e15) || value != std::floor(value)) fuzz_fail("list length is not a count");
      if (length != (long)value) fuzz_fail("list length differs from the length value");
      p->length = length;
      p->next_index = length > 0 ? 0 : -2;
      return;
    }
    if (index != 0 || length != 1) fuzz_fail("scalar value without length 1, index 0");
    return;
  }
  // Inside a list.
  if (length != p->length) fuzz_fail("list length changed within a list");
  if (index != p->next_index) fuzz_fail("list item out of order");
  p->next_index = index + 1 < length ? index + 1 : -2;
}

static bound_property *property_of(p_ply_argument argument, bound_property *table, int *count, int room) {
  p_ply_property handle = nullptr;
  ply_get_argument_property(argument, &handle, nullptr, nullptr);
  if (!handle) fuzz_fail("callback without a property");
  for (int i = 0; i < *count; i++)
    if (table[i].handle == handle) return &table[i];
  if (*count == room) fuzz_fail("values from a property that was not bound");
  table[*count] = bound_property{handle, 0, 0, -2};
  return &table[(*count)++];
}

static void record(int property, p_ply_argument argument) {
  long length = 0, index = 0;
  ply_get_argument_property(argument, nullptr, &length, &index);
  events.push_back(value_event{property, length, index, ply_get_argument_value(argument)});
}

static int vertex_cb(p_ply_argument argument) {
  bound_property *p = property_of(argument, vertex_props, &num_vertex_props, 3);
  check_value(p, argument, declared_vertices);
  record((int)(p - vertex_props), argument);
  return 1;
}

static int face_cb(p_ply_argument argument) {
  check_value(property_of(argument, &face_prop, &face_bound, 1), argument, declared_faces);
  record(3, argument);
  return 1;
}

// Failures report exactly one message, successes none.
static void check_reported(int ok, const char *what) {
  if (!ok && num_errors == 0) fuzz_fail(what);
  if (!ok && num_errors > 1) fuzz_fail("one failure reported more than once");
  if (ok && num_errors > 0) fuzz_fail("error reported on success");
}

static void check_complete(const bound_property *p, long declared) {
  if (p->next_index != -2) fuzz_fail("read ended inside a list");
  if (p->instances != declared) fuzz_fail("read succeeded with instances missing");
}

// Reads the file at path as the mesh loader would, checking every promise;
// the values delivered are left in events.
static outcome read_file(const char *path) {
  outcome result = {false, false, false};
  num_errors = 0;
  messages.clear();
  num_vertex_props = 0;
  face_bound = 0;
  events.clear();

  p_ply ply = ply_open(path, on_error);
  check_reported(ply != nullptr, "ply_open failed silently");
  if (!ply) return result;
  result.opened = true;
  int header_ok = ply_read_header(ply);
  check_reported(header_ok, "ply_read_header failed silently");
  if (!header_ok) {
    if (ply_close(ply) != 1) fuzz_fail("ply_close failed");
    return result;
  }
  result.header_read = true;

  long counts[3];
  counts[0] = ply_set_read_cb(ply, "vertex", "x", vertex_cb, nullptr, 0);
  counts[1] = ply_set_read_cb(ply, "vertex", "y", vertex_cb, nullptr, 0);
  counts[2] = ply_set_read_cb(ply, "vertex", "z", vertex_cb, nullptr, 0);
  declared_faces = ply_set_read_cb(ply, "face", "vertex_indices", face_cb, nullptr, 0);
  declared_vertices = 0;
  int num_bound = 0;
  for (long c : counts) {
    if (c < 0) fuzz_fail("negative vertex count");
    if (c > 0) {
      if (declared_vertices != 0 && c != declared_vertices) fuzz_fail("vertex count differs between properties");
      declared_vertices = c;
      num_bound++;
    }
  }
  if (declared_faces < 0) fuzz_fail("negative face count");

  int ok = ply_read(ply);
  if (ok) {
    if (num_vertex_props != num_bound && declared_vertices > 0) fuzz_fail("a bound vertex property delivered nothing");
    for (int i = 0; i < num_vertex_props; i++) check_complete(&vertex_props[i], declared_vertices);
    if (declared_faces > 0) {
      if (!face_bound) fuzz_fail("the bound face property delivered nothing");
      check_complete(&face_prop, declared_faces);
    }
  }
  check_reported(ok, "ply_read failed silently");
  result.data_read = ok;
  if (ply_close(ply) != 1) fuzz_fail("ply_close failed");
  return result;
}

static bool same_events(const std::vector<value_event> &a, const std::vector<value_event> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].property != b[i].property || a[i].length != b[i].length || a[i].index != b[i].index ||
        memcmp(&a[i].value, &b[i].value, sizeof(double)) != 0)
      return false;
  return true;
}

// ---- entry point ----

// A read's outcome with its values and messages.
struct reading {
  outcome result;
  std::vector<value_event> values;
  std::vector<std::string> messages;
};

// Takes the outcome of the read just made, and the values and messages it
// left, out of the globals.
static reading taken(outcome result) {
  reading r{result, {}, {}};
  r.values.swap(events);
  r.messages.swap(messages);
  return r;
}

// Fails the run when another way of reading (how: "in small refills")
// gave other than the plain read.
static void expect_same(const reading &plain, const reading &again, const char *how) {
  const std::string in = std::string(" ") + how;
  if (again.result.opened != plain.result.opened || again.result.header_read != plain.result.header_read)
    fuzz_fail(("header read differently" + in).c_str());
  if (again.result.data_read != plain.result.data_read) fuzz_fail(("data read differently" + in).c_str());
  if (again.messages != plain.messages) fuzz_fail(("messages differ" + in).c_str());
  if (!same_events(plain.values, again.values)) fuzz_fail(("values differ" + in).c_str());
}

// Reads the file at path again with refills of a few bytes; it must give
// what the plain read gave.
static void compare_small_refills(const char *path, const uint8_t *data, size_t size, const reading &plain) {
  unsigned hash = 2166136261u;  // FNV-1a, so mutations move the refill points
  for (size_t i = 0; i < size; i++) hash = (hash ^ data[i]) * 16777619u;
  ply_testing_set_refill_limit(1 + hash % 16);
  const reading small = taken(read_file(path));
  ply_testing_set_refill_limit(0);
  expect_same(plain, small, "in small refills");
}

// The messages of a read of the file at path, each "ply: <path>: ..." naming
// the file at from instead.
static std::vector<std::string> renamed(const std::vector<std::string> &list, const std::string &path,
                                        const std::string &from) {
  std::vector<std::string> out;
  const std::string prefix = "ply: " + from + ": ";
  for (const std::string &m : list)
    out.push_back(m.compare(0, prefix.size(), prefix) == 0 ? "ply: " + path + ": " + m.substr(prefix.size()) : m);
  return out;
}

// Reads the bytes again through a pipe; it must give what the plain read of
// the file at path gave.
static void compare_pipe(const char *path, const uint8_t *data, size_t size, const reading &plain) {
  const std::string pipe_path = fuzz_pipe_open(data, size);
  reading piped = taken(read_file(pipe_path.c_str()));
  fuzz_pipe_close();
  piped.messages = renamed(piped.messages, path, pipe_path);
  expect_same(plain, piped, "through a pipe");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzz_memory_file(data, size);
  const reading plain = taken(read_file(path));
  compare_small_refills(path, data, size, plain);
  compare_pipe(path, data, size, plain);
  return 0;
}
