// Hostile scene files: garbage bytes, huge lines, NUL bytes, meshes that
// cannot be opened. The reader must neither crash nor hang and must print
// exactly its messages.
#include <gtest/gtest.h>

#include <fcntl.h>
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

// Hostile names through every message that echoes one: the scene reader's,
// the mesh loader's and the PLY reader's ply: lines, and the FATAL lines,
// all by one rule. Control bytes (C0 but tab, DEL, C1 in UTF-8 or raw), a
// newline or carriage return inside a name and a byte-order mark show as
// \xHH; tab, valid UTF-8 and invalid bytes that are no control stay; nothing
// is cut, however long. Names with white space cannot be a scene or header
// word, so they go only through the messages that take a whole path.
struct hostile_name {
  const char *what;
  std::string raw, shown;
  bool word;  // holds no white space
};

const hostile_name hostile_names[] = {
    {"C0 and DEL", "esc\x1b[31mred\x07" "del\x7f", "esc\\x1b[31mred\\x07del\\x7f", true},
    {"C1 in UTF-8 and raw", "csi\xc2\x9b" "1m\x9b" "2J", "csi\\xc2\\x9b1m\\x9b2J", true},
    {"carriage return inside", "back\rover", "back\\x0dover", false},
    {"newline inside", "two\nlines", "two\\x0alines", false},
    {"tab inside", "tab\there", "tab\there", false},
    {"byte-order mark", "\xef\xbb\xbf" "bom", "\\xef\\xbb\\xbfbom", true},
    {"invalid UTF-8", "bad\xff\xfe\xe2\x82-\xc0\xaf", "bad\xff\xfe\xe2\\x82-\xc0\xaf", true},
    {"valid UTF-8, two to four bytes", "caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80",
     "caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80", true},
    {"long, past any cut", std::string(200, 'L') + "\x1b", std::string(200, 'L') + "\\x1b", true},
};

const std::string triangle_xyz = "property float x\nproperty float y\nproperty float z\n";

// An ASCII PLY file of three vertices, more_header after their element.
std::string three_vertices(const std::string &more_header) {
  return "ply\nformat ascii 1.0\nelement vertex 3\n" + triangle_xyz + more_header + "end_header\n0 0 0\n1 0 0\n0 1 0\n";
}

// read_ply_model of path with its output captured, and then its arrays
// freed (they are the caller's), so no load is lost to a later one or left
// to a child.
Output load_mesh(const std::string &path) {
  Output o = capture([&] { read_ply_model(path.c_str()); });
  free(ply_vertices);
  free(ply_triangles);
  ply_vertices = nullptr;
  ply_triangles = nullptr;
  return o;
}

TEST_F(HostileScene, EveryMessageShowsAHostileNameByOneRule) {
  const std::string read_three = "... 3 vertices, 0 triangles\n... Computing triangle normals ... done\n";
  for (const hostile_name &h : hostile_names) {
    SCOPED_TRACE(h.what);
    const std::string dir = tmp.dir + "/";
    // Messages that name a file: the scene file, then a mesh.
    const std::string scene = tmp.write(h.raw + ".scn", "sphere 0 0 0 1\n"), scene_shown = dir + h.shown + ".scn";
    Output o = capture([&] { read_scene(scene.c_str()); });
    EXPECT_TRUE(o.out == "Reading scene " + scene_shown + "\n") << o.out;
    const std::string folder = tmp.path(h.raw), folder_shown = dir + h.shown;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    o = capture([&] { read_scene(folder.c_str()); });
    EXPECT_TRUE(o.err == "Stopped reading scene file " + folder_shown + ": Is a directory\n") << o.err;
    Output fatal = run_child([&] { read_scene((folder + "/gone.scn").c_str()); });
    EXPECT_TRUE(fatal.err == "\nFATAL: Could not open scene file " + folder_shown + "/gone.scn!\n") << fatal.err;

    const std::string mesh = tmp.path(h.raw + ".ply"), mesh_shown = dir + h.shown + ".ply";
    o = load_mesh(mesh);
    EXPECT_TRUE(o.err == "ply: " + mesh_shown + ": cannot open: No such file or directory\n") << o.err;
    tmp.write(h.raw + ".ply", three_vertices(""));
    o = load_mesh(mesh);
    EXPECT_TRUE(o.err == "Reading " + mesh_shown + "\n... No triangles: the file has no element 'face'; its elements: "
                             "'vertex'\n" + read_three)
        << o.err;
    tmp.write(h.raw + ".ply", "ply\nformat ascii 1.0\nelement vertex 1\n" + triangle_xyz + "end_header\n0 0 zz\n");
    fatal = run_child([&] { read_ply_model(mesh.c_str()); });
    EXPECT_TRUE(fatal.err == "Reading " + mesh_shown + "\nply: " + mesh_shown +
                                 ": line 8: element 'vertex' instance 0, property 'z': 'zz' is not a valid float32\n"
                                 "\nFATAL: Could not open .ply file " + mesh_shown + "!\n")
        << fatal.err;
    EXPECT_EQ(fatal.status, 255);
    // Counts beyond an int, in a sparse file that holds them.
    const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex 3000000000\nproperty uchar x\n"
                               "property uchar y\nproperty uchar z\nend_header\n";
    int fd = open(mesh.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_TRUE(fd >= 0 && write(fd, header.data(), header.size()) == (ssize_t)header.size() &&
                ftruncate(fd, (off_t)header.size() + 9000000000LL) == 0);
    close(fd);
    o = load_mesh(mesh);
    EXPECT_TRUE(o.err == "Mesh " + mesh_shown +
                             " not loaded: it declares 3000000000 vertices and 0 faces, at most 2147483647 of each "
                             "can be loaded\n")
        << o.err;

    // A scene line that is the name, and one that names a mesh.
    const std::string line = h.raw + "\n";
    int material = 0;
    o = capture([&] { scene_process_line(line.data(), line.size(), &material); });
    EXPECT_TRUE(o.err == "Ignoring unknown line '" + h.shown + "\n'\n") << o.err;
    if (!h.word) continue;
    const std::string mesh_line = "ply_file " + folder + "/none.ply\n";
    o = capture([&] { scene_process_line(mesh_line.data(), mesh_line.size(), &material); });
    EXPECT_TRUE(o.out == "[" + folder_shown + "/none.ply]\n") << o.out;

    // Words of a PLY header and its data.
    const struct {
      const char *what;
      std::string ply, err;
    } words[] = {
        {"element", three_vertices("element " + h.raw + " 0\n"),
         "Reading " + mesh_shown + "\n... No triangles: the file has no element 'face'; its elements: 'vertex', '" +
             h.shown + "'\n" + read_three},
        {"property", three_vertices("element face 0\nproperty list uchar int " + h.raw + "\n"),
         "Reading " + mesh_shown + "\n... No triangles: element 'face' has no list 'vertex_indices'; its properties: '" +
             h.shown + "' (list)\n" + read_three},
        {"keyword", "ply\nformat ascii 1.0\n" + h.raw + " 1\n",
         "ply: " + mesh_shown + ": line 3: unknown keyword '" + h.shown + "'\n"},
        {"format", "ply\nformat " + h.raw + " 1.0\n", "ply: " + mesh_shown + ": line 2: unknown format '" + h.shown + "'\n"},
        {"element count", "ply\nformat ascii 1.0\nelement vertex " + h.raw + "\n",
         "ply: " + mesh_shown + ": line 3: malformed element line: count '" + h.shown + "' is not a number\n"},
        {"property type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty " + h.raw + " x\n",
         "ply: " + mesh_shown + ": line 4: unknown property type '" + h.shown + "'\n"},
        {"element name of a short file", "ply\nformat ascii 1.0\nelement " + h.raw + " 4000000000\nproperty uchar x\n"
                                         "end_header\n1\n",
         "Reading " + mesh_shown + "\nply: " + mesh_shown + ": element '" + h.shown +
             "' declares 4000000000 instances, more than the 2 bytes of data can hold\n"},
    };
    for (const auto &w : words) {
      SCOPED_TRACE(w.what);
      tmp.write(h.raw + ".ply", w.ply);
      o = run_child([&] { read_ply_model(mesh.c_str()); });
      EXPECT_TRUE(o.err.compare(0, w.err.size(), w.err) == 0) << o.err;
    }
    tmp.write(h.raw + ".ply", "ply\nformat ascii 1.0\nelement vertex 1\n" + triangle_xyz + "end_header\n0 0 " + h.raw + "\n");
    fatal = run_child([&] { read_ply_model(mesh.c_str()); });
    EXPECT_TRUE(fatal.err.find(": line 8: element 'vertex' instance 0, property 'z': '" + h.shown +
                               "' is not a valid float32\n\nFATAL: ") != std::string::npos)
        << fatal.err;
  }
}

}  // namespace
