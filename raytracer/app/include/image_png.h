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
 * chunks, by file_save (file_save.h): whole or not at all, the earlier
 * file's mode kept, "Image saved to PATH" after the rename, and on failure
 * one line on standard error ("Could not create image file PATH" or
 * "Could not write image file PATH: REASON; the image was not saved").
 * Returns 1 when the image was saved, else 0. width and height are at least
 * 1; rgb is read only.
 */
int image_png_save(const char *path, const byte *rgb, int width, int height);

#endif /* IMAGE_PNG_H */
