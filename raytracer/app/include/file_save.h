/*
 * file_save.h - an image file saved whole or not at all, for the PPM of
 * save_image and the PNG files of render_scene (file_save.cpp).
 */
#ifndef FILE_SAVE_H
#define FILE_SAVE_H

#include <cstdio>

/*
 * What to save: write puts the whole content into f (a fresh stream on the
 * new file) and flushes it; it returns 0, or the errno of the step that
 * failed. name_when_not_created: 1 when "Could not create image file" is
 * to name the file (" PATH" after it), 0 for the bare line of the window's
 * image.ppm.
 */
typedef struct file_save_job {
  int (*write)(FILE *f, const void *data);
  const void *data;
  int name_when_not_created;
} file_save_job;

/*
 * file_save - save the content of job to path: into a new temporary file
 * "PATH.XXXXXX" beside path (O_EXCL: nothing already at that name is opened
 * or followed), with the earlier file's permission bits when path is a
 * regular file (0666 less the umask otherwise), written, synced and closed,
 * then renamed over path, then the directory synced. Whatever path held (a
 * file, a symlink, a FIFO, a hard link) is replaced, never followed or
 * opened; path holds a whole file, the earlier one or the new one.
 * A directory that refuses the temporary file while path is a regular file
 * that may be written gets the file written in place, said first in one
 * line. SIGINT and SIGTERM during the save remove the temporary file before
 * the signal ends the program. Messages (path written so that it cannot
 * drive a terminal): "Image saved to PATH" on standard output when the file
 * is in place; on standard error "Could not create image file" when the
 * temporary file cannot be created or renamed, "Could not write image file
 * PATH: REASON; the image was not saved" when writing, syncing or closing
 * it fails (path then left as it was, the temporary file removed), and a
 * warning before "Image saved" when the directory cannot be synced.
 * Returns 1 when the file is in place, else 0.
 */
int file_save(const char *path, const file_save_job *job);

#endif /* FILE_SAVE_H */
