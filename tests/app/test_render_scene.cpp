// End-to-end tests of render_scene, the ray tracer from the command line:
// its PPM file is the window's image.ppm byte for byte at the same viewpoint
// (the window driven under Xvfb, label gui), with the same scene messages
// and statistics; the PNG holds the same pixels; the sheet's tiles are the
// single renderings; bad calls and outputs that cannot be written; and no
// GL, GLU, GLUT or X library linked. Every run has no DISPLAY.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "ply_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path &p, const std::string &bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << p;
}

// The names in dir, sorted, with a trailing "/" for directories.
std::vector<std::string> names_in(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

int count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t k = text.find(what); k != std::string::npos; k = text.find(what, k + 1)) n++;
  return n;
}

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // rows top first
};

// A plain PPM (P3) file with maximum value 255, as the save writes it.
Image read_ppm(const fs::path &p) {
  Image img;
  std::ifstream in(p);
  std::string magic, comment;
  int maxval = 0;
  in >> magic >> std::ws;
  if (in.peek() == '#') std::getline(in, comment);
  in >> img.width >> img.height >> maxval;
  if (!in || magic != "P3" || maxval != 255) return Image{};
  img.rgb.resize((size_t)img.width * img.height * 3);
  for (unsigned char &c : img.rgb) {
    int v = -1;
    in >> v;
    if (v < 0 || v > 255) return Image{};
    c = (unsigned char)v;
  }
  return img;
}

// A PNG decoded by libpng into 8-bit RGB; empty when libpng refuses it.
// rgb_only is set when the file itself is 8-bit RGB without alpha.
Image read_png(const fs::path &p, bool *rgb_only = nullptr) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Image img;
  if (!png_image_begin_read_from_file(&png, p.c_str())) return img;
  if (rgb_only != nullptr) *rgb_only = png.format == PNG_FORMAT_RGB;
  png.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) return img;
  img.width = (int)png.width;
  img.height = (int)png.height;
  img.rgb = std::move(rgb);
  return img;
}

// The tile of a sheet of 512 x 512 tiles, three a row, at column c, row r.
std::vector<unsigned char> tile(const Image &sheet, int c, int r) {
  std::vector<unsigned char> t;
  for (int y = 0; y < 512; y++) {
    const unsigned char *row = &sheet.rgb[3 * ((size_t)sheet.width * (512 * r + y) + 512 * c)];
    t.insert(t.end(), row, row + 512 * 3);
  }
  return t;
}

// Each rendering's three statistics lines in stderr, the time taken (the
// one figure that varies) replaced by T.
std::vector<std::string> renderings(const std::string &err) {
  std::vector<std::string> found;
  const std::string head = "Ray tracing ... done in ", tail = " seconds\n";
  for (size_t k = err.find(head); k != std::string::npos; k = err.find(head, k + 1)) {
    const size_t seconds = k + head.size(), end = err.find(tail, seconds);
    size_t stop = end;
    for (int line = 0; line < 3 && stop != std::string::npos; line++) stop = err.find('\n', stop + 1);
    if (end == std::string::npos || stop == std::string::npos) break;
    found.push_back(head + "T" + err.substr(end, stop + 1 - end));
  }
  return found;
}

// The lines of text that begin with what, in order.
std::string lines_with(const std::string &text, const std::string &what) {
  std::istringstream in(text);
  std::string line, found;
  while (std::getline(in, line))
    if (line.compare(0, what.size(), what) == 0) found += line + "\n";
  return found;
}

// What a program printed before its first rendering (stderr) or its first
// saved image (stdout): the scene's messages.
std::string before(const std::string &text, const std::string &what) { return text.substr(0, text.find(what)); }

struct Result {
  std::string out, err;
  int status;
};

// Runs render_scene with args in dir, without a DISPLAY; with file_limit > 0
// no file it writes may grow past that many bytes (a write beyond fails
// with EFBIG: SIGXFSZ is ignored).
Result render_scene(const fs::path &dir, const std::vector<std::string> &args, rlim_t file_limit = 0) {
  Output o = run_child([&] {
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("DISPLAY");
    if (file_limit > 0) {
      const struct rlimit limit = {file_limit, file_limit};
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    std::vector<char *> argv{const_cast<char *>(RENDER_SCENE_PATH)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(RENDER_SCENE_PATH, argv.data());
    _exit(127);
  });
  return Result{o.out, o.err, o.status};
}

const std::string kUsage = std::string("Usage: ") + RENDER_SCENE_PATH +
                           " SCENE.scn [--view N] [--out FILE.ppm] [--png FILE.png] [--sheet FILE.png]\n";

// A small scene of spheres whose six viewpoints all differ.
const char kSpheres[] = "light 4 3 6 0.6\nsphere 0 0 0.5 0.8\nsphere 1.3 1.0 0.35 0.35\nsphere -0.6 1.5 0.25 0.25\n"
                        "sphere 1.4 -1.5 0.4 0.4\nsphere 0 0 -1.5 0.5\n";

// A UV sphere (stacks x slices) about (0, 0, 0.5), its triangles shuffled
// and each one's corners rotated (same winding): a mesh in no useful order.
Mesh shuffled_sphere(int stacks, int slices, unsigned seed) {
  Mesh m;
  for (int i = 0; i <= stacks; i++)
    for (int j = 0; j < slices; j++) {
      const double th = M_PI * i / stacks, ph = 2 * M_PI * j / slices;
      m.vertices.push_back({(float)(1.2 * std::sin(th) * std::cos(ph)), (float)(1.2 * std::sin(th) * std::sin(ph)),
                            (float)(0.5 + 1.2 * std::cos(th))});
    }
  for (int i = 0; i < stacks; i++)
    for (int j = 0; j < slices; j++) {
      const long a = (long)i * slices + j, b = (long)i * slices + (j + 1) % slices;
      const long c = a + slices, d = b + slices;
      m.faces.push_back({a, c, d});
      m.faces.push_back({a, d, b});
    }
  std::mt19937 rng(seed);
  std::shuffle(m.faces.begin(), m.faces.end(), rng);
  for (std::vector<long> &f : m.faces) std::rotate(f.begin(), f.begin() + rng() % 3, f.end());
  return m;
}

class RenderScene : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<TempDir>("render_scene");
    dir_ = tmp_->dir;
  }
  void TearDown() override {
    tmp_->keep = HasFailure();
    if (tmp_->keep) std::printf("files kept in %s\n", dir_.c_str());
    tmp_.reset();
  }
  std::unique_ptr<TempDir> tmp_;
  fs::path dir_;
};

// ---- the window's image, byte for byte ----

// Runs the window too (label gui).
class RenderSceneWindow : public RenderScene {};

std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// For the default scene and a shuffled mesh, at viewpoints 1, 3 and 4: the
// window renders ('1', 'r' and so on) and saves ('s'), render_scene --view N
// writes its file; the files are equal byte for byte, and so are the scene's
// messages on each stream and each rendering's statistics lines.
TEST_F(RenderSceneWindow, FileIsTheWindowsImageAtViewpointsOneThreeAndFour) {
  const int views[] = {1, 3, 4};
  for (const char *scene : {"scenes/default.scn", "shuffled.scn"}) {
    SCOPED_TRACE(scene);
    const fs::path work = dir_ / fs::path(scene).stem();
    fs::create_directory(work);
    fs::create_directory_symlink(fs::path(SOURCE_DIR) / "scenes", work / "scenes");
    spit(work / "shuffled.ply", ply_binary(shuffled_sphere(24, 32, 7)));
    spit(work / "shuffled.scn",
         "light 4 3 6 0.6\nlight 2 -3 -5 0.5\nply_file shuffled.ply\nsphere 1.6 1.2 0.35 0.35\n");

    std::string cmd = quote(XVFB_SESSION_PATH) + " " + quote(DRIVE_PATH) + " " + quote(work.string()) + " " +
                      quote(RAYTRACER_PATH) + " " + quote(scene) + " --";
    int n = 0;
    for (int v : views)
      cmd += " key:" + std::to_string(v) + " key:r renders:" + std::to_string(++n) + " saved:window" +
             std::to_string(v);
    cmd += " key:q";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << "session failed: " << cmd;
    ASSERT_EQ(slurp(work / "status"), "0\n");
    const std::string window_out = slurp(work / "stdout"), window_err = slurp(work / "stderr");
    const std::vector<std::string> window_stats = renderings(window_err);
    ASSERT_EQ(window_stats.size(), 3u) << window_err;
    ASSERT_EQ(count(window_out, "Image saved to image.ppm\n"), 3) << window_out;

    for (int k = 0; k < 3; k++) {
      const int v = views[k];
      SCOPED_TRACE("viewpoint " + std::to_string(v));
      const std::string name = "cli" + std::to_string(v) + ".ppm";
      const Result r = render_scene(work, {scene, "--view", std::to_string(v), "--out", name});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string window_file = slurp(work / ("window" + std::to_string(v) + ".ppm"));
      ASSERT_GT(window_file.size(), 786432u);
      EXPECT_TRUE(slurp(work / name) == window_file) << "the file differs from the window's image.ppm";
      EXPECT_EQ(before(r.out, "Image saved"), before(window_out, "Image saved"));
      EXPECT_EQ(r.out.substr(r.out.find("Image saved")), "Image saved to " + name + "\n");
      EXPECT_EQ(before(r.err, "Ray tracing"), before(window_err, "Ray tracing"));
      EXPECT_EQ(renderings(r.err), std::vector<std::string>{window_stats[k]});
    }
    // The views differ: a camera left at the start-up one would not pass.
    EXPECT_NE(slurp(work / "cli1.ppm"), slurp(work / "cli3.ppm"));
    EXPECT_NE(slurp(work / "cli1.ppm"), slurp(work / "cli4.ppm"));
  }
}

// ---- PNG and sheet ----

// The PNG is an 8-bit RGB file of the PPM's pixels, decoded by libpng.
TEST_F(RenderScene, PngHoldsThePixelsOfThePpm) {
  fs::create_directory_symlink(fs::path(SOURCE_DIR) / "scenes", dir_ / "scenes");
  for (const char *view : {"1", "5"}) {
    SCOPED_TRACE(view);
    const Result r = render_scene(dir_, {"scenes/default.scn", "--png", "v.png", "--view", view, "--out", "v.ppm"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.find("Image saved")), "Image saved to v.ppm\nImage saved to v.png\n");
    const Image ppm = read_ppm(dir_ / "v.ppm");
    bool rgb_only = false;
    const Image png = read_png(dir_ / "v.png", &rgb_only);
    ASSERT_EQ(ppm.width, 512);
    ASSERT_EQ(ppm.height, 512);
    EXPECT_EQ(png.width, 512);
    EXPECT_EQ(png.height, 512);
    EXPECT_TRUE(rgb_only);
    EXPECT_TRUE(png.rgb == ppm.rgb) << "the PNG's pixels differ from the PPM's";
  }
}

// The sheet holds the six viewpoints, 1 to 3 on top and 4 to 6 below, each
// tile the pixels of that viewpoint's own rendering; the scene is read once
// and rendered six times, each with the statistics of the single rendering,
// and --out takes viewpoint N's rendering of the six.
TEST_F(RenderScene, SheetTilesAreTheSingleRenderings) {
  spit(dir_ / "spheres.scn", kSpheres);
  std::vector<std::vector<unsigned char>> single;
  std::vector<std::string> single_stats;
  for (int v = 1; v <= 6; v++) {
    const Result r = render_scene(dir_, {"spheres.scn", "--view", std::to_string(v), "--out", "single.ppm"});
    ASSERT_EQ(r.status, 0) << r.err;
    single.push_back(read_ppm(dir_ / "single.ppm").rgb);
    ASSERT_EQ(single.back().size(), 512u * 512 * 3);
    const std::vector<std::string> stats = renderings(r.err);
    ASSERT_EQ(stats.size(), 1u);
    single_stats.push_back(stats[0]);
  }
  for (int v = 1; v < 6; v++) ASSERT_NE(single[v], single[0]) << "viewpoint " << v + 1 << " shows viewpoint 1";

  const Result r = render_scene(dir_, {"spheres.scn", "--sheet", "sheet.png", "--view", "5", "--out", "five.ppm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.out, "Reading scene"), 1);
  EXPECT_EQ(r.out.substr(r.out.find("Image saved")), "Image saved to five.ppm\nImage saved to sheet.png\n");
  EXPECT_EQ(renderings(r.err), single_stats);
  const Image sheet = read_png(dir_ / "sheet.png");
  ASSERT_EQ(sheet.width, 3 * 512);
  ASSERT_EQ(sheet.height, 2 * 512);
  for (int v = 1; v <= 6; v++) EXPECT_TRUE(tile(sheet, (v - 1) % 3, (v - 1) / 3) == single[v - 1]) << "tile " << v;
  EXPECT_TRUE(read_ppm(dir_ / "five.ppm").rgb == single[4]);

  // Only the sheet asked for: no other file.
  fs::remove(dir_ / "sheet.png");
  fs::remove(dir_ / "five.ppm");
  fs::remove(dir_ / "single.ppm");
  ASSERT_EQ(render_scene(dir_, {"spheres.scn", "--sheet=sheet.png"}).status, 0);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"sheet.png", "spheres.scn"}));
}

// ---- the command line ----

// Without a file named, image.ppm in the current directory; a value after
// '=' is the same as the next word; "--" ends the options.
TEST_F(RenderScene, DefaultsAndOptionForms) {
  spit(dir_ / "spheres.scn", kSpheres);
  spit(dir_ / "-odd.scn", kSpheres);
  Result r = render_scene(dir_, {"spheres.scn", "--view", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Reading scene spheres.scn\nImage saved to image.ppm\n");
  const std::string two = slurp(dir_ / "image.ppm");
  ASSERT_GT(two.size(), 786432u);
  ASSERT_EQ(render_scene(dir_, {"--out=equals.ppm", "--view=2", "spheres.scn"}).status, 0);
  EXPECT_TRUE(slurp(dir_ / "equals.ppm") == two);
  ASSERT_EQ(render_scene(dir_, {"--view", "2", "--out", "dashes.ppm", "--", "-odd.scn"}).status, 0);
  EXPECT_TRUE(slurp(dir_ / "dashes.ppm") == two);
  // The start-up camera by default, and only the files asked for.
  fs::remove(dir_ / "image.ppm");
  ASSERT_EQ(render_scene(dir_, {"spheres.scn", "--png", "one.png"}).status, 0);
  EXPECT_FALSE(fs::exists(dir_ / "image.ppm"));
  ASSERT_EQ(render_scene(dir_, {"spheres.scn", "--view", "1", "--out", "one.ppm"}).status, 0);
  EXPECT_TRUE(read_png(dir_ / "one.png").rgb == read_ppm(dir_ / "one.ppm").rgb);
}

// A bad call prints the usage line alone on standard error and ends with
// status 1, having read and written nothing; --help prints the usage on
// standard output and ends with status 0.
TEST_F(RenderScene, BadCallsPrintTheUsageAndWriteNothing) {
  spit(dir_ / "s.scn", kSpheres);
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"s.scn", "s.scn"},
      {"s.scn", "--bogus"},
      {"s.scn", "-v", "2"},
      {"s.scn", "--views", "2"},
      {"s.scn", "--view", "0"},
      {"s.scn", "--view", "7"},
      {"s.scn", "--view", "-1"},
      {"s.scn", "--view", "3x"},
      {"s.scn", "--view", ""},
      {"--view=12", "s.scn"},
      {"s.scn", "--view"},
      {"s.scn", "--out"},
      {"s.scn", "--png"},
      {"s.scn", "--sheet"},
      {"s.scn", "--out="},
      {"--view", "2"},
      {"--out", "x.ppm"},
  };
  for (const std::vector<std::string> &args : bad) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Result r = render_scene(dir_, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"s.scn"});
  }
  const Result help = render_scene(dir_, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.substr(0, kUsage.size()), kUsage);
  EXPECT_NE(help.out.find("--sheet FILE.png"), std::string::npos) << help.out;
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"s.scn"});
}

// A scene file that cannot be opened ends the program as in the window: the
// FATAL line on standard error, status 255, no file written.
TEST_F(RenderScene, MissingSceneIsFatal) {
  const Result r = render_scene(dir_, {"missing.scn", "--png", "x.png"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\nFATAL: Could not open scene file missing.scn!\n");
  EXPECT_TRUE(names_in(dir_).empty());
}

// ---- outputs that cannot be written ----

// A file that cannot be written gets its save's message, keeps what the name
// held before, leaves no temporary file and makes the status 1; the other
// file asked for is still written.
TEST_F(RenderScene, OutputsThatCannotBeWrittenKeepTheEarlierFiles) {
  spit(dir_ / "s.scn", kSpheres);
  fs::create_directory(dir_ / "dir.ppm");
  fs::create_directory(dir_ / "dir.png");
  spit(dir_ / "dir.ppm" / "inside", "kept");
  spit(dir_ / "dir.png" / "inside", "kept");
  struct Case {
    const char *what;
    std::vector<std::string> args;
    rlim_t file_limit;
    std::string err;
    std::vector<std::string> written;  // files that must come out whole
  } cases[] = {
      {"a directory in the way of the PPM", {"--out", "dir.ppm", "--png", "ok.png"}, 0,
       "Could not create image file\n", {"ok.png"}},
      {"a directory in the way of the PNG", {"--png", "dir.png", "--sheet", "ok_sheet.png"}, 0,
       "Could not create image file dir.png\n", {"ok_sheet.png"}},
      {"the PPM's folder does not exist", {"--out", "nowhere/out.ppm"}, 0, "Could not create image file\n", {}},
      {"the sheet's folder does not exist", {"--sheet", "nowhere/sheet.png", "--png", "ok.png"}, 0,
       "Could not create image file nowhere/sheet.png\n", {"ok.png"}},
      // Files may grow to 1 MB: the PNG fits, the PPM (2.8 MB) does not.
      {"the PPM larger than the limit", {"--out", "earlier.ppm", "--png", "ok.png"}, 1 << 20,
       "Could not write image file earlier.ppm: File too large; the image was not saved\n", {"ok.png"}},
      {"the PNG larger than the limit", {"--png", "earlier.png"}, 2048,
       "Could not write image file earlier.png: File too large; the image was not saved\n", {}},
      {"the sheet larger than the limit", {"--sheet", "earlier_sheet.png"}, 2048,
       "Could not write image file earlier_sheet.png: File too large; the image was not saved\n", {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    for (const char *name : {"earlier.ppm", "earlier.png", "earlier_sheet.png"}) spit(dir_ / name, "earlier");
    const std::vector<std::string> names = names_in(dir_);
    std::vector<std::string> args = {"s.scn"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const Result r = render_scene(dir_, args, k.file_limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_with(r.err, "Could not"), k.err);
    EXPECT_EQ(r.out.find("Image saved to earlier"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Image saved to dir"), std::string::npos) << r.out;
    for (const char *name : {"earlier.ppm", "earlier.png", "earlier_sheet.png"})
      EXPECT_EQ(slurp(dir_ / name), "earlier") << name;
    for (const char *name : {"dir.ppm/inside", "dir.png/inside"}) EXPECT_EQ(slurp(dir_ / name), "kept") << name;
    std::vector<std::string> expected = names;
    for (const std::string &w : k.written) {
      EXPECT_NE(r.out.find("Image saved to " + w + "\n"), std::string::npos) << r.out;
      EXPECT_GT(read_png(dir_ / w).width, 0) << w;
      expected.push_back(w);
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(names_in(dir_), expected) << "a temporary file left, or a file written that should not be";
    for (const std::string &w : k.written) fs::remove(dir_ / w);
  }
}

// ---- no window libraries ----

// The dynamic linker's list for render_scene names no GL, GLU, GLUT or X
// library (it runs where none is installed).
TEST(RenderSceneLink, LinksNoGlGluGlutOrXLibrary) {
  FILE *p = popen((std::string("ldd ") + quote(RENDER_SCENE_PATH) + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string list;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) list += buf;
  ASSERT_EQ(pclose(p), 0) << list;
  ASSERT_NE(list.find("libc.so"), std::string::npos) << list;  // ldd did list the libraries
  std::string lower = list;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return (char)std::tolower(c); });
  for (const char *lib : {"libgl.", "libglu.", "libglut.", "libglx", "libopengl", "libegl", "libx11", "libxcb",
                          "libxext", "libxi.", "libxxf86vm"})
    EXPECT_EQ(lower.find(lib), std::string::npos) << lib << " in:\n" << list;
}

}  // namespace
