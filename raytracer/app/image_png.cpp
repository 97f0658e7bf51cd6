/*
 * image_png.cpp - an RGB image saved as a PNG file through libpng, into a
 * temporary file that is renamed over the target once it is whole (see
 * image_png.h).
 */
#include "image_png.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "terminal_text.h"

/* Where libpng's bytes go and why writing stopped: errno of the failed
 * write or flush, or libpng's own message (out of memory, say). */
typedef struct png_sink {
  FILE *file;
  int error;           /* 0 while no write failed */
  char message[128];   /* libpng's error message, "" when none */
} png_sink;

/* ---- helpers ---- */

/* The module's one error path: "WHAT PATH[: REASON; the image was not
 * saved]" on standard error, PATH written so that it cannot drive a
 * terminal. */
static void image_png_error(const char *what, const char *path, const char *reason) {
  fprintf(stderr, "%s ", what);
  put_terminal_name(path, stderr);
  if (reason != nullptr) fprintf(stderr, ": %s; the image was not saved", reason);
  fputc('\n', stderr);
  fflush(stderr);
}

/* libpng's error callback: keep the message and return to write_png's
 * setjmp; it must not return. */
static void sink_error(png_structp png, png_const_charp message) {
  png_sink *s = (png_sink *)png_get_error_ptr(png);
  snprintf(s->message, sizeof s->message, "%s", message);
  longjmp(png_jmpbuf(png), 1);
}

/* libpng's warnings (none arise for the chunks written here) are not shown. */
static void sink_warning(png_structp, png_const_charp) {}

static void sink_write(png_structp png, png_bytep data, size_t length) {
  png_sink *s = (png_sink *)png_get_io_ptr(png);
  if (fwrite(data, 1, length, s->file) != length) {
    s->error = errno != 0 ? errno : EIO;
    png_error(png, "write failed");
  }
}

static void sink_flush(png_structp png) {
  png_sink *s = (png_sink *)png_get_io_ptr(png);
  if (fflush(s->file) != 0) {
    s->error = errno;
    png_error(png, "flush failed");
  }
}

/*
 * Write the PNG of the image to s->file, then flush it and sync the file to
 * the disk. Returns 1 when every step succeeded, else 0 with s->error or
 * s->message saying why (errno of a failed flush or sync in s->error too).
 */
static int write_png(png_sink *s, const byte *rgb, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, sink_error, sink_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    s->error = ENOMEM;
    return 0;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(png, s, sink_write, sink_flush);
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; y++) png_write_row(png, rgb + (size_t)3 * width * y);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (fflush(s->file) != 0 || fsync(fileno(s->file)) != 0) {
    s->error = errno;
    return 0;
  }
  return 1;
}

/* Create a new, empty file "PATH.XXXXXX" (six hex digits) beside path, mode
 * 0666 less the umask, and open it for writing; its name goes to name (size
 * bytes). O_EXCL: nothing that already has the name is opened. Returns the
 * descriptor, or -1 with errno set. */
static int create_temp_file(const char *path, char *name, size_t size) {
  static unsigned calls; /* moves the name on at each attempt and each save */
  const unsigned pid = (unsigned)getpid();
  for (int attempt = 0; attempt < 100; attempt++) {
    const unsigned tag = (pid * 2654435761u) ^ (++calls * 40503u);
    if ((size_t)snprintf(name, size, "%s.%06x", path, tag & 0xffffffu) >= size) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1; /* errno is EEXIST */
}

/* ---- public ---- */

int image_png_save(const char *path, const byte *rgb, int width, int height) {
  char temp[PATH_MAX + 8]; /* a longer name could not be opened */
  const int fd = create_temp_file(path, temp, sizeof temp);
  FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) {
      close(fd);
      unlink(temp);
    }
    image_png_error("Could not create image file", path, nullptr);
    return 0;
  }

  png_sink s = {f, 0, ""};
  int ok = write_png(&s, rgb, width, height);
  if (fclose(f) != 0 && ok) {
    s.error = errno;
    ok = 0;
  }
  if (!ok) {
    unlink(temp);
    image_png_error("Could not write image file", path, s.error != 0 ? strerror(s.error) : s.message);
    return 0;
  }

  if (rename(temp, path) != 0) {
    unlink(temp);
    image_png_error("Could not create image file", path, nullptr);
    return 0;
  }
  fputs("Image saved to ", stdout);
  put_terminal_name(path, stdout);
  fputc('\n', stdout);
  fflush(stdout);
  return 1;
}
