// title_recorder.h - a title function for the render driver that keeps the
// titles it is shown, for the tests of the application's core, which link no
// GL or GLUT.
#ifndef TITLE_RECORDER_H
#define TITLE_RECORDER_H

#include <string>
#include <vector>

// Every title record_title was shown since the test last cleared it, in order.
inline std::vector<std::string> recorded_titles;

// record_title - a render_title_fn (render.h) that appends title to recorded_titles.
inline void record_title(const char *title) { recorded_titles.push_back(title); }

#endif
