// save_calls.h - the file calls of the save as the tests see them: the
// test program is linked with -Wl,--wrap for open, close, fsync, fchmod and
// rename, so every call of them from the program's own code goes through
// the wrappers of save_calls.cpp. They pass each call on, and on the files
// of the image (a name image.ppm or image.ppm.*, and the directories opened
// with O_DIRECTORY) they can record the call, fail it, or pause in it.
#ifndef SAVE_CALLS_H
#define SAVE_CALLS_H

#include <functional>
#include <string>
#include <vector>

struct SaveCalls {
  // When set, each call on an image file or directory appends one event:
  //   "create temp MODE"  the open that creates image.ppm.*, with the new
  //                       file's permission bits (octal)
  //   "open image"        an open of image.ppm itself
  //   "open dir"          an open with O_DIRECTORY
  //   "fchmod MODE"       a mode change of an image file
  //   "fsync file N"      a sync of an image file of N bytes at that moment
  //   "fsync dir, stdout N"  a sync of a directory, with N bytes on
  //                       descriptor 1 (a file under capture) at that moment
  //   "close file", "close dir", "rename"
  bool record = false;
  std::vector<std::string> events;
  // errno values that fail the call (0: the call goes through): the sync
  // and the close of an image file, the sync of a directory. A failed close
  // still closes the descriptor, as close does.
  int fail_file_fsync = 0;
  int fail_file_close = 0;
  int fail_dir_fsync = 0;
  // When set, called with the name just before the open that creates a
  // temporary file image.ppm.*, e.g. to put something at that name first.
  std::function<void(const char *path)> before_create;
  // When notify_fd >= 0, the sync of an image file first writes one byte to
  // it and then sleeps pause_seconds: a save held in the middle, for a
  // signal to arrive.
  int notify_fd = -1;
  unsigned pause_seconds = 0;
};

// The wrappers' settings; save_calls_reset puts the defaults back.
extern SaveCalls save_calls;
void save_calls_reset(void);

#endif
