/*
 * image_png.cpp - an RGB image saved as a PNG file through libpng, whole
 * or not at all (file_save.h).
 */
#include "image_png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>

#include "file_save.h"

/* Where libpng's bytes go, and the errno of the write or flush that
 * failed (0 while none did). */
typedef struct png_sink {
  FILE *file;
  int error;
} png_sink;

/* ---- helpers ---- */

/* libpng's error callback: back to write_png's setjmp; it must not return. */
static void sink_error(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }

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
 * Write the PNG of the image to s->file and flush it. Returns 1 when every
 * step succeeded, else 0, with s->error set when a write or the flush
 * failed.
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
  if (fflush(s->file) != 0) {
    s->error = errno;
    return 0;
  }
  return 1;
}

/* The image to write. */
typedef struct png_image_job {
  const byte *rgb;
  int width, height;
} png_image_job;

/* file_save's writer: the PNG into f; 0, or the errno of the failure.
 * libpng fails on its own only when it runs out of memory. */
static int write_png_file(FILE *f, const void *data) {
  const png_image_job *img = (const png_image_job *)data;
  png_sink s = {f, 0};
  if (write_png(&s, img->rgb, img->width, img->height)) return 0;
  return s.error != 0 ? s.error : ENOMEM;
}

/* ---- public ---- */

int image_png_save(const char *path, const byte *rgb, int width, int height) {
  const png_image_job img = {rgb, width, height};
  const file_save_job job = {write_png_file, &img, 1};
  return file_save(path, &job);
}
