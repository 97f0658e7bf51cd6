// Scene file reader: line classification, material order, whole-file reading
// and the fatal open error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "plymodel.h"
#include "scene.h"
#include "capture.h"
#include "ply_writer.h"
#include "temp_dir.h"

namespace {

// Both values are expected results in the case table below. Infinity can be checked with ==, but
// NaN compares unequal to everything, itself included, so the checks there go through same_float.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Equal as stored: NaN equals NaN, and the sign of zero counts.
bool same_float(float a, float b) {
  // If just one side is NaN the result is false. Without this branch the == below would reject two
  // NaNs, and the case "sphere inf -infinity NAN 1" could not pass.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // 0.0f == -0.0f holds, so the sign bit is compared as well: the text "-0" must be stored as
  // negative zero, while "1e-99" must underflow to positive zero.
  return a == b && std::signbit(a) == std::signbit(b);
}

// The reader fills global arrays and counts, so each test resets them on both sides: it starts
// from zero and leaves nothing behind for tests outside this fixture.
class SceneReader : public ::testing::Test {
 protected:
  void SetUp() override { scene_reset(); }
  void TearDown() override { scene_reset(); }
};

// kSilent and kUnknown both leave the scene and the current material alone; they differ in that an
// unknown line must also produce the warning on stderr.
enum Kind { kSilent, kMaterial, kLight, kSphere, kUnknown };

struct LineCase {
  std::string line;
  Kind kind;
  // Empty for silent and unknown lines. A material number is held as a float and cast back to int
  // for the check, which is exact for the numbers used here, -2147483648 (minus 2 to the 31st)
  // among them.
  std::vector<float> values;  // material number, or the four values of a light or sphere
};

// The quoted line keeps its own line end, so for "box\n" the closing quote stands at the start of
// the next output line.
std::string warning(const std::string &line) { return "Ignoring unknown line '" + line + "'\n"; }

TEST_F(SceneReader, ClassifiesEachLineByItsFirstCharacters) {
  // Too large for an int, a float or a double: after "material" it makes the line unknown, while
  // as a sphere radius it becomes infinity.
  const std::string digits400(400, '7');
  // No blank is needed between keyword and number, so "light1 2 3 4" is a light at x = 1, but
  // "spheres 1 2 3 4" fails because "s" starts no number. Text after the last value is ignored,
  // even when it touches it: "1e1x" reads as 10.
  const std::vector<LineCase> cases = {
      {"// a comment\n", kSilent, {}},
      {"//\n", kSilent, {}},
      {"//sphere 0 0 0 1\n", kSilent, {}},
      {" // indented comment\n", kUnknown, {}},
      {"# hash comment\n", kUnknown, {}},
      {"/x\n", kUnknown, {}},
      {"\n", kSilent, {}},
      {"   \n", kUnknown, {}},
      {"\t\n", kUnknown, {}},
      {"\r\n", kUnknown, {}},
      {"material 3\n", kMaterial, {3}},
      {"material7\n", kMaterial, {7}},
      {"material -12 trailing words\n", kMaterial, {-12}},
      {"material +4\r\n", kMaterial, {4}},
      {"material -2147483648\n", kMaterial, {-2147483648.0f}},
      {"material 2147483648\n", kUnknown, {}},
      {"material " + digits400 + "\n", kUnknown, {}},
      {"material\n", kUnknown, {}},
      {"material x\n", kUnknown, {}},
      {"material +-4\n", kUnknown, {}},
      {"Material 3\n", kUnknown, {}},
      {" material 3\n", kUnknown, {}},
      {"light 1 2 3 0.5\n", kLight, {1, 2, 3, 0.5f}},
      {"light1 2 3 4", kLight, {1, 2, 3, 4}},
      {"light\t-1e1  +2.5\t.5 3. extra\r\n", kLight, {-10, 2.5f, 0.5f, 3}},
      {"light 1 2 3\n", kUnknown, {}},
      {"light 1 2 3 x\n", kUnknown, {}},
      {"sphere 0 0 0 1 red\n", kSphere, {0, 0, 0, 1}},
      {"sphere 0 0 0 1\r\n", kSphere, {0, 0, 0, 1}},
      {"sphere 1e99 -1e99 1e-99 -0\n", kSphere, {kInf, -kInf, 0, -0.0f}},
      {"sphere inf -infinity NAN 1\n", kSphere, {kInf, -kInf, kNaN, 1}},
      {"sphere 0x1p3 -0X.8 1e-40 -2\n", kSphere, {8, -0.5f, 1e-40f, -2}},
      {"sphere 1 2 3 " + digits400 + "\n", kSphere, {1, 2, 3, kInf}},
      {"sphere 1 2 3 0." + std::string(400, '0') + "1\n", kSphere, {1, 2, 3, 0}},
      {"sphere 1 2 3\n", kUnknown, {}},
      {"sphere 1 2 3 --4\n", kUnknown, {}},
      // Texts that only begin like a number are no number: neither those
      // "%f" refuses (strtof would read "0", "-0" and "inf" from them) nor
      // those glibc's "%f" consumes whole ("1e", "1e+", "0x1p", "0x."),
      // while every complete number keeps its value.
      {"sphere 0x 0 0 1\n", kUnknown, {}},
      {"sphere -0x 0 0 1\n", kUnknown, {}},
      {"sphere 1 2 3 0x\n", kUnknown, {}},
      {"light 0X 1 1 1\n", kUnknown, {}},
      {"light 1 2 3 infin\n", kUnknown, {}},
      {"sphere 1 2 -infinit 4\n", kUnknown, {}},
      {"sphere nan(abc) 2 3 4\n", kUnknown, {}},
      {"sphere inf infinity -0x1p3 nan\n", kSphere, {kInf, kInf, -8, kNaN}},
      {"sphere 1e 2 3 4\n", kUnknown, {}},
      {"sphere 1e+ 2 3 4\n", kUnknown, {}},
      {"sphere 1E- 2 3 4\n", kUnknown, {}},
      {"sphere 0x1p 2 3 4\n", kUnknown, {}},
      {"sphere 0x1P- 2 3 4\n", kUnknown, {}},
      {"sphere 0x. 1 2 3\n", kUnknown, {}},
      {"light 1 2 3 1e\n", kUnknown, {}},
      {"light 1 2 3 .e1\n", kUnknown, {}},
      {"sphere 1e5 1e+1 1E-1 2.e1\n", kSphere, {1e5f, 10, 0.1f, 20}},
      {"sphere 0x1p4 0x.8 0x1.8P+1 -0xAp-1\n", kSphere, {16, 0.5f, 3, -5}},
      {"light 1 2 3 1e1x\n", kLight, {1, 2, 3, 10}},
      {"sphere 1 2 3 4infin\n", kSphere, {1, 2, 3, 4}},
      {"spheres 1 2 3 4\n", kUnknown, {}},
      {"ply_file\n", kUnknown, {}},
      {"ply_file   \n", kUnknown, {}},
      {"box 1 2 3\n", kUnknown, {}},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE("line: " + c.line);
    // The fixture resets once per test, not per case; without this call the counts would add up
    // over the table and the checks for 0 or 1 would fail.
    scene_reset();
    // No material line in the table sets 42, so finding it afterwards shows that the line left the
    // material alone. Spheres must also pick it up as their material.
    int material = 42;
    Output o = capture([&] { scene_process_line(c.line.data(), c.line.size(), &material); });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.kind == kUnknown ? warning(c.line) : "");
    EXPECT_EQ(material, c.kind == kMaterial ? (int)c.values[0] : 42);
    // ASSERT rather than EXPECT, because element 0 is read below; a wrong count ends the whole
    // test, not just this case.
    ASSERT_EQ(scene_num_lights, c.kind == kLight ? 1 : 0);
    ASSERT_EQ(scene_num_spheres, c.kind == kSphere ? 1 : 0);
    EXPECT_EQ(scene_num_vertices + scene_num_triangles, 0);
    if (c.kind == kLight) {
      const light &l = scene_lights[0];
      EXPECT_TRUE(same_float(l.position.x, c.values[0]));
      EXPECT_TRUE(same_float(l.position.y, c.values[1]));
      EXPECT_TRUE(same_float(l.position.z, c.values[2]));
      EXPECT_TRUE(same_float(l.intensity, c.values[3]));
    }
    if (c.kind == kSphere) {
      const sphere &s = scene_spheres[0];
      // same_float yields only true or false, so the stored value is streamed out to make a
      // failure readable.
      EXPECT_TRUE(same_float(s.center.x, c.values[0])) << s.center.x;
      EXPECT_TRUE(same_float(s.center.y, c.values[1])) << s.center.y;
      EXPECT_TRUE(same_float(s.center.z, c.values[2])) << s.center.z;
      EXPECT_TRUE(same_float(s.radius, c.values[3])) << s.radius;
      EXPECT_EQ(s.material, 42);
    }
  }
}

// A scene saved with CRLF line ends reads as its LF form, but for its empty
// lines: a lone carriage return is no empty line, so each is warned about.
TEST_F(SceneReader, CrlfFileReadsAsLfButForEmptyLines) {
  TempDir tmp;
  const std::string scene = tmp.write("crlf.scn", "// c\r\nmaterial 2\r\n\r\nsphere 0 0 0 1\r\nbox\r\n\n");
  Output o = capture([&] { read_scene(scene.c_str()); });
  // The carriage return stays part of the reported line. The last line, a bare "\n", adds no
  // warning, and neither do the comment, material and sphere lines ending in CRLF.
  EXPECT_EQ(o.err, warning("\r\n") + warning("box\r\n"));
  ASSERT_EQ(scene_num_spheres, 1);
  EXPECT_EQ(scene_spheres[0].material, 2);
}

TEST_F(SceneReader, MeshLineTakesOnlyTheFirstWordAsFileName) {
  TempDir tmp;
  std::string a = tmp.write("a", ply_ascii({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}));
  // b.ply is named but never written, so an attempt to read it, or to take both words as one name,
  // would change the expected output.
  std::string line = "ply_file " + a + " " + tmp.path("b.ply") + "\n";
  int material = 3;
  Output o = capture([&] { scene_process_line(line.data(), line.size(), &material); });
  EXPECT_EQ(o.out, "[" + a + "]\n");
  EXPECT_EQ(o.err, "Reading " + a + "\n... 3 vertices, 1 triangles\n"
                   "... Computing triangle normals ... done\n");
  EXPECT_EQ(scene_num_vertices, 3);
  ASSERT_EQ(scene_num_triangles, 1);
  EXPECT_EQ(scene_triangles[0].material, 3);
}

// The material starts at 0 and holds until the next material line; the light in between does not
// alter it. Reading the same mesh twice must append a second triangle, which carries material 5
// while the first keeps 0.
TEST_F(SceneReader, MaterialAppliesToTheLinesBelowIt) {
  TempDir tmp;
  std::string mesh = tmp.write("m.ply", ply_ascii({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}));
  std::string scene = tmp.write("s.scn",
                                "sphere 9 9 9 1\n"
                                "ply_file " + mesh + "\n"
                                "material 2\n"
                                "sphere 0 0 0 1\n"
                                "light 0 5 0 1\n"
                                "material 5\n"
                                "sphere 1 1 1 1\n"
                                "ply_file " + mesh + "\n");
  Output o = capture([&] { read_scene(scene.c_str()); });
  EXPECT_EQ(o.out, "Reading scene " + scene + "\n[" + mesh + "]\n[" + mesh + "]\n");
  ASSERT_EQ(scene_num_spheres, 3);
  EXPECT_EQ(scene_spheres[0].material, 0);
  EXPECT_EQ(scene_spheres[1].material, 2);
  EXPECT_EQ(scene_spheres[2].material, 5);
  EXPECT_EQ(scene_spheres[2].center.x, 1.0f);
  EXPECT_EQ(scene_num_lights, 1);
  ASSERT_EQ(scene_num_triangles, 2);
  EXPECT_EQ(scene_triangles[0].material, 0);
  EXPECT_EQ(scene_triangles[1].material, 5);
}

TEST_F(SceneReader, ReadsWholeLinesAndTheLastLineWithoutNewline) {
  TempDir tmp;
  std::string comment = "//" + std::string(298, 'c') + "\n";
  // A sphere whose trailing text lies far beyond 254 characters, and one whose
  // values start there.
  std::string padded = "sphere 1 2 3 4" + std::string(290, ' ') + "sphere 5 5 5 5\n";
  std::string late = "sphere" + std::string(300, ' ') + "6 7 8 9\n";
  std::string unknown = "x" + std::string(299, 'y') + "\n";
  std::string scene =
      tmp.write("s.scn", comment + padded + late + unknown + "\n" + "light 1 1 1 2");
  Output o = capture([&] { read_scene(scene.c_str()); });
  // The 301-character unknown line must come back whole in a single warning; the long comment and
  // the empty line stay silent.
  EXPECT_EQ(o.err, warning(unknown));
  ASSERT_EQ(scene_num_spheres, 2);
  EXPECT_EQ(scene_spheres[0].radius, 4.0f);
  EXPECT_EQ(scene_spheres[1].center.x, 6.0f);
  EXPECT_EQ(scene_spheres[1].radius, 9.0f);
  ASSERT_EQ(scene_num_lights, 1);
  EXPECT_EQ(scene_lights[0].intensity, 2.0f);
}

TEST_F(SceneReader, EmptyFileGivesEmptySceneAndStartsFromEmptyArrays) {
  TempDir tmp;
  std::string full = tmp.write("full.scn", "sphere 0 0 0 1\nlight 1 1 1 1\n");
  std::string empty = tmp.write("empty.scn", "");
  std::string comments = tmp.write("comments.scn", "// nothing\n\n//\n");
  for (const std::string &f : {empty, comments}) {
    SCOPED_TRACE(f);
    // Loads one sphere and one light first, with no reset before the next read, so anything
    // read_scene failed to clear would show up in the counts below.
    capture([&] { read_scene(full.c_str()); });
    Output o = capture([&] { read_scene(f.c_str()); });
    EXPECT_EQ(o.out, "Reading scene " + f + "\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(scene_num_vertices + scene_num_triangles + scene_num_spheres + scene_num_lights, 0);
    EXPECT_EQ(scene_ambient_light, 0.05f);
    EXPECT_EQ(scene_background_color.x + scene_background_color.y + scene_background_color.z, 3.0f);
  }
}

// Opening fails on a path that was never written, and read_scene then ends its process, so the
// call goes through run_child and the exit status is checked with the output.
TEST(SceneReaderFatal, UnopenableSceneFileEndsWithStatus255) {
  TempDir tmp;
  std::string missing = tmp.path("missing.scn");
  Output o = run_child([&] { read_scene(missing.c_str()); });
  EXPECT_EQ(o.status, 255);
  // The "Reading scene" line seen in the other tests must not appear when the file cannot be
  // opened.
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "\nFATAL: Could not open scene file " + missing + "!\n");
}

}  // namespace
