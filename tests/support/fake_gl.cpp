// fake_gl.cpp - see fake_gl.h. Signatures follow the GL/GLU/GLUT headers.
#include "fake_gl.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glu.h>

std::vector<fake_gl_call> fake_gl_log;

void fake_gl_reset() { fake_gl_log.clear(); }

std::vector<fake_gl_call> fake_gl_calls(const std::string &name) {
  std::vector<fake_gl_call> out;
  for (const fake_gl_call &c : fake_gl_log)
    if (c.name == name) out.push_back(c);
  return out;
}

static void record(const char *name, std::vector<double> args, const char *text = nullptr) {
  fake_gl_log.push_back(fake_gl_call{name, std::move(args), text ? text : ""});
}

extern "C" {

void glutSetWindowTitle(const char *title) { record("glutSetWindowTitle", {}, title); }
void glutPostRedisplay(void) { record("glutPostRedisplay", {}); }
void glutSwapBuffers(void) { record("glutSwapBuffers", {}); }

void glLoadIdentity(void) { record("glLoadIdentity", {}); }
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
void glColor3f(GLfloat r, GLfloat g, GLfloat b) { record("glColor3f", {r, g, b}); }
void glPointSize(GLfloat size) { record("glPointSize", {size}); }

void gluLookAt(GLdouble ex, GLdouble ey, GLdouble ez, GLdouble cx, GLdouble cy, GLdouble cz, GLdouble ux,
               GLdouble uy, GLdouble uz) {
  record("gluLookAt", {ex, ey, ez, cx, cy, cz, ux, uy, uz});
}

}  // extern "C"
