/*
 * framebuffer.h - the ray-traced image in memory and its plain PPM file
 * (framebuffer.cpp).
 */
#ifndef FRAMEBUFFER_H
#define FRAMEBUFFER_H

#include "types.h"

extern const int framebuffer_width;  /* 512 pixels */
extern const int framebuffer_height; /* 512 pixels */
/* RGB, 3 bytes per pixel, row 0 at the top, framebuffer_width *
 * framebuffer_height pixels; null until framebuffer_allocate (called by
 * init_opengl, display.h, and by render_scene) allocates it, never freed. */
extern byte *framebuffer;

/*
 * framebuffer_allocate - point framebuffer at a new zeroed (black) image, so
 * that a save before any rendering writes a defined picture. The earlier
 * image, if any, is not freed. Ends the program (FATAL line, status -1) when
 * there is no room.
 */
void framebuffer_allocate(void);

/* framebuffer_fill_white - set every byte of the framebuffer to 255, as it
 * is before each rendering. */
void framebuffer_fill_white(void);

/*
 * put_pixel - store colour (r, g, b), nominally [0, 1], at column x, row y.
 * Each byte is the low eight bits of the component times 255 truncated
 * toward zero, not clamped: 1.0 gives 255, 0.5 127, 1.2 (306) 50, -0.1 (-25)
 * 231. A product of 2^31 or more, or of -2^31 or less, gives 0 (the low
 * eight bits of such an integer), and so do infinities and NaN.
 * Coordinates outside the image print one line on standard output and store
 * nothing.
 */
void put_pixel(int x, int y, float r, float g, float b);
/*
 * save_image - write the framebuffer as plain PPM to "image.ppm" in the
 * current directory. The text goes to a new temporary file beside it
 * ("image.ppm.XXXXXX"), which is flushed and synced and then renamed over
 * image.ppm, so image.ppm always holds a whole image, the earlier one or the
 * new one, and whatever the name held before (a file, a symlink, a FIFO) is
 * replaced, never followed or opened. Prints "Image saved to image.ppm" on
 * standard output after the rename. On a failure the temporary file is
 * removed, image.ppm is left as it was, and one line goes to standard error:
 * "Could not create image file" when the temporary file cannot be created
 * or renamed (the directory is not writable, a directory named image.ppm is
 * in the way), "Could not write image file image.ppm: REASON; the image was
 * not saved" when writing, flushing or syncing it fails (a full disk).
 */
void save_image(void);

/*
 * save_image_to - save_image to the file path instead of "image.ppm": the
 * temporary file "PATH.XXXXXX" lies beside it, and the messages name path
 * (written so that it cannot drive a terminal). Returns 1 when the image was
 * saved, 0 after a failure (the message printed, path left as it was).
 */
int save_image_to(const char *path);

#endif /* FRAMEBUFFER_H */
