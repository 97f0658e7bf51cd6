// put_pixel's byte conversion and range check; save_image's file and its
// failure paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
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

TEST_F(FramebufferTest, SaveImageWritesPlainPpmAndReportsAfterwards) {
  for (size_t k = 0; k < pixels.size(); k++) pixels[k] = (byte)((k * 7 + k / 1536) % 256);
  Output o = capture(save_image);
  EXPECT_EQ(o.out, "Image saved to image.ppm\n");
  EXPECT_EQ(o.err, "");

  const std::string got = read_file(dir / "image.ppm");
  ASSERT_EQ(got.compare(0, 33, kHeader), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 4 + 786432);
  EXPECT_EQ(got, expected_ppm(pixels));
}

TEST_F(FramebufferTest, SaveImageReplacesALongerFile) {
  { std::ofstream(dir / "image.ppm") << std::string(4 << 20, 'x'); }
  pixels[0] = 1;
  capture(save_image);
  EXPECT_EQ(read_file(dir / "image.ppm"), expected_ppm(pixels));

  pixels[0] = 200;
  capture(save_image);
  EXPECT_EQ(read_file(dir / "image.ppm"), expected_ppm(pixels));
}

// Failures that hold even for root, who ignores permission bits.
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
      {"the device is full", [](const fs::path &d) { fs::create_symlink("/dev/full", d / "image.ppm"); },
       "Could not write image file image.ppm\n"},
  };
  for (const Case &k : cases) {
    fs::current_path(dir);
    for (const auto &e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    k.prepare(dir);
    Output o = capture(save_image);
    EXPECT_EQ(o.err, k.err) << k.name;
    EXPECT_EQ(o.out, "") << k.name;
  }
}

TEST_F(FramebufferTest, SaveImageInReadOnlyDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes through permission bits";
  fs::create_directory(dir / "ro");
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  fs::current_path(dir / "ro");
  Output o = capture(save_image);
  fs::permissions(dir / "ro", fs::perms::owner_all);
  EXPECT_EQ(o.err, "Could not create image file\n");
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(fs::exists(dir / "ro" / "image.ppm"));
}
