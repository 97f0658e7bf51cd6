// fake_gl.h - recording test doubles for the GL, GLU and GLUT calls that the
// window-free modules make. Link the fake_gl library instead of GL/GLUT; each
// call appends one record to fake_gl_log.
#ifndef FAKE_GL_H
#define FAKE_GL_H

#include <functional>
#include <string>
#include <vector>

struct fake_gl_call {
  std::string name;          // function name, e.g. "glVertex2f"
  std::vector<double> args;  // numeric arguments in call order
  std::string text;          // string argument (window titles)
};

extern std::vector<fake_gl_call> fake_gl_log;

// fake_gl_hook - when set, called with each record right after it is logged,
// so a test can act in the middle of the code under test (for example at a
// given window title). Calls made from inside the hook are logged but do not
// call it again. fake_gl_reset clears it.
extern std::function<void(const fake_gl_call &)> fake_gl_hook;

// fake_gl_max_lights - what glGetIntegerv answers for GL_MAX_LIGHTS (8, the
// fewest a GL may have, unless a test sets it; other names answer 0).
extern int fake_gl_max_lights;

// fake_gl_reset - empty the log and clear the hook.
void fake_gl_reset();
// fake_gl_calls - the records of one function, in call order.
std::vector<fake_gl_call> fake_gl_calls(const std::string &name);

#endif
