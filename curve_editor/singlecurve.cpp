// singlecurve.cpp - curve_editor: an 800 x 600 GLUT window "Bezier curves 1"
// showing one Bezier curve (red) with its control polygon (light grey) and
// control points (black, the selected one yellow) on a grey background.
//
// Mouse: right button press selects the control point in use nearest to the
//   cursor; dragging with the right button held moves it by the mouse's
//   displacement. Other buttons do nothing.
// Keys: "+" or "=" one more control point (up to 6), "-" one fewer (down to 2),
//   "[" halve the segments (down to 1), "]" double them (up to 65536),
//   "p" list the points in use, "q" quit with status 0.
// Output: only standard output, one flushed line per message. A line that
//   cannot be written (a full device, a pipe whose reader has gone: SIGPIPE is
//   ignored) is lost, and the program goes on. A closed descriptor 0, 1 or 2
//   is opened on /dev/null at start.
//
// The callbacks translate GLUT events into calls of the editor logic (editor.h).
#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>

#include "bezier.h"
#include "editor.h"
#include "standard_streams.h"

static void reshape_handler(int width, int height);
static void draw_handler(void);
static void mouse_handler(int button, int state, int x, int y);
static void motion_handler(int x, int y);
static void key_handler(unsigned char key, int x, int y);

static void reshape_handler(int width, int height) {
  editor_set_window(width, height);
  glViewport(0, 0, screen_width, screen_height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, world_width, 0.0, world_height, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

static void draw_handler(void) {
  glClearColor(0.7f, 0.7f, 0.7f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  draw_curve_with_extras(control_points, num_control_points, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
  glutSwapBuffers();
}

static void mouse_handler(int button, int state, int x, int y) {
  if (editor_mouse(button, state, x, y)) glutPostRedisplay();
}

static void motion_handler(int x, int y) {
  if (editor_motion(x, y)) glutPostRedisplay();
}

// The mouse position (x, y) of a key event is not used.
static void key_handler(unsigned char key, int, int) {
  switch (editor_key(key, stdout)) {
    case EDITOR_NOTHING:
      break;
    case EDITOR_REDRAW:
      glutPostRedisplay();
      break;
    case EDITOR_QUIT:
      exit(0);
    case EDITOR_FAILED:
      // The key took effect; only its line was lost. Later lines are tried anew.
      clearerr(stdout);
      glutPostRedisplay();
      break;
  }
}

int main(int argc, char **argv) {
  open_closed_standard_streams();
  survive_lost_readers();  // a reader that has gone is a failed write, not a death by signal
  editor_reset();
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB);
  glutInitWindowSize(800, 600);
  glutCreateWindow("Bezier curves 1");
  glutReshapeFunc(reshape_handler);
  glutKeyboardFunc(key_handler);
  glutMouseFunc(mouse_handler);
  glutMotionFunc(motion_handler);
  glutDisplayFunc(draw_handler);
  glutMainLoop();
  return 0;
}
