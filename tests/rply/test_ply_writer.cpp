// The PLY writer (plywriter/ply_writer.h), read back through the
// PLY reader: every format gives the same values, to the bit, and the
// header the reader expects.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ply_writer.h"
#include "rply_test_util.h"

namespace {

const std::vector<ply_binding> mesh_bindings = {
    {"vertex", "x"}, {"vertex", "y"}, {"vertex", "z"}, {"face", "vertex_indices"}};

// Coordinates whose bits a careless writer changes: signed zero, the smallest
// subnormal, the largest float, a value that needs nine digits, a negative
// fraction; faces of three, four and no corners, and an index past the
// vertices (the loader's tests write such faces on purpose).
Mesh tricky_mesh() {
  Mesh m;
  m.vertices = {{-0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()},
                {0.1f, 16777217.0f / 3.0f, -1.25e-7f},
                {1, 2, 3}};
  m.faces = {{0, 1, 2}, {2, 1, 0, 1}, {}, {0, 2, 1000000}};
  return m;
}

// The callbacks the reader must deliver for mesh m, in file order.
std::vector<ply_event> expected_events(const Mesh &m) {
  std::vector<ply_event> events;
  for (const auto &v : m.vertices)
    for (long k = 0; k < 3; k++) events.push_back({k, 1, 0, (double)v[k]});
  for (const auto &f : m.faces) {
    long n = (long)f.size();
    events.push_back({3, n, -1, (double)n});
    for (long k = 0; k < n; k++) events.push_back({3, n, k, (double)f[k]});
  }
  return events;
}

}  // namespace

TEST(PlyWriter, EveryFormatReadsBackToTheBit) {
  const Mesh m = tricky_mesh();
  const std::vector<ply_event> want = expected_events(m);
  struct {
    const char *name;
    ply_writer_format format;
    const char *header_start;
  } cases[] = {
      {"ascii", PLY_WRITER_ASCII, "ply\nformat ascii 1.0\nelement vertex 3\n"},
      {"little-endian", PLY_WRITER_BINARY_LE, "ply\nformat binary_little_endian 1.0\nelement vertex 3\n"},
      {"big-endian", PLY_WRITER_BINARY_BE, "ply\nformat binary_big_endian 1.0\nelement vertex 3\n"},
  };
  TempDir dir;
  for (const auto &c : cases) {
    const std::string bytes = ply_bytes(m, c.format);
    EXPECT_EQ(bytes.rfind(c.header_start, 0), 0u) << c.name;
    ply_outcome out = read_ply(dir.write(std::string(c.name) + ".ply", bytes), mesh_bindings);
    ASSERT_TRUE(out.read_ok) << c.name;
    EXPECT_EQ(out.counts, (std::vector<long>{3, 3, 3, 4})) << c.name;
    EXPECT_TRUE(out.events == want) << c.name;
    EXPECT_TRUE(out.messages.empty()) << c.name;
  }
}

TEST(PlyWriter, CommentAndAsciiConversionAreTheCallersAndTheStreamReportsFailure) {
  Mesh m;
  m.vertices = {{0.5f, 1.0f / 3.0f, 2}};
  m.faces = {{0, 0, 0}};
  EXPECT_EQ(ply_bytes(m, PLY_WRITER_ASCII, "one vertex", "%.3f"),
            "ply\nformat ascii 1.0\ncomment one vertex\nelement vertex 1\nproperty float x\n"
            "property float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\n"
            "end_header\n0.500 0.333 2.000\n3 0 0 0\n");

  // A stream with room for the header and two more bytes: the header goes
  // through, the vertex does not, and ok stays false from then on.
  for (ply_writer_format format : {PLY_WRITER_ASCII, PLY_WRITER_BINARY_LE, PLY_WRITER_BINARY_BE}) {
    Mesh one;
    one.vertices = {{1, 2, 3}};
    const std::string header = ply_bytes(Mesh{}, format);  // counts 0: as long as with counts 1 and 0
    std::vector<char> room(header.size() + 2);
    FILE *f = fmemopen(room.data(), room.size(), "w");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    ply_writer w = ply_writer_begin(f, format, 1, 0);
    EXPECT_TRUE(w.ok) << format;
    ply_writer_vertex(&w, 1, 2, 3);
    EXPECT_FALSE(w.ok) << format;
    ply_writer_face(&w, nullptr, 0);
    EXPECT_FALSE(w.ok) << format;
    std::fclose(f);
  }
}
