// put_pixel's byte conversion and range check; save_image's file, what it
// replaces, and its failure paths: file systems that refuse the image, a
// kill on the way, two saves at once.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "framebuffer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

static const size_t kFramebufferBytes = 512 * 512 * 3;
static const char kHeader[] = "P3\n# Raytraced image\n512 512\n255\n";

// Owns a framebuffer for the test and a private temporary working directory,
// since save_image writes into the current directory; the framebuffer
// pointer and the working directory are restored afterwards.
class FramebufferTest : public ::testing::Test {
 protected:
  std::vector<byte> pixels;
  std::unique_ptr<TempDir> tmp;
  byte *old_framebuffer = nullptr;
  fs::path old_cwd, dir;

  void SetUp() override {
    pixels.assign(kFramebufferBytes, 0);
    old_framebuffer = framebuffer;
    framebuffer = pixels.data();
    old_cwd = fs::current_path();
    tmp = std::make_unique<TempDir>("render_test");
    dir = tmp->dir;
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(old_cwd);
    tmp.reset();
    framebuffer = old_framebuffer;
  }
};

static std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The plain PPM text of the framebuffer, built independently of save_image.
static std::string expected_ppm(const std::vector<byte> &pixels) {
  std::string s = kHeader;
  for (byte b : pixels) s += std::to_string(b) + "\n";
  return s;
}

// Each byte is the low eight bits of the product with 255 truncated toward
// zero, not clamped, also beyond the int range: every float product of 2^31
// or more (or of -2^31 or less) is a multiple of 256, so its byte is 0, as
// are those of infinities and NaN.
TEST_F(FramebufferTest, PutPixelStoresTheLowEightBitsOfTheTruncatedProduct) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float c;
    byte want;
  } cases[] = {
      // Within [0, 1].
      {1.0f, 255}, {0.5f, 127}, {0.0f, 0}, {0.999f, 254}, {-0.0f, 0}, {0.0039f, 0},
      // Beyond it, no clamping: 306 is stored as 50, -25 as 231, -0.5 as 129.
      {1.2f, 50}, {-0.1f, 231}, {2.0f, 254}, {-0.002f, 0}, {-0.5f, 129}, {1000.0f, 0x18},
      // Around 2^31: 8421504 x 255 is 2^31 - 128, the largest float below
      // 2^31; 8421505 x 255 rounds to 2^31 exactly; 2^31 + 256 is the next
      // float above it.
      {8421504.0f, 0x80}, {8421505.0f, 0}, {8421506.0f, 0}, {-8421504.0f, 0x80}, {-8421505.0f, 0},
      // Far beyond the int range, and the values that are no number.
      {1e15f, 0}, {1e17f, 0}, {1e30f, 0}, {inf, 0}, {-1e30f, 0}, {-inf, 0}, {nan, 0},
  };
  for (const Case &k : cases) {
    // The component under test goes into each channel in turn; the others hold known values.
    for (int ch = 0; ch < 3; ch++) {
      float rgb[3] = {0.5f, 1.0f, 0.0f};
      const byte other[3] = {127, 255, 0};
      rgb[ch] = k.c;
      put_pixel(7, 3, rgb[0], rgb[1], rgb[2]);
      const byte *p = &pixels[3 * (512 * 3 + 7)];
      for (int q = 0; q < 3; q++)
        EXPECT_EQ(p[q], q == ch ? k.want : other[q]) << "component " << k.c << " in channel " << ch;
    }
  }
}

TEST_F(FramebufferTest, PutPixelWritesOnlyThePixelsThreeBytes) {
  const int coords[][2] = {{0, 0}, {511, 0}, {0, 511}, {511, 511}, {100, 37}};
  for (const auto &xy : coords) {
    std::fill(pixels.begin(), pixels.end(), 9);
    put_pixel(xy[0], xy[1], 1.0f, 0.5f, 0.0f);
    const size_t at = 3 * (512 * (size_t)xy[1] + xy[0]);
    for (size_t k = 0; k < pixels.size(); k++) {
      byte want = 9;
      if (k == at) want = 255;
      if (k == at + 1) want = 127;
      if (k == at + 2) want = 0;
      ASSERT_EQ(pixels[k], want) << "pixel (" << xy[0] << ", " << xy[1] << ") byte " << k;
    }
  }
}

TEST_F(FramebufferTest, PutPixelOutsideReportsCoordinatesAndWritesNothing) {
  const int coords[][2] = {{512, 0}, {0, 512}, {-1, 0}, {0, -1}, {512, 512}, {-1, -1}, {-2147483647 - 1, 5}};
  for (size_t k = 0; k < pixels.size(); k++) pixels[k] = (byte)(k * 31);
  const std::vector<byte> before = pixels;
  for (const auto &xy : coords) {
    Output o = capture([&] { put_pixel(xy[0], xy[1], 1.0f, 1.0f, 1.0f); });
    EXPECT_EQ(o.out, "put_pixel(): x, y coordinates (" + std::to_string(xy[0]) + ", " + std::to_string(xy[1]) +
                         ") outside of visible area!\n");
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(pixels, before);
}

// The names in the directory, sorted.
static std::vector<std::string> names_in(const fs::path &d) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

static const std::vector<std::string> kOnlyTheImage = {"image.ppm"};

// The framebuffer filled with one value: 0 gives the shortest file (2 bytes a
// value), 255 the longest (4 bytes a value).
static void fill(std::vector<byte> &pixels, byte value) { std::fill(pixels.begin(), pixels.end(), value); }

TEST_F(FramebufferTest, SaveImageWritesPlainPpmAndReportsAfterwards) {
  for (size_t k = 0; k < pixels.size(); k++) pixels[k] = (byte)((k * 7 + k / 1536) % 256);
  Output o = capture(save_image);
  EXPECT_EQ(o.out, "Image saved to image.ppm\n");
  EXPECT_EQ(o.err, "");

  const std::string got = read_file(dir / "image.ppm");
  ASSERT_EQ(got.compare(0, 33, kHeader), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 4 + 786432);
  EXPECT_TRUE(got == expected_ppm(pixels));
  // No temporary file stays behind, and the image has the mode of a file
  // the program creates with fopen: 0666 less the umask.
  EXPECT_EQ(names_in(dir), kOnlyTheImage);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(fs::status(dir / "image.ppm").permissions(), (fs::perms)(0666 & ~mask));
}

// Whatever the name image.ppm holds is replaced by a regular file with the
// new image; a symlink is not followed (its target keeps its bytes) and a
// FIFO is not opened (opening it would block: the save runs in a child that
// an alarm ends).
TEST_F(FramebufferTest, SaveImageReplacesWhatTheNameHolds) {
  struct Case {
    const char *name;
    void (*prepare)(const fs::path &dir);
  } cases[] = {
      {"a longer file", [](const fs::path &d) { std::ofstream(d / "image.ppm") << std::string(4 << 20, 'x'); }},
      {"a symlink to a file",
       [](const fs::path &d) {
         std::ofstream(d / "target") << "earlier";
         fs::create_symlink(d / "target", d / "image.ppm");
       }},
      {"a symlink to nowhere", [](const fs::path &d) { fs::create_symlink(d / "target", d / "image.ppm"); }},
      {"a symlink to a full device", [](const fs::path &d) { fs::create_symlink("/dev/full", d / "image.ppm"); }},
      {"a FIFO", [](const fs::path &d) { ASSERT_EQ(mkfifo((d / "image.ppm").c_str(), 0600), 0); }},
  };
  int round = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    for (const auto &e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    k.prepare(dir);
    const bool had_target = fs::exists(dir / "target");
    fill(pixels, (byte)(++round * 40));
    Output o = run_child([] {
      alarm(10);
      save_image();
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Image saved to image.ppm\n");
    EXPECT_EQ(o.err, "");
    // Only a regular file is read: through the link to /dev/full or from the
    // FIFO the read would not end.
    if (!fs::is_regular_file(fs::symlink_status(dir / "image.ppm"))) {
      ADD_FAILURE() << "image.ppm is no regular file";
      continue;
    }
    EXPECT_TRUE(read_file(dir / "image.ppm") == expected_ppm(pixels)) << "image.ppm differs";
    if (had_target) EXPECT_TRUE(read_file(dir / "target") == "earlier") << "the target changed";
    else EXPECT_FALSE(fs::exists(dir / "target"));
  }
}

// Failures that hold even for root, who ignores permission bits: the message,
// nothing on standard output, and the directory as it was.
TEST_F(FramebufferTest, SaveImageFailuresReportOnStderrAndNeverClaimSuccess) {
  struct Case {
    const char *name;
    void (*prepare)(const fs::path &dir);
    const char *err;
  } cases[] = {
      {"a directory is in the way", [](const fs::path &d) { fs::create_directory(d / "image.ppm"); },
       "Could not create image file\n"},
      {"the working directory was removed",
       [](const fs::path &d) {
         fs::create_directory(d / "gone");
         fs::current_path(d / "gone");
         fs::remove(d / "gone");
       },
       "Could not create image file\n"},
  };
  for (const Case &k : cases) {
    fs::current_path(dir);
    for (const auto &e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    k.prepare(dir);
    const std::vector<std::string> before = names_in(dir);
    Output o = capture(save_image);
    EXPECT_EQ(o.err, k.err) << k.name;
    EXPECT_EQ(o.out, "") << k.name;
    EXPECT_EQ(names_in(dir), before) << k.name;
  }
}

// Runs fn in a child whose working directory is a fresh tmpfs mounted with
// the options (e.g. "size=2m") at mnt, in a mount namespace of the child's
// own, so the mount ends with the child. Root gets the namespace directly, any
// other user through a user namespace of its own. When no namespace or mount
// can be had, the child ends with status 77 and the reason on standard error.
static Output run_on_tmpfs(const fs::path &mnt, const char *options, const std::function<void()> &fn) {
  fs::create_directory(mnt);
  return run_child([&] {
    auto give_up = [](const char *what) {
      fprintf(stderr, "%s: %s", what, strerror(errno));
      fflush(stderr);
      _exit(77);
    };
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWNS) != 0) {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) give_up("no mount namespace");
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) give_up("no private mounts");
    if (mount("tmpfs", mnt.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) give_up("cannot mount a tmpfs");
    fs::current_path(mnt);
    fn();
  });
}

// On a file system that refuses the new image, read-only or full, the save
// says so and the earlier image stays byte for byte, with no file beside it.
// The file systems are small tmpfs mounts, so the cases hold for root too.
TEST_F(FramebufferTest, SaveImageOnAFileSystemThatRefusesItKeepsTheEarlierImage) {
  struct Case {
    const char *name;
    const char *options;
    bool read_only;  // remounted read-only after the earlier image was saved
    const char *err;
  } cases[] = {
      {"read-only", "size=8m", true, "Could not create image file\n"},
      // The earlier image (all 0: 1.5 MB) fits, the new one (all 255: 3.1 MB) not.
      {"full", "size=2m", false, "Could not write image file image.ppm: No space left on device; the image was not saved\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path mnt = dir / k.name;
    const fs::path earlier = dir / (std::string(k.name) + ".earlier"), after = dir / (std::string(k.name) + ".after");
    const fs::path names = dir / (std::string(k.name) + ".names");
    Output o = run_on_tmpfs(mnt, k.options, [&] {
      fill(pixels, 0);
      save_image();
      fs::copy_file("image.ppm", earlier);
      if (k.read_only && mount(nullptr, ".", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) _exit(3);
      fill(pixels, 255);
      fflush(stdout);
      fflush(stderr);
      Output second = capture(save_image);
      fs::copy_file("image.ppm", after);
      std::ofstream(names) << testing::PrintToString(names_in("."));
      fputs(second.out.c_str(), stdout);
      fputs(second.err.c_str(), stderr);
    });
    if (o.status == 77) GTEST_SKIP() << "no file system can be mounted here: " << o.err;
    ASSERT_EQ(o.status, 0) << o.err;
    fill(pixels, 0);
    EXPECT_TRUE(read_file(earlier) == expected_ppm(pixels)) << "the earlier save differs";
    EXPECT_EQ(o.out, "Image saved to image.ppm\n");  // the earlier save's only
    EXPECT_EQ(o.err, k.err);
    EXPECT_TRUE(read_file(after) == read_file(earlier)) << "the earlier image changed";
    EXPECT_EQ(read_file(names), testing::PrintToString(kOnlyTheImage));
  }
}

// A child that saves two images in turn without end: killed at any moment,
// it leaves image.ppm whole, the one image or the other.
TEST_F(FramebufferTest, SaveImageKilledOnTheWayLeavesAWholeImage) {
  fill(pixels, 0);
  const std::string zeros = expected_ppm(pixels);
  fill(pixels, 255);
  const std::string full = expected_ppm(pixels);
  for (int delay_ms : {0, 3, 11, 29, 47}) {
    SCOPED_TRACE(delay_ms);
    fs::remove(dir / "image.ppm");
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!freopen("/dev/null", "w", stdout)) _exit(2);
      for (byte b = 0;; b ^= 255) {
        fill(pixels, b);
        save_image();
      }
    }
    while (!fs::exists(dir / "image.ppm")) usleep(1000);
    usleep(delay_ms * 1000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const std::string got = read_file(dir / "image.ppm");
    EXPECT_TRUE(got == zeros || got == full) << got.size() << " bytes";
  }
}

// Two programs saving in one directory at once, three times each: image.ppm
// is one whole image, and no temporary file stays behind.
TEST_F(FramebufferTest, TwoSavesAtOnceLeaveOneWholeImage) {
  fill(pixels, 0);
  const std::string zeros = expected_ppm(pixels);
  fill(pixels, 255);
  const std::string full = expected_ppm(pixels);
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  fflush(stdout);
  fflush(stderr);
  pid_t pids[2];
  for (int c = 0; c < 2; c++) {
    pids[c] = fork();
    ASSERT_GE(pids[c], 0);
    if (pids[c] == 0) {
      close(gate[1]);
      char go;
      if (read(gate[0], &go, 1) != 0 || !freopen("/dev/null", "w", stdout)) _exit(2);
      fill(pixels, c == 0 ? 0 : 255);
      for (int k = 0; k < 3; k++) save_image();
      _exit(0);
    }
  }
  close(gate[0]);
  close(gate[1]);  // both start now
  for (pid_t pid : pids) {
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string got = read_file(dir / "image.ppm");
  EXPECT_TRUE(got == zeros || got == full) << got.size() << " bytes";
  EXPECT_EQ(names_in(dir), kOnlyTheImage);
}

// save_image_to saves to the path it is given, by way of a temporary file
// beside that path, not in the working directory (here a removed one, where
// nothing can be created), and names the path in its message, escaped as
// every name is; 1 when the image was saved, 0 after a failure.
TEST_F(FramebufferTest, SaveImageToSavesBesideTheNamedPath) {
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / "gone");
  fs::current_path(dir / "gone");
  fs::remove(dir / "gone");
  for (size_t k = 0; k < pixels.size(); k++) pixels[k] = (byte)(k % 251);
  const std::string path = (dir / "sub" / "out\x1b.ppm").string();
  int saved = -1;
  Output o = capture([&] { saved = save_image_to(path.c_str()); });
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(o.out, "Image saved to " + (dir / "sub").string() + "/out\\x1b.ppm\n");
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(read_file(path) == expected_ppm(pixels));
  EXPECT_EQ(names_in(dir / "sub"), std::vector<std::string>{"out\x1b.ppm"});

  fs::create_directory(dir / "sub" / "in_the_way.ppm");
  o = capture([&] { saved = save_image_to((dir / "sub" / "in_the_way.ppm").c_str()); });
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Could not create image file\n");
  EXPECT_EQ(names_in(dir / "sub"), (std::vector<std::string>{"in_the_way.ppm", "out\x1b.ppm"}));
  o = capture([&] { saved = save_image_to((dir / "nowhere" / "out.ppm").c_str()); });
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(o.err, "Could not create image file\n");
}
