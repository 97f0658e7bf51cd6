// Hostile scene files: garbage bytes, huge lines, NUL bytes, meshes that
// cannot be opened. The reader must neither crash nor hang and must print
// exactly its messages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plymodel.h"
#include "scene.h"
#include "terminal_text.h"
#include "capture.h"
#include "ply_writer.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;

class HostileScene : public ::testing::Test {
 protected:
  void SetUp() override { scene_reset(); }
  void TearDown() override { scene_reset(); }
  TempDir tmp;
};

std::string warning(const std::string &line) { return "Ignoring unknown line '" + line + "'\n"; }

// text as an echo shows it, through the escaping the echo uses (its own
// cases are tests/vecmath/test_terminal_text.cpp).
std::string shown(const std::string &text) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buffer, &size);
  if (f == nullptr) return "open_memstream failed";
  put_terminal_line(text.data(), text.size(), f);
  fclose(f);
  std::string out(buffer, size);
  free(buffer);
  return out;
}

TEST_F(HostileScene, GarbageBytesGiveOneWarningPerLine) {
  // Lines of random bytes (NUL and CR included) whose first byte starts no
  // keyword, comment or empty line; the last one has no newline.
  uint32_t state = 12345;
  auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 24; };
  std::string file, expected;
  for (int line = 0; line < 3000; line++) {
    std::string text;
    char first;
    do first = (char)next(); while (std::string("/mlsp\n").find(first) != std::string::npos);
    text.push_back(first);
    for (int n = next() + next(); n > 0; n--) {
      char c = (char)next();
      if (c != '\n') text.push_back(c);
    }
    if (line < 2999) text.push_back('\n');
    file += text;
    expected += warning(shown(text));
  }
  std::string scene = tmp.write("garbage.scn", file);
  Output o = capture([&] { read_scene(scene.c_str()); });
  EXPECT_EQ(o.out, "Reading scene " + scene + "\n");
  EXPECT_TRUE(o.err == expected);
  EXPECT_EQ(scene_num_spheres + scene_num_lights + scene_num_vertices, 0);
}

TEST_F(HostileScene, TenMegabyteLinesAreReadWhole) {
  const size_t big = 10 * 1000 * 1000;
  const std::string unknown = std::string(big, 'q') + "\n";
  const struct {
    const char *name;
    std::string text;
    std::string err;
    int spheres;
    float radius;
  } cases[] = {
      {"comment", "//" + std::string(big, 'x'), "", 0, 0},
      {"unknown line", unknown + "sphere 0 0 0 1\n", warning(unknown), 1, 1},
      {"blanks between values", "sphere" + std::string(big, ' ') + "1 2 3 4\n", "", 1, 4},
      {"ten million digits", "sphere 1 2 3 " + std::string(big, '9') + "\n", "", 1, INFINITY},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string scene = tmp.write("big.scn", c.text);
    Output o = capture([&] { read_scene(scene.c_str()); });
    EXPECT_TRUE(o.err == c.err) << o.err.size() << " bytes on stderr";
    ASSERT_EQ(scene_num_spheres, c.spheres);
    if (c.spheres) {
      EXPECT_EQ(scene_spheres[0].radius, c.radius);
    }
  }
}

TEST_F(HostileScene, NulBytesEndAValueButNotTheLine) {
  std::string mesh = tmp.write("m.ply", ply_ascii({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}));
  const std::string hidden = "\0sphere 9 9 9 9\n"s;
  const std::string cut = "sphere 1 2\0 3 4\n"s;
  std::string scene = tmp.write("nul.scn", "sphere 1 2 3 4\0 junk\n"s + hidden + cut +
                                               "//\0\n"s + "material 6\0 7\n"s +
                                               "ply_file " + mesh + "\0.junk\n"s +
                                               "sphere 0 0 0 1\n");
  Output o = capture([&] { read_scene(scene.c_str()); });
  EXPECT_EQ(o.out, "Reading scene " + scene + "\n[" + mesh + "]\n");
  EXPECT_EQ(o.err, warning("\\x00sphere 9 9 9 9\n") + warning("sphere 1 2\\x00 3 4\n") +
                       "Reading " + mesh + "\n... 3 vertices, 1 triangles\n"
                       "... Computing triangle normals ... done\n");
  ASSERT_EQ(scene_num_spheres, 2);
  EXPECT_EQ(scene_spheres[0].radius, 4.0f);
  EXPECT_EQ(scene_spheres[1].material, 6);
  ASSERT_EQ(scene_num_triangles, 1);
  EXPECT_EQ(scene_triangles[0].material, 6);
}

// A mesh that cannot be opened, or is refused at its header, adds nothing;
// the reader's report is one stderr line and reading goes on.
void expect_mesh_skipped(TempDir &tmp, const std::string &mesh) {
  std::string scene = tmp.write("s.scn", "ply_file " + mesh + "\nsphere 0 0 0 1\n");
  Output o = capture([&] { read_scene(scene.c_str()); });
  EXPECT_EQ(o.out, "Reading scene " + scene + "\n[" + mesh + "]\n");
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_NE(o.err.find(mesh), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("FATAL"), std::string::npos) << o.err;
  EXPECT_EQ(scene_num_vertices + scene_num_triangles, 0);
  EXPECT_EQ(ply_num_vertices + ply_num_triangles, 0);
  EXPECT_EQ(scene_num_spheres, 1);
}

TEST_F(HostileScene, MeshThatCannotBeLoadedAddsNothing) {
  std::string file = tmp.write("plain.txt", "not a mesh\n");
  mkdir(tmp.path("dir.ply").c_str(), 0700);
  const std::string meshes[] = {
      tmp.path("dir.ply"),
      tmp.path("missing.ply"),
      file + "/below.ply",  // a path through a file fails for root too
      file,
      tmp.write("badformat.ply", "ply\nformat ascii 2.0\nelement vertex 1\nend_header\n"),
  };
  for (const std::string &mesh : meshes) {
    SCOPED_TRACE(mesh);
    scene_reset();
    expect_mesh_skipped(tmp, mesh);
  }
}

// Permission bits do not stop root, so as root the scene is read in a child
// that has become the unprivileged user "nobody" (65534).
TEST_F(HostileScene, MeshWithoutReadPermissionAddsNothing) {
  std::string mesh = tmp.write("locked.ply", ply_ascii({{{0, 0, 0}}, {}}));
  chmod(mesh.c_str(), 0);
  if (geteuid() != 0) {
    expect_mesh_skipped(tmp, mesh);
    return;
  }
  chmod(tmp.dir.c_str(), 0777);  // the child must reach the folder and write the scene file
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(3);
        expect_mesh_skipped(tmp, mesh);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A read error ends the reading as the end of the file does, with one
// warning that says why.
TEST_F(HostileScene, SceneFileThatIsADirectoryReadsAsEmptyWithAWarning) {
  Output o = capture([&] { read_scene(tmp.dir.c_str()); });
  EXPECT_EQ(o.out, "Reading scene " + tmp.dir + "\n");
  EXPECT_EQ(o.err, "Stopped reading scene file " + tmp.dir + ": Is a directory\n");
  EXPECT_EQ(scene_num_spheres + scene_num_lights + scene_num_vertices, 0);
}

// No line of a scene file, no mesh name in it and no scene name can send the
// terminal an escape sequence or hide text: control characters (C0, and C1
// in UTF-8 or as raw bytes), a carriage return inside a line and a
// byte-order mark are echoed as \xHH, and every other line (tabs, CRLF
// endings, backslashes, UTF-8, bytes from 0xa0 on) byte for byte.
TEST_F(HostileScene, EchoedLinesCannotDriveTheTerminal) {
  const struct {
    std::string line, echo;
  } cases[] = {
      {"\x1b[2J\x1b]0;title\x07 cleared\n", "\\x1b[2J\\x1b]0;title\\x07 cleared\n"},
      {"bell\x07 backspace\x08 del\x7f vt\x0b ff\x0c\n", "bell\\x07 backspace\\x08 del\\x7f vt\\x0b ff\\x0c\n"},
      {"\x01\x1f\x00x\n"s, "\\x01\\x1f\\x00x\n"},
      {"tab\t back\\x1b slash\r\n", "tab\t back\\x1b slash\r\n"},
      // The carriage return would put the cursor back over the warning's prefix.
      {"xyz\rsphere 0 0 0 1\n", "xyz\\x0dsphere 0 0 0 1\n"},
      {"\xc2\x9b" "2J csi\xc2\x9b" "31m osc\xc2\x9d" "0;t\xc2\x9c\n", "\\xc2\\x9b2J csi\\xc2\\x9b31m osc\\xc2\\x9d0;t\\xc2\\x9c\n"},
      {"\x9b" "2J \x85\n", "\\x9b2J \\x85\n"},
      // The first line of a scene saved with a byte-order mark.
      {"\xef\xbb\xbfmaterial 1\r\n", "\\xef\\xbb\\xbfmaterial 1\r\n"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xa0\xff\n", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xa0\xff\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.echo);
    int material = 0;
    Output o = capture([&] { scene_process_line(c.line.data(), c.line.size(), &material); });
    EXPECT_EQ(o.err, warning(c.echo));
  }
  // Mesh names with escape sequences, one loaded and one missing, and a scene
  // name with them: every line that shows a name escapes it.
  const std::string name = tmp.write("\x1b[31m\xc2\x9b" "1mred.ply", ply_ascii({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}));
  const std::string missing = tmp.path("gone\x07\x1b[0m\x9b" "0m.ply");
  const std::string name_shown = tmp.path("\\x1b[31m\\xc2\\x9b1mred.ply"), missing_shown = tmp.path("gone\\x07\\x1b[0m\\x9b0m.ply");
  std::string scene = tmp.write("\xef\xbb\xbfs\r\x9b.scn", "ply_file " + name + "\nply_file " + missing + "\n");
  const std::string scene_shown = tmp.path("\\xef\\xbb\\xbfs\\x0d\\x9b.scn");
  Output o = capture([&] { read_scene(scene.c_str()); });
  EXPECT_EQ(o.out, "Reading scene " + scene_shown + "\n[" + name_shown + "]\n[" + missing_shown + "]\n");
  EXPECT_EQ(o.err, "Reading " + name_shown + "\n... 3 vertices, 1 triangles\n... Computing triangle normals ... done\n"
                   "ply: " + missing_shown + ": cannot open: No such file or directory\n");
  // The FATAL line of a scene file that cannot be opened.
  Output gone = run_child([&] { read_scene(tmp.path("\xc2\x9b" "0m\r.scn").c_str()); });
  EXPECT_EQ(gone.status, 255);
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(gone.err, "\nFATAL: Could not open scene file " + tmp.path("\\xc2\\x9b0m\\x0d.scn") + "!\n");
}

}  // namespace
