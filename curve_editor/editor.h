// editor.h - state, input logic and drawing of the Bezier curve editor. The
// logic opens no window and calls no GL; only draw_curve_with_extras draws.
// World units: origin at the window's bottom-left corner, x right, y up; the
// shorter window side spans 100 units.
#ifndef EDITOR_H
#define EDITOR_H

#include <cstdio>

#include "bezier.h"

const int editor_max_points = 6;        // control points that can be in use
const int editor_min_points = 2;
const int editor_max_segments = 65536;  // "]" stops doubling here

// Editor state, owned by this module; editor_reset sets the start values.
extern control_point control_points[editor_max_points];  // world units
extern int num_control_points;     // points in use, 2 to 6
extern int segments;               // curve segments, a power of two, 1 to 65536
extern int current_control_point;  // selected point, 0-based; may lie beyond the count
extern int mouse_mode;             // -1 idle, 2 (GLUT right button) while dragging
extern float mouse_down_x, mouse_down_y;  // world position of the last pick or drag step
extern int screen_width, screen_height;   // pixels, from the last reshape
extern float screen_aspect;               // screen_width / screen_height
extern float world_width, world_height;   // visible world extent, world units

// What the program does after a key.
enum editor_action {
  EDITOR_NOTHING,  // nothing changed on screen
  EDITOR_REDRAW,   // the picture changed: request a redraw
  EDITOR_QUIT,     // end the program with status 0
  EDITOR_FAILED    // a line could not be written to the output stream
};

// editor_reset - set every state variable to its start value: the cubic
// (10, 20), (50, 80), (60, 10), (90, 60) with (80, 80), (100, 80) hidden,
// 16 segments, point 0 selected, no drag, no window size yet.
void editor_reset(void);

// editor_set_window - take a new window size and fit the world to it.
//   width, height: pixels; a height of 0 counts as 1 so the aspect stays finite.
//   Sets screen_width, screen_height, screen_aspect, world_width, world_height.
void editor_set_window(int width, int height);

// mouse2world - pixel position to world position, by the last window size.
//   wx, wy: receive the world position. Pixel row 0 (the top) maps to world_height.
//   mx, my: pixel column and row, row counted downwards from the top.
void mouse2world(float *wx, float *wy, int mx, int my);

// editor_nearest_point - index of the point in use nearest to (wx, wy), in
// world units; equal distances keep the lower index; no distance limit.
int editor_nearest_point(float wx, float wy);

// editor_mouse - a button was pressed or released at pixel (x, y).
//   button, state: GLUT button number and GLUT_DOWN / GLUT_UP. A right press
//     while idle selects the nearest point and starts a drag; the right
//     release ends it; everything else is ignored.
//   Result: 1 if the picture must be redrawn, else 0.
int editor_mouse(int button, int state, int x, int y);

// editor_motion - the mouse moved to pixel (x, y) with a button held. During
// a right-button drag the selected point moves by the mouse's displacement in
// world units since the last pick or motion; otherwise nothing happens.
//   Result: 1 if the picture must be redrawn, else 0.
int editor_motion(int x, int y);

// editor_key - apply one typed character: "+"/"=" and "-" change the number
// of points in use (2 to 6), "[" and "]" halve and double the segments (1 to
// 65536), "p" lists the points in use, "q" quits; other keys do nothing.
//   out: receives the key's lines, flushed after each one.
//   Result: what the caller must do next.
editor_action editor_key(unsigned char key, FILE *out);

// draw_curve_with_extras - draw the control polygon (0.8 grey), the curve in
// (cr, cg, cb), then the control points (size 3): the one with index
// current_control_point in (pr, pg, pb), the others black.
//   p, num_points: the control points and their count.
void draw_curve_with_extras(const control_point *p, int num_points, float cr, float cg, float cb, float pr,
                            float pg, float pb);

#endif
