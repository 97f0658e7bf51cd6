// editor.cpp - see editor.h.
#include "editor.h"

#include <GL/glut.h>
#include <cstdarg>

// Slots from num_control_points up stay filled but undrawn, so a point dropped with '-' returns at
// its old place with '+'.
control_point control_points[editor_max_points];
int num_control_points;
int segments;
int current_control_point;
// The GLUT button that started the drag in progress, or -1 when there is none.
int mouse_mode;
// World position of the last mouse event handled in a drag, not of the initial press.
float mouse_down_x, mouse_down_y;
int screen_width, screen_height;
float screen_aspect;
float world_width, world_height;

// ---- helpers ----

static int put_line(FILE *out, const char *format, ...);

// Writes one formatted line and flushes it, so a reader on a pipe sees it at
// once. Returns 0, or -1 if writing failed.
static int put_line(FILE *out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int written = vfprintf(out, format, args);
  va_end(args);
  if (written < 0 || fflush(out) != 0) return -1;
  return 0;
}

// ---- state ----

void editor_reset(void) {
  static const control_point start[editor_max_points] = {{10, 20}, {50, 80}, {60, 10},
                                                         {90, 60}, {80, 80}, {100, 80}};
  for (int i = 0; i < editor_max_points; i++) control_points[i] = start[i];
  num_control_points = 4;
  segments = 16;
  current_control_point = 0;
  mouse_mode = -1;
  mouse_down_x = mouse_down_y = 0.0f;
  // Zero until editor_set_window runs; mouse2world divides by both, so the window size must be set
  // before mouse input is handled.
  screen_width = screen_height = 0;
  screen_aspect = 0.0f;
  world_width = world_height = 0.0f;
}

void editor_set_window(int width, int height) {
  // A zero height would divide by zero in the aspect ratio.
  if (height < 1) height = 1;
  screen_width = width;
  screen_height = height;
  screen_aspect = (float)width / (float)height;
  // The shorter side spans 100 world units, which keeps the scale equal on both axes: 800 x 400
  // pixels give 200 x 100 units, 300 x 600 give 100 x 200.
  if (width > height) {
    world_height = 100.0f;
    world_width = 100.0f * screen_aspect;
  } else {
    world_width = 100.0f;
    world_height = 100.0f / screen_aspect;
  }
}

// Window y grows downwards and world y upwards, hence the flip: in an 800 x 400 window, pixel
// (400, 100) maps to (100, 75).
void mouse2world(float *wx, float *wy, int mx, int my) {
  *wx = (float)mx / (float)screen_width * world_width;
  *wy = (float)(screen_height - my) / (float)screen_height * world_height;
}

// ---- input ----

int editor_nearest_point(float wx, float wy) {
  int best_cp = 0;
  float best_diff = 0.0f;
  for (int i = 0; i < num_control_points; i++) {
    float dx = wx - control_points[i].x;
    float dy = wy - control_points[i].y;
    // Squared distances order the points as distances would, without a root; on a tie the lower
    // index wins.
    float diff = dx * dx + dy * dy;
    if (i == 0 || diff < best_diff) {
      best_diff = diff;
      best_cp = i;
    }
  }
  return best_cp;
}

int editor_mouse(int button, int state, int x, int y) {
  if (state == GLUT_UP) {
    // Releasing another button leaves the drag running.
    if (button == mouse_mode) mouse_mode = -1;
    return 0;
  }
  if (state != GLUT_DOWN || mouse_mode != -1 || button != GLUT_RIGHT_BUTTON) return 0;
  mouse2world(&mouse_down_x, &mouse_down_y, x, y);
  // There is no distance limit, so a right press anywhere picks up the nearest point.
  current_control_point = editor_nearest_point(mouse_down_x, mouse_down_y);
  mouse_mode = GLUT_RIGHT_BUTTON;
  return 1;
}

int editor_motion(int x, int y) {
  if (mouse_mode != GLUT_RIGHT_BUTTON) return 0;
  float wx, wy;
  mouse2world(&wx, &wy, x, y);
  // Adding the mouse's movement keeps the offset of the press, so the point does not jump to the
  // cursor: pressed at (52, 79) and moved to (55, 79), a point at (50, 80) goes to (53, 80).
  control_points[current_control_point].x += wx - mouse_down_x;
  control_points[current_control_point].y += wy - mouse_down_y;
  // Without this step the next event would add the same movement again.
  mouse_down_x = wx;
  mouse_down_y = wy;
  return 1;
}

editor_action editor_key(unsigned char key, FILE *out) {
  int status = 0;
  switch (key) {
    case '+':
    case '=':
      if (num_control_points < editor_max_points) num_control_points++;
      status = put_line(out, "Using %d control points\n", num_control_points);
      break;
    case '-':
      if (num_control_points > editor_min_points) num_control_points--;
      status = put_line(out, "Using %d control points\n", num_control_points);
      break;
    case '[':
      // Halving and doubling from the initial 16 keep the count a power of two, for which
      // draw_bezier_curve's steps reach u = 1 exactly.
      if (segments > 1) segments /= 2;
      status = put_line(out, "Using %d segments to draw Bezier curve\n", segments);
      break;
    case ']':
      if (segments < editor_max_segments) segments *= 2;
      status = put_line(out, "Using %d segments to draw Bezier curve\n", segments);
      break;
    case 'p':
      for (int i = 0; i < num_control_points && status == 0; i++)
        status = put_line(out, "[%d] %3f %.3f\n", i, control_points[i].x, control_points[i].y);
      return status == 0 ? EDITOR_NOTHING : EDITOR_FAILED;
    case 'q':
      return EDITOR_QUIT;
    default:
      return EDITOR_NOTHING;
  }
  // The new count is kept even when writing the message failed.
  return status == 0 ? EDITOR_REDRAW : EDITOR_FAILED;
}

// ---- drawing ----

void draw_curve_with_extras(const control_point *p, int num_points, float cr, float cg, float cb, float pr,
                            float pg, float pb) {
  glColor3f(0.8f, 0.8f, 0.8f);
  glBegin(GL_LINE_STRIP);
  for (int i = 0; i < num_points; i++) glVertex2f(p[i].x, p[i].y);
  glEnd();

  glColor3f(cr, cg, cb);
  // The curve takes the current colour, so glColor3f has to come first.
  draw_bezier_curve(segments, p, num_points);

  // OpenGL does not accept glPointSize between glBegin and glEnd, whereas glColor3f may change
  // there for each vertex.
  glPointSize(3.0f);
  glBegin(GL_POINTS);
  for (int i = 0; i < num_points; i++) {
    if (i == current_control_point)
      glColor3f(pr, pg, pb);
    else
      glColor3f(0.0f, 0.0f, 0.0f);
    glVertex2f(p[i].x, p[i].y);
  }
  glEnd();
}
