// PLY reader on hostile and unusual bytes: every case ends in its stated outcome
// with exactly one message on failure, quickly and without allocating for
// declared counts.
#include <gtest/gtest.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <string>

#include "rply_test_util.h"
#include "rply_testing.h"

using namespace std::string_literals;

namespace {

enum stage { OPEN_FAILS, HEADER_FAILS, READ_FAILS, READS };

struct malformed_case {
  const char *name;
  std::string bytes;
  stage outcome;
  const char *message;  // part of the one message on failure
  // On success: x/y/z calls, vertex_indices calls, non-finite values, sum of the finite values.
  long vertex_calls = 0, face_calls = 0, nonfinite = 0;
  double finite_sum = 0;
};

const std::string xyz_float = "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n";
const std::string face_list = "element face 1\nproperty list uchar int vertex_indices\n";
const std::string ascii = "ply\nformat ascii 1.0\n";
const std::string le = "ply\nformat binary_little_endian 1.0\n";
const std::string be = "ply\nformat binary_big_endian 1.0\n";
const std::string body = "0 0 0\n1 0 0\n3 0 1 1\n";  // 2 vertices, one triangle

std::vector<malformed_case> cases() {
  return {
      // Magic and format.
      {"empty file", "", OPEN_FAILS, "not a PLY file"},
      {"wrong magic", "plyx\nformat ascii 1.0\nend_header\n", OPEN_FAILS, "not a PLY file"},
      {"magic only", "ply\n", HEADER_FAILS, "line 2: unexpected end of file in header"},
      {"magic without newline", "ply", OPEN_FAILS, "not a PLY file"},
      {"no format line", "ply\n" + xyz_float + "end_header\n" + body, HEADER_FAILS, "before the format line"},
      {"format lacks version", "ply\nformat ascii\nend_header\n", HEADER_FAILS, "line 2: malformed format line"},
      {"format extra word", "ply\nformat ascii 1.0 x\nend_header\n", HEADER_FAILS, "malformed format line"},
      {"unknown format", "ply\nformat binary 1.0\nend_header\n", HEADER_FAILS, "unknown format 'binary'"},
      {"unknown version", "ply\nformat ascii 2.0\nend_header\n", HEADER_FAILS, "unsupported format version '2.0'"},
      {"second format", ascii + "format ascii 1.0\nend_header\n", HEADER_FAILS, "line 3: second format line"},
      // Header lines.
      {"unknown type", ascii + "element vertex 1\nproperty flaot x\nend_header\n1\n", HEADER_FAILS,
       "line 4: unknown property type 'flaot'"},
      {"unknown list count type", ascii + "element face 1\nproperty list byte int v\nend_header\n0\n",
       HEADER_FAILS, "unknown property type 'byte'"},
      {"float list count type", ascii + "element face 1\nproperty list float int v\nend_header\n0\n",
       HEADER_FAILS, "not an integer type"},
      {"short list line", ascii + "element face 1\nproperty list uchar v\nend_header\n0\n", HEADER_FAILS,
       "malformed list property line"},
      {"property before element", ascii + "property float x\nend_header\n", HEADER_FAILS,
       "line 3: property before any element"},
      {"element without count", ascii + "element vertex\nend_header\n", HEADER_FAILS, "malformed element line"},
      {"non-numeric count", ascii + "element vertex 3x\nend_header\n", HEADER_FAILS, "count '3x' is not a number"},
      {"negative count", ascii + "element vertex -3\nproperty float x\nend_header\n", HEADER_FAILS,
       "negative element count -3"},
      {"count beyond 64 bits", ascii + "element vertex 99999999999999999999\nend_header\n", HEADER_FAILS,
       "does not fit"},
      {"unknown keyword", ascii + "elements vertex 1\nend_header\n", HEADER_FAILS, "unknown keyword 'elements'"},
      {"end_header with extra word", ascii + "end_header now\n", HEADER_FAILS, "malformed end_header line"},
      {"misspelt end_header", ascii + xyz_float + "end_headr\n" + body, HEADER_FAILS, "unknown keyword 'end_headr'"},
      {"missing end_header", ascii + xyz_float + body, HEADER_FAILS, "line 7: unknown keyword '0'"},
      {"EOF inside header", ascii + "element vertex 1\nproperty float", HEADER_FAILS,
       "line 4: unexpected end of file in header"},
      {"NUL in header", ascii + "comment a\0b\nend_header\n"s, HEADER_FAILS, "line 3: NUL byte in header"},
      // Declared counts that cannot fit in the bytes after the header: a
      // valid header, then data cut short, before any value is delivered.
      {"ASCII count beyond file", ascii + "element vertex 4000000000\nproperty float x\nend_header\n1 2 3\n",
       READ_FAILS, "element 'vertex' declares 4000000000 instances, more than the 6 bytes"},
      {"control bytes in a name", ascii + "element v\x1b[2J 4000000000\nproperty float x\nend_header\n1\n",
       READ_FAILS, "element 'v\\x1b[2J' declares 4000000000 instances"},
      {"binary count over 32 bits", le + "element vertex 4294967296\nproperty uchar x\nend_header\nabc", READ_FAILS,
       "declares 4294967296 instances"},
      {"binary scalars short by one byte", be + xyz_float + "end_header\n" + std::string(23, '\0'), READ_FAILS,
       "declares 2 instances, more than the 23 bytes"},
      {"count times size overflows", le + "element v 9223372036854775807\nproperty double a\nproperty double b\nend_header\n",
       READ_FAILS, "declares 9223372036854775807 instances"},
      {"many instances without properties", ascii + "element none 9223372036854775807\n" + xyz_float +
       "end_header\n1 2 3 4 5 6\n", READS, nullptr, 6, 0, 0, 21},
      // Bodies shorter than promised and malformed values.
      {"ASCII body short", ascii + xyz_float + face_list + "end_header\n0 0 0\n1 0 0\n3 0 1\n", READ_FAILS,
       "element 'face' instance 0, property 'vertex_indices': unexpected end of file"},
      {"binary list short", le + face_list + "end_header\n\x03\x01\0\0\0\x02\0\0\0\x03\0\0"s, READ_FAILS,
       "list length 3 exceeds the 11 bytes left"},
      {"binary second list count missing",
       le + "element face 2\nproperty list uchar int vertex_indices\nend_header\n\x03\x01\0\0\0\x02\0\0\0\x03\0\0\0"s,
       READ_FAILS, "element 'face' instance 1, property 'vertex_indices': unexpected end of file"},
      {"ASCII list beyond data", ascii + face_list + "end_header\n200 0 1 2\n", READ_FAILS,
       "list length 200 exceeds the 7 bytes left"},
      {"huge binary list length", be + "element face 1\nproperty list uint32 float v\nend_header\n\xff\xff\xff\xff"s,
       READ_FAILS, "list length 4294967295 exceeds the 0 bytes left"},
      {"negative ASCII list length", ascii + face_list + "end_header\n-1\n", READ_FAILS,
       "'-1' is not a valid uint8"},
      {"negative signed list length", ascii + "element face 1\nproperty list int int v\nend_header\n-2 1 1\n",
       READ_FAILS, "negative list length -2"},
      {"negative binary list length", le + "element face 1\nproperty list char int v\nend_header\n\xfe"s,
       READ_FAILS, "negative list length -2"},
      {"word for a float", ascii + xyz_float + "end_header\n0 0 0\n1 zero 0\n", READ_FAILS,
       "line 9: element 'vertex' instance 1, property 'y': 'zero' is not a valid float32"},
      {"decimal comma", ascii + xyz_float + "end_header\n0 0 0\n1,5 0 0\n", READ_FAILS, "'1,5' is not a valid float32"},
      {"hexadecimal float", ascii + xyz_float + "end_header\n0x1p3 0 0\n1 0 0\n", READ_FAILS, "'0x1p3'"},
      {"fraction for an int", ascii + face_list + "end_header\n3 0 1.5 2\n", READ_FAILS, "'1.5' is not a valid int32"},
      {"uchar out of range", ascii + face_list + "end_header\n256 0 1 2\n", READ_FAILS, "'256' is not a valid uint8"},
      {"binary junk in ASCII", ascii + xyz_float + "end_header\n\x01\x02\x03 0 0\n0 0 0\n", READ_FAILS,
       "'\\x01\\x02\\x03' is not a valid float32"},
      {"NUL in ASCII value", ascii + xyz_float + "end_header\n1\0 0 0\n0 0 0\n"s, READ_FAILS, "'1\\x00' is not"},
      // Accepted oddities.
      {"repeated element name", ascii + "element a 0\nelement a 0\nend_header\n", READS, nullptr},
      {"repeated property name", ascii + "element a 1\nproperty int p\nproperty float p\nend_header\n1 2\n", READS,
       nullptr},
      {"CRLF everywhere",
       "ply\r\nformat ascii 1.0\r\nelement vertex 2\r\nproperty float x\r\nproperty float y\r\nproperty float z\r\n"
       "element face 1\r\nproperty list uchar int vertex_indices\r\nend_header\r\n0 0 0\r\n1 0 0\r\n3 0 1 1\r\n",
       READS, nullptr, 6, 4, 0, 6},
      {"mixed line ends", "ply\r\nformat ascii 1.0\n" + xyz_float + face_list + "end_header\r\n0 0 0\n1 0 0\r\n3 0 1 1",
       READS, nullptr, 6, 4, 0, 6},
      {"tabs, signs and exponents", ascii + xyz_float + face_list + "end_header\n\t+0 -0.0 0e0\n  1E0\t0 .0\n+3 0 +1 1\n",
       READS, nullptr, 6, 4, 0, 6},
      {"NaN and infinite coordinates", ascii + xyz_float + "end_header\nnan inf -inf\n-nan Infinity 2.5\n", READS,
       nullptr, 6, 0, 5, 2.5},
      {"binary NaN and infinity", le + xyz_float + "end_header\n"
                                  "\0\0\xc0\x7f\0\0\x80\x7f\0\0\x80\xff\0\0\x80\x3f\0\0\0\x40\0\0\x40\x40"s,
       READS, nullptr, 6, 0, 3, 6},
      {"binary data starting with white space",
       le + "element vertex 1\nproperty uchar x\nproperty uchar y\nproperty uchar z\nend_header\n\x20\x0a\x09",
       READS, nullptr, 3, 0, 0, 32 + 10 + 9},
      {"big-endian data starting with a newline",
       "ply\r\nformat binary_big_endian 1.0\r\nelement vertex 1\r\nproperty short x\r\nproperty short y\r\n"
       "property short z\r\nend_header\r\n\x0a\x00\x00\x20\xff\xff"s,
       READS, nullptr, 3, 0, 0, 2560 + 32 - 1},
      {"float32 beyond the float range", ascii + xyz_float + "end_header\n1e39 0 0\n1 0 -1e-46\n", READS, nullptr,
       6, 0, 1, 1},
      {"float64 beyond the double range", ascii + "element vertex 2\nproperty double x\nproperty double y\n"
       "property double z\nend_header\n1e-400 -1e999 2e-324\n1 0 0\n", READS, nullptr, 6, 0, 1, 1},
      {"trailing bytes after the data", ascii + xyz_float + "end_header\n1 2 3\n4 5 6\ngarbage", READS, nullptr, 6,
       0, 0, 21},
  };
}

}  // namespace

TEST(RplyMalformed, EachCaseEndsAsStated) {
  TempDir dir;
  const std::vector<ply_binding> bindings = {
      {"vertex", "x"}, {"vertex", "y"}, {"vertex", "z"}, {"face", "vertex_indices"}};
  int n = 0;
  for (const malformed_case &c : cases()) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("case" + std::to_string(n++) + ".ply", c.bytes);
    // A generous bound, not a timing: a case reads a few bytes, while a loop
    // over the 2^63 instances some cases declare would never end.
    auto start = std::chrono::steady_clock::now();
    ply_outcome out = read_ply(path, bindings);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 30.0);
    stage reached = !out.opened ? OPEN_FAILS : !out.header_ok ? HEADER_FAILS : !out.read_ok ? READ_FAILS : READS;
    EXPECT_EQ(reached, c.outcome);
    if (c.outcome != READS) {
      ASSERT_EQ(out.messages.size(), 1u);
      EXPECT_EQ(out.messages[0].find("ply: " + path + ": "), 0u) << out.messages[0];
      EXPECT_NE(out.messages[0].find(c.message), std::string::npos) << out.messages[0];
      continue;
    }
    EXPECT_TRUE(out.messages.empty()) << out.messages[0];
    long vertex_calls = 0, face_calls = 0, nonfinite = 0;
    double sum = 0;
    for (const ply_event &e : out.events) {
      (e.binding < 3 ? vertex_calls : face_calls)++;
      if (std::isfinite(e.value))
        sum += e.value;
      else
        nonfinite++;
    }
    EXPECT_EQ(vertex_calls, c.vertex_calls);
    EXPECT_EQ(face_calls, c.face_calls);
    EXPECT_EQ(nonfinite, c.nonfinite);
    EXPECT_EQ(sum, c.finite_sum);
  }
}

// Every case read again with the buffer refilled a few bytes at a time, so
// that refills fall inside header lines, numbers, instances and lists: the
// same stage, the same messages, the same values.
TEST(RplyMalformed, RefillsOfAFewBytesChangeNothing) {
  TempDir dir;
  const std::vector<ply_binding> bindings = {
      {"vertex", "x"}, {"vertex", "y"}, {"vertex", "z"}, {"face", "vertex_indices"}};
  int n = 0;
  for (const malformed_case &c : cases()) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("case" + std::to_string(n++) + ".ply", c.bytes);
    ply_outcome whole = read_ply(path, bindings);
    for (size_t limit : {1, 2, 3, 5, 8, 13}) {
      ply_testing_set_refill_limit(limit);
      ply_outcome bits = read_ply(path, bindings);
      ply_testing_set_refill_limit(0);
      EXPECT_EQ(bits.opened, whole.opened) << limit;
      EXPECT_EQ(bits.header_ok, whole.header_ok) << limit;
      EXPECT_EQ(bits.read_ok, whole.read_ok) << limit;
      EXPECT_EQ(bits.messages, whole.messages) << limit;
      EXPECT_TRUE(bits.events == whole.events) << limit;
    }
  }
}

// Writes bytes into a pipe from a thread (so they may exceed the pipe's
// capacity) and names its read end as a path. A reader that stops early
// makes the writer's next write fail (SIGPIPE is ignored meanwhile). With
// held_open given, the writer keeps the pipe open after the bytes until
// reader_finished() is called, or for at most 10 s, and sets *held_open when
// it had to give up waiting: a reader that waits for the end of the input
// then gets it only after those 10 s.
struct pipe_feed {
  int fds[2] = {-1, -1};
  std::thread writer;
  std::string path;
  void (*old_handler)(int);
  std::mutex lock;
  std::condition_variable done;
  bool reader_done = false;
  explicit pipe_feed(const std::string &bytes, bool *held_open = nullptr) {
    old_handler = signal(SIGPIPE, SIG_IGN);
    if (pipe(fds) != 0) ADD_FAILURE() << "pipe failed";
    path = "/proc/self/fd/" + std::to_string(fds[0]);
    int out = fds[1];
    writer = std::thread([this, out, bytes, held_open] {
      size_t sent = 0;
      while (sent < bytes.size()) {
        ssize_t n = write(out, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) break;  // the reader closed its end
        sent += (size_t)n;
      }
      if (held_open) {
        std::unique_lock<std::mutex> l(lock);
        *held_open = !done.wait_for(l, std::chrono::seconds(10), [this] { return reader_done; });
      }
      close(out);
    });
  }
  void reader_finished() {
    std::lock_guard<std::mutex> l(lock);
    reader_done = true;
    done.notify_all();
  }
  ~pipe_feed() {
    reader_finished();
    close(fds[0]);
    writer.join();
    signal(SIGPIPE, old_handler);
  }
};

// Input of unknown size (a pipe, as a mesh path like /dev/fd/63 gives) gets
// the answer the same bytes get as a regular file, read as it arrives: the
// header's counts are checked against the bytes that have arrived, so a count
// the data cannot hold fails the read and is lowered to what the data holds
// before it reaches a caller's allocation; bytes after the declared data are
// never read, so a writer that keeps the pipe open does not hold the reader.
TEST(RplyMalformed, PipeInputIsReadAsItArrivesAndJudgedAsAFile) {
  const std::string vertices = "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n";
  const std::string faces = "element face 2\nproperty list uchar int vertex_indices\n";
  // A mesh of several MiB, so the pipe is read in many pieces.
  std::string big = le + "element vertex 300000\nproperty float x\nproperty float y\nproperty float z\n" + faces +
                    "end_header\n";
  for (int i = 0; i < 300000 * 3; i++) {
    float f = (float)i * 0.5f;
    big.append(reinterpret_cast<const char *>(&f), sizeof f);
  }
  big += "\x03\0\0\0\0\x01\0\0\0\x02\0\0\0\x03\x02\0\0\0\x01\0\0\0\0\0\0\0"s;
  struct {
    const char *name;
    std::string bytes;
    stage outcome;
    const char *message;  // the one message after "ply: PATH: "; empty on success
    size_t events;
    long vertex_count;  // ply_set_read_cb's answer for vertex x
  } pipe_cases[] = {
      {"vertex cut after y", le + vertices + "end_header\n" + std::string(20, '\0'), READ_FAILS,
       "element 'vertex' declares 2 instances, more than the 20 bytes of data can hold", 0, 1},
      {"face items cut", le + faces + "end_header\n\x03\0\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0\0\x01\0\0"s, READ_FAILS,
       "element 'face' instance 1, property 'vertex_indices': list length 3 exceeds the 7 bytes left", 4, 0},
      {"count of 4000000000", le + "element vertex 4000000000\nproperty uchar x\nend_header\nabc", READ_FAILS,
       "element 'vertex' declares 4000000000 instances, more than the 3 bytes of data can hold", 0, 3},
      {"ASCII count of 2000000000", ascii + "element vertex 2000000000\nproperty float x\nproperty float y\n"
       "property float z\nend_header\n1 2 3\n", READ_FAILS,
       "element 'vertex' declares 2000000000 instances, more than the 6 bytes of data can hold", 0, 2},
      {"ASCII body short", ascii + vertices + "end_header\n0 0 0\n1 0\n", READ_FAILS,
       "element 'vertex' instance 1, property 'z': unexpected end of file", 5, 2},
      {"ASCII mesh", ascii + vertices + faces + "end_header\n0 0 0\n1 0 0\n3 0 1 1\n3 1 0 0\n", READS, "", 14, 2},
      // Exactly the fewest bytes the counts allow (binary, empty lists): the
      // check must not wait for one byte more.
      {"binary mesh of exactly the fewest bytes", le + vertices + faces + "end_header\n" + std::string(24, '\0') +
       "\0\0"s, READS, "", 8, 2},
      {"mesh of several MiB", big, READS, "", 300000 * 3 + 8, 300000},
      {"mesh of several MiB, then 4 MiB of other bytes", big + std::string(4 << 20, 'j'), READS, "",
       300000 * 3 + 8, 300000},
  };
  const std::vector<ply_binding> bindings = {{"vertex", "x"}, {"vertex", "y"}, {"vertex", "z"},
                                             {"face", "vertex_indices"}};
  TempDir dir;
  for (const auto &c : pipe_cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.write("same.ply", c.bytes);
    ply_outcome from_file = read_ply(file, bindings);
    ply_outcome from_pipe;
    std::string path;
    // A complete mesh must not need the end of the input: the writer holds
    // the pipe open.
    bool held_open = false;
    {
      pipe_feed feed(c.bytes, c.outcome == READS ? &held_open : nullptr);
      path = feed.path;
      from_pipe = read_ply(path, bindings);
      feed.reader_finished();
    }
    EXPECT_FALSE(held_open) << "the reader waited for the writer to close the pipe";
    for (const ply_outcome *out : {&from_pipe, &from_file}) {
      const bool is_pipe = out == &from_pipe;
      SCOPED_TRACE(is_pipe ? "pipe" : "file");
      stage reached = !out->opened ? OPEN_FAILS : !out->header_ok ? HEADER_FAILS : !out->read_ok ? READ_FAILS : READS;
      EXPECT_EQ(reached, c.outcome);
      EXPECT_EQ(out->events.size(), c.events);
      ASSERT_FALSE(out->counts.empty());
      EXPECT_EQ(out->counts[0], c.vertex_count);
      if (c.outcome == READS) {
        EXPECT_TRUE(out->messages.empty());
        continue;
      }
      ASSERT_EQ(out->messages.size(), 1u);
      EXPECT_EQ(out->messages[0], "ply: " + (is_pipe ? path : file) + ": " + c.message);
    }
    EXPECT_TRUE(from_pipe.events == from_file.events);
  }
}
