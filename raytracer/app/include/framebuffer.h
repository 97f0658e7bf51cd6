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
 * ("image.ppm.XXXXXX", created with O_EXCL: nothing already at that name is
 * opened or followed), which is synced, closed and then renamed over
 * image.ppm, after which the directory is synced. So image.ppm always holds
 * a whole image, the earlier one or the new one, and whatever the name held
 * before (a file, a hard link, a symlink, a FIFO) is replaced, never
 * followed or opened. The new file gets the earlier file's permission bits
 * when that was a regular file (from its creation on, so the image is never
 * readable by more users than before), else 0666 less the umask. Prints
 * "Image saved to image.ppm" on standard output after the rename and the
 * directory sync. SIGINT or SIGTERM during the save removes the temporary
 * file before the program ends as the signal ends it (a signal the process
 * ignores stays ignored). Lines on standard error:
 * - "Could not create image file": the temporary file cannot be created or
 *   renamed (a read-only file system, a directory named image.ppm in the
 *   way, a directory the user may not write with no image.ppm they may).
 * - "Could not write image file image.ppm: REASON; the image was not
 *   saved": writing, flushing, syncing or closing the file failed (a full
 *   disk).
 *   In both cases the temporary file is removed and image.ppm is left as it
 *   was.
 * - "Could not sync the directory of image.ppm: REASON; a system crash
 *   could still bring back the earlier image": the new image is in place
 *   and "Image saved" follows.
 * - "Writing image file image.ppm in place: its directory is not writable,
 *   so the save is not atomic": the directory refuses new files (EACCES)
 *   and image.ppm is a regular file the user may write; it is emptied and
 *   written in place (and synced), as a plain write would. A failure or a
 *   kill from then on can leave it partial; a failure is reported as above.
 */
void save_image(void);

/*
 * save_image_to - save_image to the file path instead of "image.ppm": the
 * temporary file "PATH.XXXXXX" lies beside it, and the messages name path
 * (written so that it cannot drive a terminal), but for "Could not create
 * image file", which stays the bare line of save_image. Returns 1 when the
 * image was saved, 0 after a failure (the message printed, path left as it
 * was).
 */
int save_image_to(const char *path);

#endif /* FRAMEBUFFER_H */
