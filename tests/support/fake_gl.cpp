// fake_gl.cpp - see fake_gl.h. Signatures follow the GL/GLU/GLUT headers.
#include "fake_gl.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glu.h>

// Defines GL, GLU and GLUT functions under their real names with C linkage, so code that draws can
// be linked and run without a window or a context. Each function turns its arguments into doubles
// and passes them to record, which appends them to one global log and then calls the hook, if set.
// Tests read the log directly or through fake_gl_calls. Log and hook outlast a test unless
// fake_gl_reset is called.
std::vector<fake_gl_call> fake_gl_log;
std::function<void(const fake_gl_call &)> fake_gl_hook;
int fake_gl_max_lights = 8;

// Leaves fake_gl_max_lights alone, so a test that changes it has to put 8 back itself.
void fake_gl_reset() {
  fake_gl_log.clear();
  fake_gl_hook = nullptr;
}

// Returns copies, which stay valid when later calls grow the log or a reset empties it.
std::vector<fake_gl_call> fake_gl_calls(const std::string &name) {
  std::vector<fake_gl_call> out;
  for (const fake_gl_call &c : fake_gl_log)
    if (c.name == name) out.push_back(c);
  return out;
}

static void record(const char *name, std::vector<double> args, const char *text = nullptr) {
  fake_gl_log.push_back(fake_gl_call{name, std::move(args), text ? text : ""});
  // Shared by all calls: a GL call made by the hook enters record again, finds this true and is
  // only logged. Without it such a hook would call itself without end.
  static bool in_hook = false;
  if (fake_gl_hook && !in_hook) {
    in_hook = true;
    // A reference into the log would dangle as soon as a nested call made the vector reallocate.
    const fake_gl_call c = fake_gl_log.back();  // the hook may log more calls
    fake_gl_hook(c);
    in_hook = false;
  }
}

extern "C" {

void glutSetWindowTitle(const char *title) { record("glutSetWindowTitle", {}, title); }
void glutPostRedisplay(void) { record("glutPostRedisplay", {}); }
void glutSwapBuffers(void) { record("glutSwapBuffers", {}); }

void glLoadIdentity(void) { record("glLoadIdentity", {}); }
// Integer arguments need the cast because a brace list refuses the narrowing from integer to
// double; GLfloat arguments widen without one.
void glMatrixMode(GLenum mode) { record("glMatrixMode", {(double)mode}); }
void glViewport(GLint x, GLint y, GLsizei w, GLsizei h) { record("glViewport", {(double)x, (double)y, (double)w, (double)h}); }
void glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) { record("glOrtho", {l, r, b, t, n, f}); }
void glClear(GLbitfield mask) { record("glClear", {(double)mask}); }
void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) { record("glClearColor", {r, g, b, a}); }
void glBegin(GLenum mode) { record("glBegin", {(double)mode}); }
void glEnd(void) { record("glEnd", {}); }
void glVertex2f(GLfloat x, GLfloat y) { record("glVertex2f", {x, y}); }
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) { record("glVertex3f", {x, y, z}); }
void glNormal3f(GLfloat x, GLfloat y, GLfloat z) { record("glNormal3f", {x, y, z}); }
// Widening keeps the float's value, so a colour of 0.1f is logged as (double)0.1f, which differs
// from the double 0.1.
void glColor3f(GLfloat r, GLfloat g, GLfloat b) { record("glColor3f", {r, g, b}); }
void glPointSize(GLfloat size) { record("glPointSize", {size}); }
void glGetIntegerv(GLenum pname, GLint *params) {
  // The hook runs inside this call, before the answer is written, so it can still change
  // fake_gl_max_lights for the same query.
  record("glGetIntegerv", {(double)pname});
  *params = pname == GL_MAX_LIGHTS ? fake_gl_max_lights : 0;
}

void gluLookAt(GLdouble ex, GLdouble ey, GLdouble ez, GLdouble cx, GLdouble cy, GLdouble cz, GLdouble ux,
               GLdouble uy, GLdouble uz) {
  record("gluLookAt", {ex, ey, ez, cx, cy, cz, ux, uy, uz});
}

}  // extern "C"

// Display loop and preview of the ray tracer.
extern "C" {

void glEnable(GLenum cap) { record("glEnable", {(double)cap}); }
void glDisable(GLenum cap) { record("glDisable", {(double)cap}); }
void glDepthFunc(GLenum func) { record("glDepthFunc", {(double)func}); }
void glTexParameteri(GLenum target, GLenum pname, GLint param) {
  record("glTexParameteri", {(double)target, (double)pname, (double)param});
}
// Of the image only the presence of a pixel pointer is logged, as 1 or 0, not the pixels. GL
// allows null here, to allocate a texture without filling it.
void glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const GLvoid *pixels) {
  record("glTexImage2D", {(double)target, (double)level, (double)internalformat, (double)width, (double)height,
                          (double)border, (double)format, (double)type, (double)(pixels != nullptr)});
}
void glTexCoord2f(GLfloat s, GLfloat t) { record("glTexCoord2f", {s, t}); }
// Four-component parameters are recorded as pname followed by the four values
// (GL_SHININESS and other one-value parameters record one value).
static std::vector<double> params(GLenum pname, const GLfloat *p) {
  int n = (pname == GL_SHININESS) ? 1 : 4;
  // Braces make a vector with pname as its one element; parentheses would make pname zeros.
  std::vector<double> out{(double)pname};
  for (int i = 0; i < n; i++) out.push_back(p[i]);
  return out;
}
void glMaterialfv(GLenum face, GLenum pname, const GLfloat *p) {
  std::vector<double> a = params(pname, p);
  // Puts face in front so that the record follows the call order: a shininess of 50 on GL_FRONT is
  // logged as GL_FRONT, GL_SHININESS, 50.
  a.insert(a.begin(), (double)face);
  record("glMaterialfv", a);
}
void glLightfv(GLenum light, GLenum pname, const GLfloat *p) {
  std::vector<double> a = params(pname, p);
  a.insert(a.begin(), (double)light);
  record("glLightfv", a);
}
void glLightModelfv(GLenum pname, const GLfloat *p) { record("glLightModelfv", params(pname, p)); }
void glPushMatrix(void) { record("glPushMatrix", {}); }
void glPopMatrix(void) { record("glPopMatrix", {}); }
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) { record("glTranslatef", {x, y, z}); }
void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble znear, GLdouble zfar) {
  record("gluPerspective", {fovy, aspect, znear, zfar});
}
void glutSolidSphere(double radius, GLint slices, GLint stacks) {
  record("glutSolidSphere", {radius, (double)slices, (double)stacks});
}

}  // extern "C"
