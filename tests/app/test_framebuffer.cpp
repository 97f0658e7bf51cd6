// put_pixel's byte conversion and range check; save_image's file, what it
// replaces, and its failure paths: file systems that refuse the image, calls
// that fail (through the wrappers of save_calls.h), the order of its calls,
// the earlier file's mode, a directory that refuses new files, a signal or a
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
#include "save_calls.h"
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
    save_calls_reset();
    pixels.assign(kFramebufferBytes, 0);
    old_framebuffer = framebuffer;
    framebuffer = pixels.data();
    old_cwd = fs::current_path();
    tmp = std::make_unique<TempDir>("render_test");
    dir = tmp->dir;
    fs::current_path(dir);
  }
  void TearDown() override {
    save_calls_reset();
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

// The names in dir that begin with "image.ppm.": temporary files.
static std::vector<std::string> temp_names_in(const fs::path &d) {
  std::vector<std::string> names;
  for (const std::string &n : names_in(d))
    if (n.rfind("image.ppm.", 0) == 0) names.push_back(n);
  return names;
}

// Something already at the name the save picks for its temporary file (put
// there just before the save creates it) is never opened, followed or
// replaced: the save takes another name. Opening the FIFO would block, so
// the save runs in a child that an alarm ends.
TEST_F(FramebufferTest, SaveImageNeverOpensWhatIsAtItsTemporaryName) {
  struct Case {
    const char *name;
    void (*plant)(const char *path);
    void (*check)(const fs::path &planted);
  } cases[] = {
      {"a symlink to a file",
       [](const char *path) {
         std::ofstream("target") << "earlier";
         fs::create_symlink("target", path);
       },
       [](const fs::path &planted) {
         EXPECT_TRUE(fs::is_symlink(planted));
         EXPECT_EQ(read_file("target"), "earlier");
       }},
      {"a FIFO", [](const char *path) { mkfifo(path, 0600); },
       [](const fs::path &planted) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(planted))); }},
      {"a regular file", [](const char *path) { std::ofstream(path) << "planted"; },
       [](const fs::path &planted) { EXPECT_EQ(read_file(planted), "planted"); }},
  };
  int round = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    for (const auto &e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    fill(pixels, (byte)(++round * 50));
    auto plant = k.plant;
    Output o = run_child([plant] {
      alarm(10);
      int calls = 0;
      save_calls.before_create = [&calls, plant](const char *path) {
        if (calls++ == 0) plant(path);
      };
      save_image();
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Image saved to image.ppm\n");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "image.ppm")) &&
                read_file(dir / "image.ppm") == expected_ppm(pixels))
        << "image.ppm is not the new image";
    const std::vector<std::string> temps = temp_names_in(dir);
    if (temps.size() != 1) {
      ADD_FAILURE() << "the planted name is gone, or another file stayed";
      continue;
    }
    k.check(dir / temps[0]);
  }
}

// A sync or a close of the new file that fails means the image was not
// saved: the earlier image.ppm stays byte for byte and the temporary file
// is removed (a close that fails is what a network file system gives for
// a write it could not store). A sync of the directory that fails comes
// after the rename: the new image is in place and said to be, with a
// warning that a crash could still bring back the earlier one.
TEST_F(FramebufferTest, SaveImageWhenASyncOrACloseFails) {
  struct Case {
    const char *name;
    int SaveCalls::*call;
    int error;
    const char *out, *err;
    bool saved;
  } cases[] = {
      {"the file's sync", &SaveCalls::fail_file_fsync, EIO, "",
       "Could not write image file image.ppm: Input/output error; the image was not saved\n", false},
      {"the file's close", &SaveCalls::fail_file_close, EDQUOT, "",
       "Could not write image file image.ppm: Disk quota exceeded; the image was not saved\n", false},
      {"the directory's sync", &SaveCalls::fail_dir_fsync, EIO, "Image saved to image.ppm\n",
       "Could not sync the directory of image.ppm: Input/output error; a system crash could still bring back the "
       "earlier image\n",
       true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    save_calls_reset();
    fill(pixels, 0);
    capture(save_image);
    const std::string earlier = read_file(dir / "image.ppm");
    ASSERT_TRUE(earlier == expected_ppm(pixels));
    fill(pixels, 255);
    save_calls.*k.call = k.error;
    Output o = capture(save_image);
    EXPECT_EQ(o.out, k.out);
    EXPECT_EQ(o.err, k.err);
    EXPECT_TRUE(read_file(dir / "image.ppm") == (k.saved ? expected_ppm(pixels) : earlier)) << "image.ppm";
    EXPECT_EQ(names_in(dir), kOnlyTheImage);
  }
}

// The order that makes the new image outlast a crash: the file is written
// whole and synced, closed, renamed over image.ppm, and the directory synced,
// all before "Image saved" appears. With no earlier file the new one keeps
// the mode it was created with (0644 under the umask 022).
TEST_F(FramebufferTest, SaveImageSyncsTheFileThenRenamesThenSyncsTheDirectory) {
  fill(pixels, 255);
  const std::string size = std::to_string(expected_ppm(pixels).size());
  const mode_t mask = umask(022);
  save_calls.record = true;
  Output o = capture(save_image);
  umask(mask);
  EXPECT_EQ(o.out, "Image saved to image.ppm\n");
  const std::vector<std::string> want = {"create temp 0644", "fsync file " + size, "close file", "rename",
                                         "open dir",         "fsync dir, stdout 0", "close dir"};
  EXPECT_EQ(save_calls.events, want);
}

// A new image takes the mode of the earlier file it replaces, whatever the
// umask: a private image.ppm stays private, and the temporary file is never
// readable by more users than the earlier file was (it is created with the
// earlier bits; a umask that narrowed them is undone before the writing).
// A symlink is replaced, not followed, so its target's mode plays no part.
TEST_F(FramebufferTest, SaveImageKeepsTheEarlierFilesMode) {
  struct Case {
    const char *name;
    mode_t umask, earlier;  // earlier 0: none; 01000 | m: a symlink to a file of mode m
    mode_t want;
    std::vector<std::string> events;  // up to the first sync
  } cases[] = {
      {"a private file", 022, 0600, 0600, {"create temp 0600"}},
      {"a group-readable file", 022, 0640, 0640, {"create temp 0640"}},
      {"a file wider than the umask", 077, 0644, 0644, {"create temp 0600", "fchmod 0644"}},
      {"an executable file", 022, 0755, 0755, {"create temp 0755"}},
      {"no earlier file", 027, 0, 0640, {"create temp 0640"}},
      {"a symlink to a private file", 022, 01600, 0644, {"create temp 0644"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    for (const auto &e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    if (k.earlier & 01000) {
      std::ofstream(dir / "target") << "earlier";
      ASSERT_EQ(chmod((dir / "target").c_str(), k.earlier & 0777), 0);
      fs::create_symlink("target", dir / "image.ppm");
    } else if (k.earlier != 0) {
      std::ofstream(dir / "image.ppm") << "earlier";
      ASSERT_EQ(chmod((dir / "image.ppm").c_str(), k.earlier), 0);
    }
    save_calls_reset();
    save_calls.record = true;
    const mode_t mask = umask(k.umask);
    Output o = capture(save_image);
    umask(mask);
    EXPECT_EQ(o.out, "Image saved to image.ppm\n");
    EXPECT_EQ(fs::symlink_status(dir / "image.ppm").permissions(), (fs::perms)k.want);
    std::vector<std::string> before_sync;
    for (const std::string &e : save_calls.events) {
      if (e.rfind("fsync", 0) == 0) break;
      before_sync.push_back(e);
    }
    EXPECT_EQ(before_sync, k.events);
  }
}

// Runs fn in a child that may not write the directory locked: as root (whom
// permission bits do not stop) the child becomes the user "nobody" (65534),
// any other user takes the write permission away from its own directory.
static Output run_unprivileged_in(const fs::path &locked, const std::function<void()> &fn) {
  return run_child([&] {
    if (geteuid() == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    } else if (chmod(locked.c_str(), 0555) != 0) {
      _exit(3);
    }
    fs::current_path(locked);
    fn();
  });
}

// A directory the user may not write, holding an image.ppm they may: the
// save writes that file in place and says first that the save is not atomic
// there. Only a regular file is written so: a symlink is not followed
// there either, and a file the user may not write, or none, is refused as
// before.
TEST_F(FramebufferTest, SaveImageInADirectoryThatRefusesNewFilesWritesInPlace) {
  struct Case {
    const char *name;
    void (*prepare)(const fs::path &locked);
    bool saved;
  } cases[] = {
      {"a writable file",
       [](const fs::path &l) {
         std::ofstream(l / "image.ppm") << "earlier";
         chmod((l / "image.ppm").c_str(), 0666);
       },
       true},
      {"a symlink to a writable file",
       [](const fs::path &l) {
         std::ofstream(l / "target") << "earlier";
         chmod((l / "target").c_str(), 0666);
         fs::create_symlink("target", l / "image.ppm");
       },
       false},
      {"a file the user may not write",
       [](const fs::path &l) {
         std::ofstream(l / "image.ppm") << "earlier";
         chmod((l / "image.ppm").c_str(), 0444);
       },
       false},
      {"no image.ppm", [](const fs::path &) {}, false},
  };
  // The child must reach the directory, but not write it.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const fs::path locked = dir / "locked";
  int round = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(locked);
    fs::create_directory(locked);
    ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
    k.prepare(locked);
    const std::vector<std::string> before = names_in(locked);
    struct stat st_before = {};
    lstat((locked / "image.ppm").c_str(), &st_before);
    fill(pixels, (byte)(++round * 60));
    Output o = run_unprivileged_in(locked, save_image);
    chmod(locked.c_str(), 0755);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(names_in(locked), before);
    if (k.saved) {
      EXPECT_EQ(o.err, "Writing image file image.ppm in place: its directory is not writable, so the save is not atomic\n");
      EXPECT_EQ(o.out, "Image saved to image.ppm\n");
      EXPECT_TRUE(read_file(locked / "image.ppm") == expected_ppm(pixels)) << "image.ppm differs";
      struct stat st = {};
      lstat((locked / "image.ppm").c_str(), &st);
      EXPECT_EQ(st.st_ino, st_before.st_ino) << "not the same file";
    } else {
      EXPECT_EQ(o.err, "Could not create image file\n");
      EXPECT_EQ(o.out, "");
      for (const char *name : {"image.ppm", "target"}) {
        if (fs::is_regular_file(fs::symlink_status(locked / name))) {
          EXPECT_EQ(read_file(locked / name), "earlier") << name;
        }
      }
    }
  }
}

// SIGINT or SIGTERM while a save is under way (held in the sync of its
// temporary file) ends the program as the signal does, and the temporary
// file goes with it: the earlier image.ppm stays, alone. A SIGINT the
// program ignores (a job started in the background) stays ignored and the
// save goes on.
TEST_F(FramebufferTest, SaveImageEndedBySignalRemovesTheTemporaryFile) {
  struct Case {
    int sig;
    bool ignored;
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}};
  fill(pixels, 0);
  capture(save_image);
  const std::string earlier = read_file(dir / "image.ppm");
  fill(pixels, 255);
  const std::string full = expected_ppm(pixels);
  for (const Case &k : cases) {
    SCOPED_TRACE(strsignal(k.sig) + std::string(k.ignored ? ", ignored" : ""));
    int notify[2];
    ASSERT_EQ(pipe(notify), 0);
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(notify[0]);
      if (!freopen("/dev/null", "w", stdout)) _exit(2);
      signal(k.sig, k.ignored ? SIG_IGN : SIG_DFL);
      save_calls.notify_fd = notify[1];
      save_calls.pause_seconds = k.ignored ? 1 : 20;
      save_image();
      _exit(0);
    }
    close(notify[1]);
    char byte;
    ASSERT_EQ(read(notify[0], &byte, 1), 1);
    close(notify[0]);
    EXPECT_EQ(temp_names_in(dir).size(), 1u) << "no save under way";
    kill(pid, k.sig);
    int status = 0;
    waitpid(pid, &status, 0);
    if (k.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_TRUE(read_file(dir / "image.ppm") == full) << "the save did not go on";
      fs::remove(dir / "image.ppm");
      std::ofstream(dir / "image.ppm") << earlier;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == k.sig) << status;
      EXPECT_TRUE(read_file(dir / "image.ppm") == earlier) << "the earlier image changed";
    }
    EXPECT_EQ(names_in(dir), kOnlyTheImage);
  }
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
