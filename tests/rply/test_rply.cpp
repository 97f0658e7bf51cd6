// PLY reader: encodings, types, bindings, callbacks and error reporting.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "capture.h"
#include "rply.h"
#include "rply_test_util.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "binary fixtures are packed for a little-endian host");

using namespace std::string_literals;

static const std::string fixtures = RPLY_FIXTURE_DIR;

// The fixture mesh: 5 vertices (x y z float, red uchar, quality double) and
// 5 faces of 3, 4, 3, 0 and 5 indices.
static const std::vector<ply_binding> mesh_bindings = {
    {"vertex", "x"}, {"vertex", "y"}, {"vertex", "z"}, {"vertex", "red"}, {"vertex", "quality"},
    {"face", "vertex_indices"}};

TEST(RplyRead, SameMeshInEveryEncoding) {
  ply_outcome ascii = read_ply(fixtures + "/mesh_ascii.ply", mesh_bindings);
  ASSERT_TRUE(ascii.read_ok) << (ascii.messages.empty() ? "" : ascii.messages[0]);
  EXPECT_TRUE(ascii.messages.empty());
  EXPECT_EQ(ascii.counts, std::vector<long>(6, 5));
  for (const char *name : {"mesh_le.ply", "mesh_be.ply"}) {
    ply_outcome bin = read_ply(fixtures + "/" + name, mesh_bindings);
    EXPECT_TRUE(bin.read_ok) << name;
    EXPECT_EQ(bin.counts, ascii.counts) << name;
    EXPECT_TRUE(bin.events == ascii.events) << name;
  }

  // Order: per vertex x y z red quality, then per face the length and its items.
  std::vector<long> lengths;
  size_t k = 0;
  for (long v = 0; v < 5; v++)
    for (long b = 0; b < 5; b++, k++) {
      ASSERT_LT(k, ascii.events.size());
      EXPECT_EQ(ascii.events[k].binding, b);
      EXPECT_EQ(ascii.events[k].length, 1);
      EXPECT_EQ(ascii.events[k].value_index, 0);
    }
  while (k < ascii.events.size()) {
    const ply_event &len = ascii.events[k++];
    EXPECT_EQ(len.binding, 5);
    EXPECT_EQ(len.value_index, -1);
    EXPECT_EQ(len.length, (long)len.value);
    lengths.push_back(len.length);
    for (long i = 0; i < len.length; i++, k++) {
      ASSERT_LT(k, ascii.events.size());
      EXPECT_EQ(ascii.events[k].value_index, i);
      EXPECT_EQ(ascii.events[k].length, len.length);
    }
  }
  EXPECT_EQ(lengths, (std::vector<long>{3, 4, 3, 0, 5}));
  // ASCII float32 is rounded as float32 ("0.1" gives 0.1f, as the binary files store).
  EXPECT_EQ(ascii.events[3 * 5 + 2].value, (double)0.1f);
  EXPECT_EQ(ascii.events[2 * 5 + 4].value, 1e-3);
  EXPECT_TRUE(std::signbit(ascii.events[4 * 5 + 4].value));  // -0.0 survives
}

TEST(RplyRead, UnboundPropertiesAreSkippedAndHeaderOrderIsKept) {
  ply_outcome all = read_ply(fixtures + "/mesh_be.ply", mesh_bindings);
  ply_outcome xyz = read_ply(fixtures + "/mesh_be.ply", {{"vertex", "x"}, {"vertex", "y"}, {"vertex", "z"}});
  ASSERT_TRUE(all.read_ok && xyz.read_ok);
  std::vector<ply_event> expected;
  for (const ply_event &e : all.events)
    if (e.binding < 3) expected.push_back(e);
  EXPECT_TRUE(xyz.events == expected);

  // Bound in x, y, z order, delivered in the header's z, x, y order.
  TempDir dir;
  std::string path = dir.write("zxy.ply",
                               "ply\nformat ascii 1.0\nelement vertex 2\nproperty double nx\nproperty float z\n"
                               "property float x\nproperty float y\nend_header\n9 3 1 2\n9 6 4 5\n");
  ply_outcome zxy = read_ply(path, {{"vertex", "x"}, {"vertex", "y"}, {"vertex", "z"}});
  ASSERT_TRUE(zxy.read_ok);
  std::vector<long> order;
  std::vector<double> values;
  for (const ply_event &e : zxy.events) {
    order.push_back(e.binding);
    values.push_back(e.value);
  }
  EXPECT_EQ(order, (std::vector<long>{2, 0, 1, 2, 0, 1}));
  EXPECT_EQ(values, (std::vector<double>{3, 1, 2, 6, 4, 5}));
}

TEST(RplyRead, AbsentElementOrPropertyBindsNothing) {
  const std::string vertices = "element vertex 1\nproperty float x\nproperty float y\nproperty float z\n";
  struct {
    const char *name;
    std::string header;
    std::vector<long> counts;  // vertex x, face vertex_indices
  } cases[] = {
      {"no face element", vertices, {1, 0}},
      {"index list named otherwise", vertices + "element face 1\nproperty list uchar int vertex_index\n", {1, 0}},
      {"no vertex element", "element face 1\nproperty list uchar int vertex_indices\n", {0, 1}},
  };
  TempDir dir;
  for (const auto &c : cases) {
    std::string body;
    if (c.counts[0]) body += "1 2 3\n";
    if (c.header.find("face") != std::string::npos) body += "3 0 0 0\n";
    std::string path = dir.write("f.ply", "ply\nformat ascii 1.0\n" + c.header + "end_header\n" + body);
    ply_outcome out = read_ply(path, {{"vertex", "x"}, {"face", "vertex_indices"}});
    EXPECT_TRUE(out.read_ok) << c.name;
    EXPECT_EQ(out.counts, c.counts) << c.name;
    for (const ply_event &e : out.events) EXPECT_EQ(c.counts[e.binding], 1) << c.name;
    EXPECT_EQ(out.events.size(), c.counts[0] ? 1u : 4u) << c.name;
  }
}

// Appends v as a value of the given type, little- or big-endian.
static void pack(std::string &out, const std::string &type, double v, bool big) {
  unsigned char b[8];
  size_t n;
  auto put = [&](auto x) {
    n = sizeof x;
    memcpy(b, &x, n);
  };
  if (type == "int8") put((int8_t)v);
  else if (type == "uint8") put((uint8_t)v);
  else if (type == "int16") put((int16_t)v);
  else if (type == "uint16") put((uint16_t)v);
  else if (type == "int32") put((int32_t)v);
  else if (type == "uint32") put((uint32_t)v);
  else if (type == "float32") put((float)v);
  else put(v);
  for (size_t i = 0; i < n; i++) out += (char)b[big ? n - 1 - i : i];
}

// Files shaped like what real exporters write (header lines as each writes
// them, a few vertices and faces), so that what users meet keeps reading:
// positions in file order and every face list whole.
TEST(RplyRead, FilesShapedLikeExportersOutput) {
  struct mesh {
    std::vector<std::vector<double>> vertices;  // x, y, z
    std::vector<std::vector<double>> faces;     // vertex_indices of "face"
  };
  // Blender: ASCII, a comment naming it, normals and texture coordinates
  // after the position, a cube of quads with uint indices.
  const std::string blender =
      "ply\nformat ascii 1.0\ncomment Created by Blender 3.6.0 - www.blender.org\nelement vertex 8\n"
      "property float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n"
      "property float nz\nproperty float s\nproperty float t\nelement face 6\n"
      "property list uchar uint vertex_indices\nend_header\n"
      "1.000000 1.000000 1.000000 0.577350 0.577350 0.577350 0.625000 0.500000\n"
      "1.000000 1.000000 -1.000000 0.577350 0.577350 -0.577350 0.875000 0.500000\n"
      "1.000000 -1.000000 1.000000 0.577350 -0.577350 0.577350 0.625000 0.750000\n"
      "1.000000 -1.000000 -1.000000 0.577350 -0.577350 -0.577350 0.875000 0.750000\n"
      "-1.000000 1.000000 1.000000 -0.577350 0.577350 0.577350 0.375000 0.500000\n"
      "-1.000000 1.000000 -1.000000 -0.577350 0.577350 -0.577350 0.125000 0.500000\n"
      "-1.000000 -1.000000 1.000000 -0.577350 -0.577350 0.577350 0.375000 0.750000\n"
      "-1.000000 -1.000000 -1.000000 -0.577350 -0.577350 -0.577350 0.125000 0.750000\n"
      "4 0 4 6 2\n4 3 2 6 7\n4 7 6 4 5\n4 5 1 3 7\n4 1 0 2 3\n4 5 4 0 1\n";
  const mesh cube = {{{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {1, -1, -1}, {-1, 1, 1}, {-1, 1, -1}, {-1, -1, 1},
                      {-1, -1, -1}},
                     {{0, 4, 6, 2}, {3, 2, 6, 7}, {7, 6, 4, 5}, {5, 1, 3, 7}, {1, 0, 2, 3}, {5, 4, 0, 1}}};

  // CloudCompare: binary little-endian, an "Author" comment and an obj_info
  // line, colours and a scalar field after the position.
  std::string cloudcompare =
      "ply\nformat binary_little_endian 1.0\ncomment Author: CloudCompare (TELECOM PARISTECH/EDF R&D)\n"
      "obj_info Generated by CloudCompare!\nelement vertex 4\nproperty float x\nproperty float y\n"
      "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
      "property float scalar_Intensity\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n";
  const mesh square = {{{0, 0, 0}, {2.5, 0, 0}, {2.5, -1.25, 0}, {0, -1.25, 0.5}}, {{0, 1, 2}, {0, 2, 3}}};
  for (const auto &v : square.vertices) {
    for (double c : v) pack(cloudcompare, "float32", c, false);
    cloudcompare += "\xff\x80\x00"s;
    pack(cloudcompare, "float32", 0.75, false);
  }
  for (const auto &f : square.faces) {
    cloudcompare += '\x03';
    for (double i : f) pack(cloudcompare, "int32", i, false);
  }

  // A Windows tool: CRLF header lines, then binary data whose first bytes
  // are a carriage return and a newline (the float with bits 0x3f800a0d).
  std::string crlf =
      "ply\r\nformat binary_little_endian 1.0\r\ncomment written on Windows\r\nelement vertex 3\r\n"
      "property float x\r\nproperty float y\r\nproperty float z\r\nelement face 1\r\n"
      "property list uchar int vertex_indices\r\nend_header\r\n";
  const uint32_t cr_lf_bits = 0x3f800a0d;
  float cr_lf;
  memcpy(&cr_lf, &cr_lf_bits, sizeof cr_lf);
  const mesh triangle = {{{cr_lf, 0, 0}, {1, 1, 0}, {0, 1, 1}}, {{0, 1, 2}}};
  for (const auto &v : triangle.vertices)
    for (double c : v) pack(crlf, "float32", c, false);
  crlf += '\x03';
  for (double i : triangle.faces[0]) pack(crlf, "int32", i, false);

  // MeshLab (VCG library): ASCII with a blank after every value; here the
  // last line ends at its last digit, with neither blank nor newline.
  const std::string meshlab =
      "ply\nformat ascii 1.0\ncomment VCGLIB generated\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0 \n1 0 0 \n0 1 0 \n3 0 1 2";
  const mesh flat = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};

  // Python's plyfile and numpy-based tools: the sized type names float32,
  // uint8 and int32, binary little-endian.
  std::string sized =
      "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float32 x\nproperty float32 y\n"
      "property float32 z\nproperty uint8 red\nelement face 1\nproperty list uint8 int32 vertex_indices\n"
      "end_header\n";
  const mesh tri = {{{-0.5, 0, 3}, {0.5, 0, 3}, {0, 0.75, 3}}, {{2, 1, 0}}};
  for (const auto &v : tri.vertices) {
    for (double c : v) pack(sized, "float32", c, false);
    sized += '\x10';
  }
  sized += '\x03';
  for (double i : tri.faces[0]) pack(sized, "int32", i, false);

  // A Stanford range scan: big-endian, obj_info lines, and an element
  // range_grid whose lists share the name vertex_indices with the faces.
  std::string stanford =
      "ply\nformat binary_big_endian 1.0\nobj_info num_cols 2\nobj_info num_rows 2\nelement vertex 3\n"
      "property float x\nproperty float y\nproperty float z\nelement range_grid 4\n"
      "property list uchar int vertex_indices\nelement face 1\nproperty list uchar int vertex_indices\n"
      "end_header\n";
  const mesh scan = {{{-0.0378297, 0.12794, 0.00447467}, {-0.0447794, 0.128887, 0.00190497}, {-0.0680095, 0.151244, 0.0371953}},
                     {{0, 1, 2}}};
  for (const auto &v : scan.vertices)
    for (double c : v) pack(stanford, "float32", c, true);
  for (int cell : {1, 1, 0, 1}) {
    stanford += (char)cell;
    if (cell) pack(stanford, "int32", stanford.size() % 3, true);
  }
  stanford += '\x03';
  for (double i : scan.faces[0]) pack(stanford, "int32", i, true);

  struct {
    const char *name;
    std::string bytes;
    const mesh &expected;
  } cases[] = {
      {"Blender", blender, cube},         {"CloudCompare", cloudcompare, square}, {"CRLF header", crlf, triangle},
      {"MeshLab", meshlab, flat},         {"plyfile type names", sized, tri},     {"Stanford scan", stanford, scan},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ply_outcome out = read_ply(dir.write("exported.ply", c.bytes),
                               {{"vertex", "x"}, {"vertex", "y"}, {"vertex", "z"}, {"face", "vertex_indices"}});
    ASSERT_TRUE(out.read_ok) << (out.messages.empty() ? "" : out.messages[0]);
    const long nv = (long)c.expected.vertices.size(), nf = (long)c.expected.faces.size();
    EXPECT_EQ(out.counts, (std::vector<long>{nv, nv, nv, nf}));
    mesh got;
    for (const ply_event &e : out.events) {
      if (e.binding < 3) {
        if (e.binding == 0) got.vertices.emplace_back();
        got.vertices.back().push_back(e.value);
      } else if (e.value_index == -1) {
        got.faces.emplace_back();
      } else {
        got.faces.back().push_back(e.value);
      }
    }
    // The expected positions as a float32 holds them. One push_back per
    // value: GCC 12.2 at -O2 drops the (float) rounding of a braced list
    // {(float)a, (float)b, (float)c} built in a loop (its SLP vectorizer).
    std::vector<std::vector<double>> as_float;
    for (const auto &v : c.expected.vertices) {
      as_float.emplace_back();
      for (double x : v) as_float.back().push_back((float)x);
    }
    EXPECT_EQ(got.vertices, as_float);
    EXPECT_EQ(got.faces, c.expected.faces);
  }
}

TEST(RplyRead, EveryScalarTypeKeepsItsRange) {
  struct {
    const char *name, *old_name;
    double min, max;
    const char *ascii_min, *ascii_max;
  } types[] = {
      {"int8", "char", -128, 127, "-128", "+127"},
      {"uint8", "uchar", 0, 255, "0", "255"},
      {"int16", "short", -32768, 32767, "-32768", "32767"},
      {"uint16", "ushort", 0, 65535, "0", "65535"},
      {"int32", "int", -2147483648.0, 2147483647, "-2147483648", "2147483647"},
      {"uint32", "uint", 0, 4294967295.0, "0", "4294967295"},
      {"float32", "float", -FLT_MAX, FLT_MAX, "-3.40282347e+38", "3.40282347e38"},
      {"float64", "double", -DBL_MAX, DBL_MAX, "-1.7976931348623157e+308", "1.7976931348623157E+308"},
  };
  std::string props, ascii_rows[2];
  std::vector<ply_binding> bindings;
  std::vector<std::string> names;  // kept alive for the bindings
  names.reserve(16);
  for (const auto &t : types)
    for (const char *type : {t.name, t.old_name}) {
      names.push_back(std::string("p_") + type);
      props += "property " + std::string(type) + " " + names.back() + "\n";
      ascii_rows[0] += std::string(t.ascii_min) + " ";
      ascii_rows[1] += std::string(t.ascii_max) + " ";
    }
  for (const std::string &n : names) bindings.push_back({"v", n.c_str()});

  TempDir dir;
  for (const char *format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
    std::string file = "ply\nformat " + std::string(format) + " 1.0\nelement v 2\n" + props + "end_header\n";
    bool big = strcmp(format, "binary_big_endian") == 0;
    if (strcmp(format, "ascii") == 0) {
      file += ascii_rows[0] + "\n" + ascii_rows[1] + "\n";
    } else {
      for (int row = 0; row < 2; row++)
        for (const auto &t : types)
          for (int twice = 0; twice < 2; twice++) pack(file, t.name, row ? t.max : t.min, big);
    }
    ply_outcome out = read_ply(dir.write("types.ply", file), bindings);
    ASSERT_TRUE(out.read_ok) << format << ": " << (out.messages.empty() ? "" : out.messages[0]);
    ASSERT_EQ(out.events.size(), 32u) << format;
    for (size_t i = 0; i < 32; i++) {
      const auto &t = types[(i % 16) / 2];
      EXPECT_EQ(out.events[i].value, i < 16 ? t.min : t.max) << format << " " << names[i % 16];
    }
  }
}

TEST(RplyRead, CallbackReturningZeroStopsReading) {
  // Events 0-24 are the vertices; face 0 is its length (25) and items 26-28.
  for (const char *name : {"mesh_ascii.ply", "mesh_le.ply", "mesh_be.ply"}) {
    ply_outcome all = read_ply(fixtures + "/" + name, mesh_bindings);
    for (long stop : {7L, 25L, 27L}) {
      ply_outcome out = read_ply(fixtures + "/" + name, mesh_bindings, stop);
      EXPECT_TRUE(out.header_ok);
      EXPECT_FALSE(out.read_ok) << name << " " << stop;
      EXPECT_TRUE(out.messages.empty()) << name << " " << stop;
      EXPECT_TRUE(out.events == std::vector<ply_event>(all.events.begin(), all.events.begin() + stop + 1))
          << name << " " << stop;
    }
  }
}

static p_ply_property seen[2];
static int note_property(p_ply_argument arg) {
  long idata = -1;
  p_ply_property p = nullptr;
  EXPECT_EQ(ply_get_argument_user_data(arg, nullptr, &idata), 1);
  EXPECT_EQ(ply_get_argument_property(arg, &p, nullptr, nullptr), 1);
  if (seen[idata] == nullptr) seen[idata] = p;
  EXPECT_EQ(seen[idata], p);
  return 1;
}

TEST(RplyRead, ArgumentNamesItsProperty) {
  p_ply ply = ply_open((fixtures + "/mesh_ascii.ply").c_str(), nullptr);
  ASSERT_NE(ply, nullptr);
  ASSERT_TRUE(ply_read_header(ply));
  EXPECT_EQ(ply_set_read_cb(ply, "vertex", "x", note_property, nullptr, 0), 5);
  EXPECT_EQ(ply_set_read_cb(ply, "face", "vertex_indices", note_property, nullptr, 1), 5);
  EXPECT_EQ(ply_set_read_cb(ply, "face", "x", note_property, nullptr, 1), 0);
  EXPECT_TRUE(ply_read(ply));
  EXPECT_NE(seen[0], nullptr);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(ply_close(ply), 1);
}

TEST(RplyErrors, DefaultReportIsOneLineOnStderrNamingTheFile) {
  TempDir dir;
  const std::string bad_header = "ply\nformat ascii 1.0\nelement vertex 1\nproperty flaot x\nend_header\n";
  const std::string missing = dir.path("missing.ply");
  const std::string bad = dir.write("bad.ply", bad_header);
  // Names of any length are printed whole: a path of about 600 characters.
  std::string deep = "d";
  for (int i = 0; i < 12; i++) deep += "/" + std::string(50, (char)('a' + i));
  std::filesystem::create_directories(dir.path(deep));
  const std::string deep_bad = dir.write(deep + "/bad.ply", bad_header);
  ASSERT_GT(deep_bad.size(), 600u);
  // A name with bytes that drive a terminal or hide from it (C0 and C1
  // controls, in UTF-8 and raw, DEL, newlines, carriage returns, a byte-order
  // mark) shows them as \xHH, so the message stays one line and sends no
  // escape sequence; other UTF-8 stays as it is.
  const std::string odd = dir.write("new\nline\x1b[2J\x7f\r\n\xc2\x9b" "2J\x9b\xef\xbb\xbf\xc3\xa9.ply", bad_header);
  struct {
    std::string path;
    const char *what;
    std::string shown;  // the name as the message gives it; empty: the path
  } cases[] = {{missing, "cannot open", ""},
               {bad, "line 4: unknown property type 'flaot'", ""},
               {deep_bad.substr(0, deep_bad.size() - 7) + "missing.ply", "cannot open", ""},
               {deep_bad, "line 4: unknown property type 'flaot'", ""},
               {odd, "line 4: unknown property type 'flaot'", dir.path("new\\x0aline\\x1b[2J\\x7f\\x0d\\x0a\\xc2\\x9b2J\\x9b\\xef\\xbb\\xbf\xc3\xa9.ply")}};
  for (const auto &c : cases) {
    int header_read = 0;
    std::string err = capture([&] {
                        p_ply ply = ply_open(c.path.c_str(), nullptr);
                        if (ply) {
                          header_read = ply_read_header(ply);
                          ply_close(ply);
                        }
                      }).err;
    EXPECT_FALSE(header_read);
    EXPECT_EQ(err.find("ply: " + (c.shown.empty() ? c.path : c.shown) + ": "), 0u) << err;
    EXPECT_NE(err.find(c.what), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
}

// Files larger than the read buffer: values cut by a refill, in the ASCII token
// and binary paths, must arrive whole. Padding of a comment line places the
// ends of the buffer fills inside a number or an instance.
TEST(RplyRead, ValuesCutByBufferRefillsArriveWhole) {
  const long nv = 150000, nf = 60000;  // > 2 MiB in either encoding
  std::vector<ply_event> expected;
  for (long i = 0; i < nv; i++)
    for (long c = 0; c < 3; c++) expected.push_back({c, 1, 0, c == 0 ? (double)i : c == 1 ? -0.5 * i : i + 0.25});
  for (long f = 0; f < nf; f++) {
    expected.push_back({3, 3, -1, 3});
    for (long k = 0; k < 3; k++) expected.push_back({3, 3, k, (double)(f * 3 + k)});
  }
  TempDir dir;
  const size_t first_fill = 1 << 20;
  for (bool ascii : {true, false}) {
    std::string file;
    for (int pad = 0;; pad++) {
      file = "ply\nformat " + std::string(ascii ? "ascii" : "binary_little_endian") + " 1.0\ncomment " +
             std::string(pad, 'p') + "\nelement vertex " + std::to_string(nv) +
             "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(nf) +
             "\nproperty list uchar int vertex_indices\nend_header\n";
      size_t header = file.size();
      char num[64];
      for (long i = 0; i < nv; i++) {
        if (ascii) {
          snprintf(num, sizeof num, "%ld %.1f %.2f\n", i, -0.5 * i, i + 0.25);
          file += num;
        } else {
          for (double v : {(double)i, -0.5 * i, i + 0.25}) pack(file, "float32", v, false);
        }
      }
      for (long f = 0; f < nf; f++) {
        if (ascii) {
          snprintf(num, sizeof num, "3 %ld %ld %ld\n", f * 3, f * 3 + 1, f * 3 + 2);
          file += num;
        } else {
          file += '\x03';
          for (long k = 0; k < 3; k++) pack(file, "int32", (double)(f * 3 + k), false);
        }
      }
      // Binary: the first fill ends inside a vertex (12 bytes); the next fill
      // starts at that vertex and ends inside the items of a face (13 bytes).
      const size_t faces_at = header + 12 * nv, second_fill = header + (first_fill - header) / 12 * 12 + first_fill;
      bool cut = ascii ? !isspace((unsigned char)file[first_fill - 1]) && !isspace((unsigned char)file[first_fill])
                       : (first_fill - header) % 12 != 0 && (second_fill - faces_at) % 13 > 1;
      if (cut) break;
    }
    ply_outcome out = read_ply(dir.write("big.ply", file),
                               {{"vertex", "x"}, {"vertex", "y"}, {"vertex", "z"}, {"face", "vertex_indices"}});
    ASSERT_TRUE(out.read_ok) << (out.messages.empty() ? "" : out.messages[0]);
    ASSERT_EQ(out.events.size(), expected.size()) << ascii;
    for (size_t i = 0; i < expected.size(); i++)
      ASSERT_TRUE(out.events[i] == expected[i]) << (ascii ? "ascii" : "binary") << " event " << i;
  }
}

// ASCII floats beyond the range of their type are numbers, not errors: they
// round as C's conversion rounds them, through double to single precision for
// a float32: to a subnormal, to zero or to infinity, keeping their sign.
TEST(RplyRead, AsciiFloatsBeyondTheirRangeRound) {
  const double inf = std::numeric_limits<double>::infinity();
  const double float_tiny = (double)std::numeric_limits<float>::denorm_min();
  const double double_tiny = std::numeric_limits<double>::denorm_min();
  const std::string tiny_long = "0." + std::string(400, '0') + "1", huge_long = "1" + std::string(400, '0');
  struct {
    std::string text;
    const char *type;
    double expected;  // compared bit for bit
  } cases[] = {
      // float32: in range, then below and beyond the float range.
      {"3.40282347e38", "float", (double)std::numeric_limits<float>::max()},
      {"1e-45", "float", float_tiny},
      {"1e-46", "float", 0.0},
      {"-1e-46", "float", -0.0},
      {"1e-310", "float", 0.0},
      {"-2e-324", "float", -0.0},
      {"1e-400", "float", 0.0},
      {"+" + tiny_long, "float", 0.0},
      {"1e39", "float", inf},
      {"-1e39", "float", -inf},
      {"1E400", "float", inf},
      {huge_long, "float", inf},
      // float64: subnormals, then below and beyond the double range.
      {"1e-310", "double", 1e-310},
      {"3e-324", "double", double_tiny},
      {"2e-324", "double", 0.0},
      {"-1e-400", "double", -0.0},
      {"-" + tiny_long + "e-5", "double", -0.0},
      {"0.001e-99999999999999999999", "double", 0.0},
      {"1e400", "double", inf},
      {"-" + huge_long + ".5", "double", -inf},
      {"0.01e+99999999999999999999", "double", inf},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text + " as " + c.type);
    std::string path = dir.write("r.ply", "ply\nformat ascii 1.0\nelement v 1\nproperty " + std::string(c.type) +
                                              " a\nend_header\n" + c.text + "\n");
    ply_outcome out = read_ply(path, {{"v", "a"}});
    ASSERT_TRUE(out.read_ok) << (out.messages.empty() ? "" : out.messages[0]);
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_TRUE(out.events[0] == (ply_event{0, 1, 0, c.expected})) << out.events[0].value;
    // The C library's conversion of the same text agrees.
    double c_value = strcmp(c.type, "float") == 0 ? (double)strtof(c.text.c_str(), nullptr)
                                                  : strtod(c.text.c_str(), nullptr);
    EXPECT_TRUE(out.events[0] == (ply_event{0, 1, 0, c_value}));
  }
}

// Instances larger than the 1 MiB read buffer: 2 vertices of x, y, z and
// 140,000 double properties (about 1.1 MB each in binary), bound at both
// ends, in every encoding.
TEST(RplyRead, InstancesLargerThanTheBufferArriveWhole) {
  const long extras = 140000;
  std::string header_props = "property float x\nproperty float y\nproperty float z\n";
  for (long k = 0; k < extras; k++) header_props += "property double e" + std::to_string(k) + "\n";
  auto value = [](long v, long k) { return k < 3 ? (double)(float)(v * 3 + k + 0.5) : (k - 3) * 0.25 + v; };
  const std::string last = "e" + std::to_string(extras - 1);
  const std::vector<ply_binding> bindings = {
      {"vertex", "x"}, {"vertex", "y"}, {"vertex", "z"}, {"vertex", "e0"}, {"vertex", last.c_str()}};
  std::vector<ply_event> expected;
  for (long v = 0; v < 2; v++)
    for (long b = 0; b < 5; b++) expected.push_back({b, 1, 0, value(v, b < 4 ? b : extras + 2)});
  TempDir dir;
  for (const char *format : {"binary_little_endian", "binary_big_endian", "ascii"}) {
    SCOPED_TRACE(format);
    const bool ascii = strcmp(format, "ascii") == 0, big = strcmp(format, "binary_big_endian") == 0;
    std::string file = "ply\nformat " + std::string(format) + " 1.0\nelement vertex 2\n" + header_props +
                       "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    for (long v = 0; v < 2; v++) {
      for (long k = 0; k < extras + 3; k++) {
        if (ascii)
          file += (k ? " " : "") + std::to_string(value(v, k));
        else
          pack(file, k < 3 ? "float32" : "float64", value(v, k), big);
      }
      if (ascii) file += "\n";
    }
    if (ascii)
      file += "3 0 1 0\n";
    else
      for (double i : {3, 0, 1, 0}) pack(file, i == 3 ? "uint8" : "int32", i, big);
    ply_outcome out = read_ply(dir.write("wide.ply", file), bindings);
    ASSERT_TRUE(out.read_ok) << (out.messages.empty() ? "" : out.messages[0]);
    EXPECT_TRUE(out.events == expected);
  }
}

// Headers of 140,000 properties or elements, with the first name repeated at
// the very end, parse and bind in time linear in the names, while a search of
// every earlier name per line takes minutes. The bound of 60 s is deliberately
// generous, for a slow or loaded machine or a sanitizer build, and fails only a
// quadratic parse; bench_ply measures the real time (bench/README.md).
TEST(RplyHeader, HugeHeadersParseInLinearTime) {
  const long n = 140000;
  std::string properties = "element vertex 1\n", elements;
  for (long k = 0; k < n; k++) {
    properties += "property uchar p" + std::to_string(k) + "\n";
    elements += "element e" + std::to_string(k) + " 0\n";
  }
  struct {
    const char *name;
    std::string body;
    std::string data;
    std::vector<ply_binding> bindings;
    std::vector<long> counts;  // the first e0 has no property q
  } cases[] = {
      {"140,000 properties, the first repeated last", properties + "property uchar p0\n",
       std::string(n + 1, '\x07'), {{"vertex", "p0"}, {"vertex", "p139999"}}, {1, 1}},
      {"140,000 elements, the first repeated last", elements + "element e0 3\nproperty uchar q\n", "abc",
       {{"e0", "q"}}, {0}},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path =
        dir.write("h.ply", "ply\nformat binary_little_endian 1.0\n" + c.body + "end_header\n" + c.data);
    auto start = std::chrono::steady_clock::now();
    ply_outcome out = read_ply(path, c.bindings);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 60.0);
    EXPECT_TRUE(out.read_ok) << (out.messages.empty() ? "" : out.messages[0]);
    EXPECT_EQ(out.counts, c.counts);
  }
}

// The format allows an element or a property name to repeat; a binding finds
// the first occurrence in header order, the other occurrences are skipped, and
// property names belong to their element, so vertex and face may both have
// "red".
TEST(RplyRead, RepeatedNamesBindTheirFirstOccurrence) {
  const std::string xyz = "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n";
  struct {
    const char *name;
    std::string header, data;
    std::vector<ply_binding> bindings;
    std::vector<long> counts;
    std::vector<std::pair<long, double>> values;  // binding, value; scalars only
  } cases[] = {
      {"two elements named extra",
       "element extra 1\nproperty int a\nelement extra 2\nproperty float b\nproperty int a\n",
       "5\n1.5 6\n2.5 7\n", {{"extra", "a"}, {"extra", "b"}}, {1, 0}, {{0, 5}}},
      {"a property twice in an element nobody reads",
       "element junk 1\nproperty int a\nproperty int a\n" + xyz, "8 9\n1 2 3\n4 5 6\n",
       {{"vertex", "x"}, {"vertex", "y"}, {"vertex", "z"}}, {2, 2, 2},
       {{0, 1}, {1, 2}, {2, 3}, {0, 4}, {1, 5}, {2, 6}}},
      {"nx twice in vertex",
       "element vertex 2\nproperty float x\nproperty float nx\nproperty float y\nproperty float nx\n"
       "property float z\n",
       "1 10 2 20 3\n4 40 5 50 6\n", {{"vertex", "nx"}, {"vertex", "z"}}, {2, 2},
       {{0, 10}, {1, 3}, {0, 40}, {1, 6}}},
      {"x twice in vertex", xyz + "property float x\n", "1 2 3 9\n4 5 6 9\n", {{"vertex", "x"}}, {2},
       {{0, 1}, {0, 4}}},
      {"red on vertex and face",
       xyz + "property uchar red\nelement face 1\nproperty list uchar int vertex_indices\nproperty uchar red\n",
       "1 2 3 200\n4 5 6 201\n3 0 1 1 77\n", {{"vertex", "red"}, {"face", "red"}}, {2, 1},
       {{0, 200}, {0, 201}, {1, 77}}},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("r.ply", "ply\nformat ascii 1.0\n" + c.header + "end_header\n" + c.data);
    ply_outcome out = read_ply(path, c.bindings);
    ASSERT_TRUE(out.read_ok) << (out.messages.empty() ? "" : out.messages[0]);
    EXPECT_EQ(out.counts, c.counts);
    std::vector<std::pair<long, double>> values;
    for (const ply_event &e : out.events) values.push_back({e.binding, e.value});
    EXPECT_EQ(values, c.values);
  }
}

// The header walked element by element and property by property: names,
// declared counts (also those the data cannot hold) and types, repeated names
// included, in header order; nothing before the header is read.
TEST(RplyHeader, ElementsAndPropertiesAreWalkedInHeaderOrder) {
  TempDir dir;
  const std::string path = dir.write(
      "walk.ply",
      "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty double y\n"
      "element face 4000000\nproperty list uchar int vertex_indices\nproperty uint16 flags\n"
      "element empty 0\nelement vertex 1\nproperty list int8 float32 x\nend_header\n");
  p_ply ply = ply_open(path.c_str(), [](const char *) {});
  ASSERT_NE(ply, nullptr);
  EXPECT_EQ(ply_get_next_element(ply, nullptr), nullptr);  // header not yet read
  ASSERT_TRUE(ply_read_header(ply));
  struct property {
    std::string name;
    e_ply_type type, length_type, value_type;
    bool operator==(const property &o) const {
      return name == o.name && type == o.type && length_type == o.length_type && value_type == o.value_type;
    }
  };
  struct element {
    std::string name;
    long ninstances;
    std::vector<property> properties;
    bool operator==(const element &o) const {
      return name == o.name && ninstances == o.ninstances && properties == o.properties;
    }
  };
  std::vector<element> found;
  for (p_ply_element e = ply_get_next_element(ply, nullptr); e; e = ply_get_next_element(ply, e)) {
    element el;
    const char *name = nullptr;
    ASSERT_TRUE(ply_get_element_info(e, &name, &el.ninstances));
    el.name = name;
    for (p_ply_property p = ply_get_next_property(e, nullptr); p; p = ply_get_next_property(e, p)) {
      property pr;
      ASSERT_TRUE(ply_get_property_info(p, &name, &pr.type, &pr.length_type, &pr.value_type));
      pr.name = name;
      el.properties.push_back(pr);
    }
    found.push_back(el);
  }
  const std::vector<element> expected = {
      {"vertex", 3, {{"x", PLY_FLOAT32, PLY_LIST, PLY_FLOAT32}, {"y", PLY_FLOAT64, PLY_LIST, PLY_FLOAT64}}},
      {"face", 4000000,
       {{"vertex_indices", PLY_LIST, PLY_UINT8, PLY_INT32}, {"flags", PLY_UINT16, PLY_LIST, PLY_UINT16}}},
      {"empty", 0, {}},
      {"vertex", 1, {{"x", PLY_LIST, PLY_INT8, PLY_FLOAT32}}},
  };
  EXPECT_TRUE(found == expected);
  EXPECT_EQ(ply_get_element_info(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ply_get_next_property(nullptr, nullptr), nullptr);
  EXPECT_EQ(ply_get_property_info(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ply_close(ply);
}
