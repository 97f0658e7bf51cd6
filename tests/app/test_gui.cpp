// End-to-end tests of the raytracer program: each test runs it in its own
// Xvfb session and private directory, drives the window with xdotool
// (scripts/gui_drive) and checks the output streams, exit status, saved image and
// screenshots.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ply_writer.h"
#include "temp_dir.h"

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // row 0 at the top
  bool ok() const { return width > 0 && (int)rgb.size() == width * height * 3; }
  const unsigned char *at(int x, int y) const { return &rgb[3 * (width * y + x)]; }
};

// Reads a PPM file, plain (P3) or raw (P6), with maximum value 255.
Image read_ppm(const std::string &path) {
  Image img;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  auto next_int = [&in]() {
    int v = -1;
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    in >> v;
    return v;
  };
  int w = next_int(), h = next_int(), maxval = next_int();
  if (!in || maxval != 255 || w <= 0 || h <= 0) return img;
  std::vector<unsigned char> px((size_t)w * h * 3);
  if (magic == "P6") {
    in.get();
    in.read((char *)px.data(), (std::streamsize)px.size());
    if (!in) return img;
  } else if (magic == "P3") {
    for (unsigned char &c : px) {
      int v = next_int();
      if (v < 0 || v > 255) return img;
      c = (unsigned char)v;
    }
  } else {
    return img;
  }
  img.width = w;
  img.height = h;
  img.rgb = std::move(px);
  return img;
}

bool is_white(const unsigned char *p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }
bool is_red(const unsigned char *p) { return p[0] == 255 && p[1] == 0 && p[2] == 0; }

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t k = text.find(what); k != std::string::npos; k = text.find(what, k + 1)) n++;
  return n;
}

std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Pixel (column, row from the top) of world point p in a 512 x 512 window
// for an eye looking at (0, 0, 0.5), z up, 45 degrees vertical field of view.
struct Pixel {
  int x, y;
};
Pixel project(const double eye[3], const double p[3]) {
  const double target[3] = {0, 0, 0.5};
  double f[3], s[3], u[3], d[3];
  for (int k = 0; k < 3; k++) f[k] = target[k] - eye[k];
  double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (double &c : f) c /= fl;
  s[0] = f[1], s[1] = -f[0], s[2] = 0;  // f x (0, 0, 1)
  double sl = std::sqrt(s[0] * s[0] + s[1] * s[1]);
  s[0] /= sl, s[1] /= sl;
  u[0] = s[1] * f[2] - s[2] * f[1], u[1] = s[2] * f[0] - s[0] * f[2], u[2] = s[0] * f[1] - s[1] * f[0];
  for (int k = 0; k < 3; k++) d[k] = p[k] - eye[k];
  double xc = d[0] * s[0] + d[1] * s[1] + d[2] * s[2];
  double yc = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
  double zc = d[0] * f[0] + d[1] * f[1] + d[2] * f[2];
  double h = std::tan(22.5 * M_PI / 180.0);
  return Pixel{(int)((xc / (zc * h) + 1) / 2 * 512), (int)((1 - yc / (zc * h)) / 2 * 512)};
}

// The eyes of viewpoints '1' (start) and '4'.
const double eye1[3] = {4.513, 2.104, 4.178};
const double eye4[3] = {4.291, 0.0, -4.475};

class Gui : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<TempDir>("raytracer_gui");
    dir_ = tmp_->dir;
  }
  void TearDown() override {
    tmp_->keep = HasFailure();
    if (tmp_->keep) std::printf("session files kept in %s\n", dir_.c_str());
    tmp_.reset();
  }

  // Copies a data file into the session directory (scene files name their
  // meshes relative to the working directory).
  void copy_data(const std::string &name) {
    std::ifstream in(std::string(DATA_DIR) + "/" + name, std::ios::binary);
    std::ofstream out(dir_ + "/" + name, std::ios::binary);
    ASSERT_TRUE(in && out) << name;
    out << in.rdbuf();
    ASSERT_TRUE(out.good());
  }

  // Runs the program with args, plays actions, and loads the session's results.
  void run(const std::vector<std::string> &args, const std::vector<std::string> &actions) {
    std::string cmd = quote(XVFB_SESSION_PATH) + " " + quote(DRIVE_PATH);
    for (const std::string &o : driver_options_) cmd += " " + quote(o);
    cmd += " " + quote(dir_);
    for (const std::string &w : launcher_) cmd += " " + quote(w);
    cmd += " " + quote(RAYTRACER_PATH);
    for (const std::string &a : args) cmd += " " + quote(a);
    cmd += " --";
    for (const std::string &a : actions) cmd += " " + quote(a);
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << "session failed: " << cmd;
    out_ = slurp(dir_ + "/stdout");
    err_ = slurp(dir_ + "/stderr");
    status_ = slurp(dir_ + "/status");
    window_ = access((dir_ + "/window").c_str(), F_OK) == 0;
  }

  Image shot(const std::string &name) { return read_ppm(dir_ + "/" + name + ".ppm"); }

  // Options for the driver, and words that start the program in its place
  // (the program's path and arguments follow them).
  std::vector<std::string> driver_options_, launcher_;
  std::unique_ptr<TempDir> tmp_;
  std::string dir_, out_, err_, status_;
  bool window_ = false;
};

TEST_F(Gui, WrongArgumentCountPrintsUsage) {
  const std::vector<std::vector<std::string>> cases = {{}, {"a.scn", "b.scn"}};
  for (const std::vector<std::string> &args : cases) {
    SCOPED_TRACE(args.size());
    run(args, {});
    EXPECT_EQ(out_, std::string("Usage: ") + RAYTRACER_PATH + " file.scn\n");
    EXPECT_EQ(status_, "255\n");
    EXPECT_FALSE(window_);
  }
  // The program's name is echoed as every name from outside is.
  launcher_ = {"/bin/bash", "-c", "exec -a $'ray\\e[31m\\xc2\\x9b\\rtracer' \"$0\" \"$@\""};
  run({}, {});
  EXPECT_EQ(out_, "Usage: ray\\x1b[31m\\xc2\\x9b\\x0dtracer file.scn\n");
}

TEST_F(Gui, MissingSceneFileIsFatal) {
  run({"missing.scn"}, {});
  EXPECT_NE(err_.find("\nFATAL: Could not open scene file missing.scn!\n"), std::string::npos) << err_;
  EXPECT_EQ(out_.find("Reading scene"), std::string::npos);
  EXPECT_EQ(status_, "255\n");
}

// 'r' renders; 'r' 'r' without a camera change shows the stored image again
// without a rendering; a drag in the preview makes the next 'r' render anew.
TEST_F(Gui, RendersOnlyAfterTheCameraMoved) {
  run({std::string(DATA_DIR) + "/spheres.scn"},
      {"key:r", "titled:DONE", "shot:first",
       "key:r", "titled:PREVIEW",
       "key:r", "titled:RAYTRACED", "sleep:1", "shot:again",
       "key:r", "titled:PREVIEW", "drag:1:200:200:280:230",
       "key:r", "titled:DONE", "shot:moved", "key:q"});
  EXPECT_EQ(status_, "0\n");
  EXPECT_EQ(count(err_, "Ray tracing ... done in "), 2) << err_;
  EXPECT_EQ(count(err_, "... 262144 total rays shot, of which 262144 camera rays and 0 shadow rays\n"), 2);
  EXPECT_EQ(count(err_, "... 0 triangles intersection tested (avg 0.0 tri/ray)\n"), 2);
  Image first = shot("first"), again = shot("again"), moved = shot("moved");
  ASSERT_TRUE(first.ok() && again.ok() && moved.ok());
  EXPECT_EQ(first.rgb, again.rgb);
  EXPECT_NE(first.rgb, moved.rgb);
}

// The driver's names for the titles (read from the titles file the program
// is built from, as run_demo and the screenshot script use them) are the
// titles the window shows: the start title finds the window, then each one
// is waited for.
TEST_F(Gui, DriverTitleNamesAreTheWindowsTitles) {
  run({std::string(DATA_DIR) + "/spheres.scn"},
      {"key:r", "rendering", "titled:DONE", "key:r", "titled:PREVIEW", "key:r", "titled:RAYTRACED", "key:q"});
  EXPECT_TRUE(window_);
  EXPECT_EQ(status_, "0\n") << err_;
}

// Preview and ray-traced view show the spheres where the start-up camera sees
// them, and the saved image is the ray-traced view, red on white.
TEST_F(Gui, PreviewAndRayTracedImageAgree) {
  run({std::string(DATA_DIR) + "/spheres.scn"},
      {"shot:preview", "key:r", "titled:DONE", "shot:traced", "key:s", "sleep:0.5", "key:q"});
  EXPECT_EQ(status_, "0\n");
  EXPECT_NE(out_.find("Image saved to image.ppm\n"), std::string::npos);
  Image preview = shot("preview"), traced = shot("traced"), saved = read_ppm(dir_ + "/image.ppm");
  ASSERT_TRUE(preview.ok() && traced.ok() && saved.ok());
  ASSERT_EQ(saved.width, 512);
  ASSERT_EQ(saved.height, 512);
  ASSERT_EQ(preview.width, 512);
  ASSERT_EQ(traced.width, 512);

  EXPECT_EQ(saved.rgb, traced.rgb);  // the window shows the framebuffer, top row at the top
  int red = 0;
  for (int y = 0; y < 512; y++)
    for (int x = 0; x < 512; x++) {
      const unsigned char *p = saved.at(x, y);
      ASSERT_TRUE(is_red(p) || is_white(p)) << x << "," << y;
      red += is_red(p);
    }
  EXPECT_GT(red, 1000);

  const double centres[][3] = {{1, 0, 0.5}, {0, 1.2, 1.2}};
  for (const auto &c : centres) {
    Pixel px = project(eye1, c);
    SCOPED_TRACE(std::to_string(px.x) + "," + std::to_string(px.y));
    EXPECT_FALSE(is_white(preview.at(px.x, px.y)));
    EXPECT_TRUE(is_red(saved.at(px.x, px.y)));
  }
  for (Pixel corner : {Pixel{2, 2}, Pixel{509, 2}, Pixel{2, 509}, Pixel{509, 509}, Pixel{256, 256}}) {
    EXPECT_TRUE(is_white(preview.at(corner.x, corner.y)));
    EXPECT_TRUE(is_white(saved.at(corner.x, corner.y)));
  }

  // Same silhouettes: the pixels covered in one view and not the other lie on
  // the outlines only (the preview's spheres are coarse polygons).
  int both = 0, either = 0;
  for (int k = 0; k < 512 * 512; k++) {
    bool a = !is_white(&preview.rgb[3 * k]), b = is_red(&saved.rgb[3 * k]);
    both += a && b;
    either += a || b;
  }
  EXPECT_GT((double)both / either, 0.95);
}

// Viewpoint '4' looks from below: the up-facing square is culled in both
// views and the sphere under it shows; from the start-up camera the square
// covers the middle of the window.
TEST_F(Gui, ViewpointFourLooksFromBelow) {
  copy_data("ground.ply");
  copy_data("below.scn");
  run({"below.scn"}, {"shot:above", "key:4", "sleep:0.5", "shot:below", "key:r", "titled:DONE",
                      "shot:below_traced", "key:q"});
  EXPECT_EQ(status_, "0\n");
  EXPECT_EQ(count(err_, "... 2 vertices"), 0);
  EXPECT_NE(err_.find("... 4 vertices, 2 triangles\n"), std::string::npos) << err_;
  Image above = shot("above"), below = shot("below"), traced = shot("below_traced");
  ASSERT_TRUE(above.ok() && below.ok() && traced.ok());

  EXPECT_FALSE(is_white(above.at(256, 256)));
  EXPECT_TRUE(is_white(below.at(256, 256)));
  EXPECT_TRUE(is_white(traced.at(256, 256)));
  const double centre[3] = {0, 0, -1.5};
  Pixel px = project(eye4, centre);
  EXPECT_GT(px.y, 256);  // under the target in the picture
  EXPECT_FALSE(is_white(below.at(px.x, px.y)));
  EXPECT_TRUE(is_red(traced.at(px.x, px.y)));
  Pixel hidden = project(eye1, centre);
  EXPECT_FALSE(is_white(above.at(hidden.x, hidden.y)));
}

int red_pixels(const Image &img) {
  int n = 0;
  for (size_t k = 0; k < img.rgb.size(); k += 3) n += is_red(&img.rgb[k]);
  return n;
}

// A rotate drag that ends where it began: the camera stays as it was, and
// the image is marked stale, so the next 'r' renders that camera afresh.
const char kDragThereAndBack[] = "drag:1:100:100:160:140:100:100";

// 'r'; while it renders 'r', a drag and 'r' (the program is held while they
// are sent, so they wait in the queue whatever the speed of the rendering):
// the second rendering shows the moved camera, as a fresh rendering of that
// camera does, not the first camera.
TEST_F(Gui, InputQueuedDuringARenderingRendersTheMovedCamera) {
  run({std::string(DATA_DIR) + "/spheres.scn"},
      {"key:r", "rendering", "stop", "key:r", "drag:1:200:200:280:230", "key:r", "cont", "renders:2",
       "saved:second",
       "key:r", "titled:PREVIEW", kDragThereAndBack, "key:r", "renders:3", "saved:fresh",
       "key:1", "key:r", "renders:4", "saved:start", "key:q"});
  EXPECT_EQ(status_, "0\n");
  EXPECT_EQ(count(err_, "Ray tracing ... done in "), 4) << err_;
  Image second = read_ppm(dir_ + "/second.ppm"), fresh = read_ppm(dir_ + "/fresh.ppm"),
        start = read_ppm(dir_ + "/start.ppm");
  ASSERT_TRUE(second.ok() && fresh.ok() && start.ok());
  EXPECT_GT(red_pixels(second), 1000);
  EXPECT_TRUE(second.rgb == fresh.rgb);
  EXPECT_FALSE(second.rgb == start.rgb);
}

// 'r' pressed while the scene is still loading (its mesh is a FIFO that is
// fed only afterwards), so the first rendering comes before any preview
// frame: it shows the start-up camera, as a fresh rendering does later.
TEST_F(Gui, RenderingBeforeTheFirstPreviewFrameShowsTheStartupCamera) {
  copy_data("ground.ply");
  ASSERT_EQ(mkfifo((dir_ + "/mesh.ply").c_str(), 0600), 0);
  {
    std::ofstream scn(dir_ + "/fifo.scn");
    scn << "light 3 4 6 0.6\nply_file mesh.ply\nsphere 1 0 0.5 0.5\nsphere 0 1.2 1.2 0.3\n";
    ASSERT_TRUE(scn.good());
  }
  run({"fifo.scn"}, {"key:r", "sleep:0.5", "feed:ground.ply:mesh.ply", "renders:1", "saved:first", "key:r",
                     "titled:PREVIEW", kDragThereAndBack, "key:r", "renders:2", "saved:fresh",
                     "key:q"});
  EXPECT_EQ(status_, "0\n");
  EXPECT_NE(err_.find("... 4 vertices, 2 triangles\n"), std::string::npos) << err_;
  EXPECT_EQ(count(err_, "Ray tracing ... done in "), 2) << err_;
  Image first = read_ppm(dir_ + "/first.ppm"), fresh = read_ppm(dir_ + "/fresh.ppm");
  ASSERT_TRUE(first.ok() && fresh.ok());
  EXPECT_GT(red_pixels(first), 1000);
  EXPECT_TRUE(first.rgb == fresh.rgb);
}

// Both streams into one pipe, as "raytracer scene.scn 2>&1 | tee log" takes
// them: the scene's lines on standard output and the warning, the mesh
// loader's lines and the statistics on standard error come whole, each where
// the program wrote it. The warning keeps the newline of the line it quotes.
TEST_F(Gui, MergedStreamsKeepWholeLinesInOrder) {
  copy_data("ground.ply");
  {
    std::ofstream scn(dir_ + "/merged.scn");
    scn << "light 2 2 4 0.6\nbogus line\nply_file ground.ply\nsphere 0 0 -1.5 0.4\n";
    ASSERT_TRUE(scn.good());
  }
  // The shell puts standard error onto standard output, which the driver
  // sends through its pipe.
  driver_options_ = {"--pipe"};
  launcher_ = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  run({"merged.scn"}, {"key:r", "titled:DONE", "key:s", "key:q"});
  EXPECT_EQ(status_, "0\n");
  EXPECT_EQ(err_, "");
  // The time taken, "%.1f" seconds, is the one figure that varies.
  std::string stream = out_;
  const std::string before = "Ray tracing ... done in ", after = " seconds\n";
  const size_t from = stream.find(before), to = stream.find(after, from);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << stream;
  const std::string seconds = stream.substr(from + before.size(), to - from - before.size());
  EXPECT_TRUE(seconds.size() >= 3 && seconds.find_first_not_of("0123456789.") == std::string::npos &&
              seconds[seconds.size() - 2] == '.')
      << seconds;
  stream.replace(from + before.size(), seconds.size(), "T");
  EXPECT_EQ(stream,
            "Reading scene merged.scn\n"
            "Ignoring unknown line 'bogus line\n'\n"
            "[ground.ply]\n"
            "Reading ground.ply\n"
            "... 4 vertices, 2 triangles\n"
            "... Computing triangle normals ... done\n"
            "Ray tracing ... done in T seconds\n"
            "... 262144 total rays shot, of which 262144 camera rays and 0 shadow rays\n"
            "... 524288 triangles intersection tested (avg 2.0 tri/ray)\n"
            "Image saved to image.ppm\n");
}

// A closed box from lo with the given sides, its faces counter-clockwise as
// seen from outside.
Mesh box(const double lo[3], const double side[3]) {
  Mesh m;
  for (int k = 0; k < 8; k++)
    m.vertices.push_back({(float)(lo[0] + ((k & 1) ? side[0] : 0)), (float)(lo[1] + ((k & 2) ? side[1] : 0)),
                          (float)(lo[2] + ((k & 4) ? side[2] : 0))});
  m.faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
             {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  return m;
}

// The box around the pixels that are not white: x0, y0, x1, y1 (x0 > x1
// when every pixel is white).
std::array<int, 4> ink_box(const Image &img) {
  std::array<int, 4> b{img.width, img.height, -1, -1};
  for (int y = 0; y < img.height; y++)
    for (int x = 0; x < img.width; x++)
      if (!is_white(img.at(x, y))) b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
  return b;
}

// Scans in odd units, places and axes, fitted with fit_mesh: the start-up
// preview and the ray-traced image both show the whole mesh (a margin of
// white all round), about half the picture across, around the middle.
TEST_F(Gui, FittedScansFillHalfTheStartupView) {
  const struct {
    const char *what;
    double lo[3], side[3];
    const char *up;
  } scans[] = {
      {"0.15 units tall, y up", {-0.03, 0.0, -0.02}, {0.06, 0.15, 0.04}, "y"},
      {"around z = -600", {9, -21, -600.5}, {2, 3, 1}, "z"},
      {"hundreds of thousands of units, -x up", {1e6, 1e6, 1e6}, {3e5, 1e5, 2e5}, "-x"},
  };
  for (const auto &s : scans) {
    SCOPED_TRACE(s.what);
    {
      std::ofstream ply(dir_ + "/scan.ply", std::ios::binary);
      ply << ply_binary(box(s.lo, s.side));
      std::ofstream scn(dir_ + "/scan.scn");
      scn << "light 3 4 6 0.8\nply_file fitted.ply\n";
      ASSERT_TRUE(ply.good() && scn.good());
    }
    const std::string cmd = quote(FIT_MESH_PATH) + " " + quote(dir_ + "/scan.ply") + " " + quote(dir_ + "/fitted.ply") +
                            " --up " + s.up + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    run({"scan.scn"}, {"frame:preview", "key:r", "titled:DONE", "saved:traced", "key:q"});
    EXPECT_EQ(status_, "0\n") << err_;
    Image preview = shot("preview"), traced = read_ppm(dir_ + "/traced.ppm");
    ASSERT_TRUE(preview.ok() && traced.ok());
    for (const Image *img : {&preview, &traced}) {
      SCOPED_TRACE(img == &preview ? "preview" : "ray-traced");
      const std::array<int, 4> b = ink_box(*img);
      SCOPED_TRACE(std::to_string(b[0]) + "," + std::to_string(b[1]) + " to " + std::to_string(b[2]) + "," +
                   std::to_string(b[3]));
      EXPECT_GE(std::min(b[0], b[1]), 16);
      EXPECT_LE(std::max(b[2], b[3]), 511 - 16);
      const int across = std::max(b[2] - b[0], b[3] - b[1]);
      EXPECT_GE(across, 512 * 35 / 100);
      EXPECT_LE(across, 512 * 75 / 100);
      EXPECT_NEAR((b[0] + b[2]) / 2, 256, 50);
      EXPECT_NEAR((b[1] + b[3]) / 2, 256, 50);
    }
  }
}

// The preview has GL_MAX_LIGHTS lights: a scene with more gets one warning
// line at start (not one per frame) naming that number; a scene with just
// that many gets none.
TEST_F(Gui, MoreLightsThanThePreviewHasGiveOneWarning) {
  auto scene_with = [this](int lights) {
    std::ofstream scn(dir_ + "/lights.scn");
    for (int l = 0; l < lights; l++) scn << "light " << l % 7 << " " << 4 + l % 3 << " 6 0.1\n";
    scn << "sphere 0 0 0.5 1\n";
    ASSERT_TRUE(scn.good());
  };
  scene_with(40);
  run({"lights.scn"}, {"frame:many", "sleep:0.5", "key:q"});
  EXPECT_EQ(status_, "0\n");
  const std::string head = "Preview shows only the first ";
  ASSERT_EQ(count(err_, head), 1) << err_;
  int shown = 0, of = 0, max = 0;
  const std::string line = err_.substr(err_.find(head));
  ASSERT_EQ(std::sscanf(line.c_str(), "Preview shows only the first %d of %d lights (GL_MAX_LIGHTS is %d)", &shown,
                        &of, &max),
            3)
      << line;
  EXPECT_EQ(of, 40);
  EXPECT_EQ(shown, max);
  EXPECT_GE(max, 8);  // the fewest a GL may have
  EXPECT_EQ(line, head + std::to_string(max) + " of 40 lights (GL_MAX_LIGHTS is " + std::to_string(max) + ")\n");
  EXPECT_FALSE(is_white(shot("many").at(256, 256)));

  scene_with(max);
  run({"lights.scn"}, {"frame:all", "sleep:0.5", "key:q"});
  EXPECT_EQ(status_, "0\n");
  EXPECT_EQ(err_, "");
}

// Ctrl-C (SIGINT) or a kill (SIGTERM) during a rendering ends the program as
// the signal does, and standard error ends with a whole line, "Ray tracing
// ..." and its newline. A program started with SIGINT ignored (as a shell
// starts a background job) keeps ignoring it and finishes the rendering.
TEST_F(Gui, InterruptDuringARenderingEndsTheLine) {
  {
    // 50,000 copies of one square in z = 0, every other one facing the
    // camera: the preview culls half of them, and every ray that meets the
    // square ties at one t on the 25,000 facing copies, whose blocks it must
    // all test for the lowest index, so the rendering takes seconds.
    std::ofstream ply(dir_ + "/grid.ply", std::ios::binary);
    Mesh grid;
    grid.vertices = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};
    for (int k = 0; k < 50000; k++) {
      if (k % 2) {
        grid.faces.push_back({0, 1, 2});
        grid.faces.push_back({0, 2, 3});
      } else {
        grid.faces.push_back({0, 2, 1});
        grid.faces.push_back({0, 3, 2});
      }
    }
    ply << ply_binary(grid);
    std::ofstream scn(dir_ + "/grid.scn");
    scn << "ply_file grid.ply\n";
    ASSERT_TRUE(ply.good() && scn.good());
  }
  for (const char *sig : {"INT", "TERM"}) {
    SCOPED_TRACE(sig);
    // The program as a shell's foreground job has it (the signal at its
    // default action; the driver's background start ignores SIGINT),
    // signalled half a second into its rendering.
    launcher_ = {"/bin/sh", "-c",
                 std::string("p=$$; (until grep -q -F 'Ray tracing ...' stderr; do sleep 0.05; done; sleep 0.5; "
                             "kill -") +
                     sig + " $p) & exec env --default-signal=" + sig + " \"$0\" \"$@\""};
    run({"grid.scn"}, {"key:r"});
    EXPECT_EQ(status_, std::to_string(128 + (std::string(sig) == "INT" ? SIGINT : SIGTERM)) + "\n") << err_;
    const std::string tail = "\nRay tracing ...\n";
    ASSERT_GE(err_.size(), tail.size()) << err_;
    EXPECT_EQ(err_.substr(err_.size() - tail.size()), tail) << err_;
    EXPECT_EQ(count(err_, "done in"), 0);
  }

  // Started with SIGINT ignored: the interrupt changes nothing.
  launcher_ = {"/bin/sh", "-c",
               "p=$$; (until grep -q -F 'Ray tracing ...' stderr; do sleep 0.05; done; sleep 0.5; kill -INT $p) & "
               "exec \"$0\" \"$@\""};
  run({"grid.scn"}, {"key:r", "titled:DONE", "key:q"});
  EXPECT_EQ(status_, "0\n") << err_;
  EXPECT_EQ(count(err_, "Ray tracing ... done in "), 1) << err_;
}

}  // namespace
