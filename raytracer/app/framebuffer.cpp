/*
 * framebuffer.cpp - the ray-traced image in memory and its plain PPM file.
 */
#include "framebuffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "terminal_text.h"

const int framebuffer_width = 512;
const int framebuffer_height = 512;
byte *framebuffer = nullptr;

/* The image file of save_image, in the current directory. */
static const char image_name[] = "image.ppm";

/* ---- helpers ---- */

/* The module's one error path: one line on standard error, written so that
 * a file name in it cannot drive a terminal. */
static void framebuffer_error(const char *message) {
  put_terminal_name(message, stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

/*
 * The byte for a colour component nominally in [0, 1]: the low eight bits of
 * the product with 255 truncated toward zero, not clamped (1.2 gives 306,
 * stored as 50; -0.1 gives -25, stored as 231); callers keep components in
 * [0, 1]. The product is truncated through a 64-bit integer, so a product
 * of 2^31 or more keeps its own low eight bits, which are 0: every float of
 * that size is a multiple of 256. So is every float of 2^63 or more, where
 * the conversion would be undefined; those, infinities and NaN give 0.
 */
static byte component_to_byte(float c) {
  const float v = c * 255.0f;
  if (!(fabsf(v) < 9223372036854775808.0f)) return 0; /* 2^63, NaN */
  return (byte)(long long)v; /* to byte keeps the low eight bits */
}

/*
 * Create a new, empty file "PATH.XXXXXX" (six hex digits) beside the image
 * file path and open it for writing; its name goes to name (size bytes).
 * The mode is 0666 less the umask, as for a
 * file that fopen creates. O_EXCL makes the name this call's own: an existing
 * file, symlink or FIFO of that name is never opened, and two programs saving
 * at once write two files. Returns the descriptor, or -1 with errno set
 * (ENAMETOOLONG when the name does not fit).
 */
static int create_temp_file(const char *path, char *name, size_t size) {
  static unsigned calls; /* moves the name on at each attempt and each save */
  const unsigned pid = (unsigned)getpid();
  for (int attempt = 0; attempt < 100; attempt++) {
    const unsigned tag = (pid * 2654435761u) ^ (++calls * 40503u); /* odd multipliers: distinct per call */
    if ((size_t)snprintf(name, size, "%s.%06x", path, tag & 0xffffffu) >= size) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1; /* errno is EEXIST */
}

/*
 * Write the plain PPM text of the framebuffer to f, one formatted value per
 * call through the stream's buffer, then flush it and sync the file to the
 * disk. Returns 1 when every step succeeded, else 0 with errno from the first
 * one that failed (the following steps are not tried).
 */
static int write_ppm(FILE *f) {
  if (fprintf(f, "P3\n# Raytraced image\n%d %d\n255\n", framebuffer_width, framebuffer_height) < 0) return 0;
  const int n = framebuffer_width * framebuffer_height * 3;
  for (int k = 0; k < n; k++)
    if (fprintf(f, "%d\n", framebuffer[k]) < 0) return 0;
  return fflush(f) == 0 && fsync(fileno(f)) == 0;
}

/* ---- public ---- */

void put_pixel(int x, int y, float r, float g, float b) {
  if (x < 0 || x >= framebuffer_width || y < 0 || y >= framebuffer_height) {
    printf("put_pixel(): x, y coordinates (%d, %d) outside of visible area!\n", x, y);
    return;
  }
  byte *p = framebuffer + 3 * (framebuffer_width * y + x);
  p[0] = component_to_byte(r);
  p[1] = component_to_byte(g);
  p[2] = component_to_byte(b);
}

void framebuffer_allocate(void) {
  framebuffer = (byte *)calloc((size_t)framebuffer_width * framebuffer_height * 3, 1);
  if (framebuffer == nullptr) fatal("Could not allocate the framebuffer", nullptr);
}

void framebuffer_fill_white(void) { memset(framebuffer, 255, (size_t)framebuffer_width * framebuffer_height * 3); }

void save_image(void) { save_image_to(image_name); }

int save_image_to(const char *path) {
  char temp[PATH_MAX + 8]; /* a longer name could not be opened */
  int fd = create_temp_file(path, temp, sizeof temp);
  FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) {
      close(fd);
      unlink(temp);
    }
    framebuffer_error("Could not create image file");
    return 0;
  }

  int error = write_ppm(f) ? 0 : errno;
  /* After a whole write_ppm nothing is left to flush; a failing close still
   * counts. */
  if (fclose(f) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlink(temp);
    char message[PATH_MAX + 160];
    snprintf(message, sizeof message, "Could not write image file %s: %s; the image was not saved", path,
             strerror(error));
    framebuffer_error(message);
    return 0;
  }

  /* rename replaces whatever the name holds (a file, a symlink, a FIFO) in
   * one step and follows no link; a directory in the way makes it fail. */
  if (rename(temp, path) != 0) {
    unlink(temp);
    framebuffer_error("Could not create image file");
    return 0;
  }

  fputs("Image saved to ", stdout);
  put_terminal_name(path, stdout);
  fputc('\n', stdout);
  fflush(stdout);
  return 1;
}
