/*
 * image_png.h - an RGB image saved as a PNG file through libpng
 * (image_png.cpp). The program that calls it links libpng; the programs
 * that do not (raytracer) need not.
 */
#ifndef IMAGE_PNG_H
#define IMAGE_PNG_H

#include "types.h"

/*
 * image_png_save - write width x height pixels of rgb (3 bytes a pixel, red,
 * green, blue; rows top first, each row left to right, as the framebuffer
 * holds them) to path as an 8-bit RGB PNG, without interlacing or other
 * chunks. Saved as save_image saves the PPM: into a new temporary file
 * "PATH.XXXXXX" beside path, flushed and synced, then renamed over path, so
 * path holds a whole file, the earlier one or the new one, and whatever it
 * held (a file, a symlink, a FIFO) is replaced, never followed or opened.
 * Prints "Image saved to PATH" on standard output after the rename. On a
 * failure the temporary file is removed, path is left as it was, and one
 * line goes to standard error: "Could not create image file PATH" when the
 * temporary file cannot be created or renamed, "Could not write image file
 * PATH: REASON; the image was not saved" when writing, flushing or syncing
 * it fails. PATH is written so that it cannot drive a terminal.
 * Returns 1 when the image was saved, else 0. width and height are at least
 * 1; rgb is read only.
 */
int image_png_save(const char *path, const byte *rgb, int width, int height);

#endif /* IMAGE_PNG_H */
