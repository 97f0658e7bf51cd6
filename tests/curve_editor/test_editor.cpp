// Editor logic without a window: world mapping, picking, dragging, keys and
// what the point drawing highlights.
#include <gtest/gtest.h>

#include <GL/glut.h>
#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "editor.h"
#include "fake_gl.h"

// The editor keeps its state in globals, so SetUp resets them before each test: four points in
// use, point 0 selected, 16 segments, no drag. The log of GL calls is not part of that reset, so a
// test that inspects drawing calls fake_gl_reset itself.
class Editor : public testing::Test {
 protected:
  void SetUp() override { editor_reset(); }

  // Types one key; returns the action and stores the lines written in *text.
  static editor_action type(unsigned char key, std::string *text) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    if (!out) ADD_FAILURE() << "open_memstream failed";
    editor_action a = editor_key(key, out);
    // The stream must be closed before buf and len are read, since open_memstream only brings them
    // up to date on a flush or close. The buffer then belongs to the caller, hence the free below.
    fclose(out);
    *text = std::string(buf, len);
    free(buf);
    return a;
  }

  // A 100 x 100 window: world x = pixel x, world y = 100 - pixel y.
  static void square_window() { editor_set_window(100, 100); }
};

// The shorter window side spans 100 world units and the longer one grows in proportion: 800 x 600
// gives 133.33 x 100, and 1 x 1000 gives 100 x 100000.
TEST_F(Editor, WindowSizeFitsTheWorld) {
  struct {
    int w, h;
    float world_w, world_h;
  } cases[] = {
      {800, 600, 100.0f * 800 / 600, 100}, {600, 800, 100, 100.0f * 800 / 600}, {500, 500, 100, 100},
      {1, 1000, 100, 100000},              {800, 0, 80000, 100},  // height 0 counts as 1
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    editor_set_window(c.w, c.h);
    EXPECT_FLOAT_EQ(world_width, c.world_w);
    EXPECT_FLOAT_EQ(world_height, c.world_h);
    // The cast keeps the division in floating point; 600 x 800 must give 0.75, not 0.
    EXPECT_FLOAT_EQ(screen_aspect, (float)screen_width / screen_height);
  }
}

// Pixel y runs down and world y runs up, so the mapping flips it. At 800 x 600 a pixel is 1/6
// unit, so pixel (60, 480) is x = 60 / 6 = 10 and y = (600 - 480) / 6 = 20.
TEST_F(Editor, PixelToWorld) {
  const float long_side = 100.0f * 800 / 600;
  struct {
    int w, h, mx, my;
    float wx, wy;
  } cases[] = {
      // wide: height spans 100
      {800, 600, 0, 0, 0, 100},
      {800, 600, 800, 600, long_side, 0},
      {800, 600, 60, 480, 10, 20},
      {800, 600, 400, 300, long_side / 2, 50},
      // tall: width spans 100, height more
      {600, 800, 0, 0, 0, long_side},
      {600, 800, 300, 400, 50, long_side / 2},
      {600, 800, 600, 800, 100, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " pixel " << c.mx << "," << c.my);
    editor_set_window(c.w, c.h);
    float wx, wy;
    mouse2world(&wx, &wy, c.mx, c.my);
    EXPECT_NEAR(wx, c.wx, 1e-4);
    EXPECT_NEAR(wy, c.wy, 1e-4);
  }
}

// A tie goes to the lower index: (30, 50) is 20 across and 30 up or down from both point 0 and
// point 1, and 0 wins. Only points in use compete, so with two in use (90, 60) yields point 1
// although hidden point 3 lies exactly there.
TEST_F(Editor, NearestPointInUse) {
  struct {
    int in_use;
    float wx, wy;
    int expected;
  } cases[] = {
      {4, 50, 80, 1},         {4, 61, 12, 2},
      {4, 30, 50, 0},         // equidistant from points 0 and 1
      {4, 75, 35, 2},         // equidistant from points 2 and 3
      {4, -1000, -1000, 0},   // no distance limit
      {4, 1000, 1000, 3},     // points 4 and 5 are hidden
      {6, 1000, 1000, 5},
      {2, 90, 60, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_use << " in use, at " << c.wx << "," << c.wy);
    num_control_points = c.in_use;
    EXPECT_EQ(editor_nearest_point(c.wx, c.wy), c.expected);
  }
}

// A drag adds the cursor's movement to the point instead of placing the point under the cursor.
// The press is at world (52, 78) and the last motion at (62, 68), so point 1 goes from (50, 80) to
// (60, 70) and stays 2 left of and 2 above the cursor.
TEST_F(Editor, RightDragMovesByDisplacement) {
  square_window();
  // Press 2 units right and 2 below point 1 (50, 80): it is selected but stays put.
  EXPECT_EQ(editor_mouse(GLUT_RIGHT_BUTTON, GLUT_DOWN, 52, 22), 1);
  EXPECT_EQ(current_control_point, 1);
  EXPECT_EQ(mouse_mode, GLUT_RIGHT_BUTTON);
  EXPECT_EQ(control_points[1].x, 50);
  EXPECT_EQ(control_points[1].y, 80);
  // Two steps, (+10, -10) in all: the point keeps its offset from the cursor.
  EXPECT_EQ(editor_motion(57, 27), 1);
  EXPECT_EQ(editor_motion(62, 32), 1);
  EXPECT_FLOAT_EQ(control_points[1].x, 60);
  EXPECT_FLOAT_EQ(control_points[1].y, 70);
  EXPECT_EQ(editor_mouse(GLUT_RIGHT_BUTTON, GLUT_UP, 62, 32), 0);
  // -1 means that no drag is under way.
  EXPECT_EQ(mouse_mode, -1);
  // Motion after the release moves nothing.
  EXPECT_EQ(editor_motion(90, 90), 0);
  EXPECT_FLOAT_EQ(control_points[1].x, 60);
  EXPECT_FLOAT_EQ(control_points[1].y, 70);
}

TEST_F(Editor, OtherButtonsNeitherPickNorDrag) {
  square_window();
  const control_point before = control_points[0];
  // Idle: left and middle presses select nothing, and motion then does nothing.
  for (int button : {GLUT_LEFT_BUTTON, GLUT_MIDDLE_BUTTON}) {
    // Pixel (90, 40) is world (90, 60), exactly on point 3, so a press that did pick would show up
    // as a changed selection below.
    EXPECT_EQ(editor_mouse(button, GLUT_DOWN, 90, 40), 0);
    EXPECT_EQ(mouse_mode, -1);
    EXPECT_EQ(editor_motion(95, 45), 0);
    editor_mouse(button, GLUT_UP, 95, 45);
  }
  EXPECT_EQ(current_control_point, 0);
  EXPECT_EQ(control_points[0].x, before.x);
  EXPECT_EQ(control_points[0].y, before.y);

  // During a right drag another button's press and release change nothing.
  editor_mouse(GLUT_RIGHT_BUTTON, GLUT_DOWN, 90, 40);  // point 3 (90, 60)
  // This press is exactly on point 0. It must disturb neither the selection nor the drag's last
  // position: if it became the new origin, the motion below would count as (+75, +35) rather than
  // (-5, -5) and put point 3 at (165, 95).
  EXPECT_EQ(editor_mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 10, 80), 0);
  EXPECT_EQ(current_control_point, 3);
  EXPECT_EQ(editor_mouse(GLUT_LEFT_BUTTON, GLUT_UP, 10, 80), 0);
  EXPECT_EQ(mouse_mode, GLUT_RIGHT_BUTTON);
  editor_motion(85, 45);
  EXPECT_FLOAT_EQ(control_points[3].x, 85);
  EXPECT_FLOAT_EQ(control_points[3].y, 55);
}

// The count stays within 2 to 6. A key pressed at a limit still reports the count and asks for a
// redraw.
TEST_F(Editor, PointCountKeys) {
  struct {
    unsigned char key;
    int count;
  } steps[] = {{'+', 5}, {'=', 6}, {'+', 6}, {'-', 5}, {'-', 4}, {'-', 3}, {'-', 2}, {'-', 2}, {'=', 3}};
  for (const auto &s : steps) {
    SCOPED_TRACE(testing::Message() << "key " << s.key << " to " << s.count);
    std::string text;
    EXPECT_EQ(type(s.key, &text), EDITOR_REDRAW);
    EXPECT_EQ(text, "Using " + std::to_string(s.count) + " control points\n");
    EXPECT_EQ(num_control_points, s.count);
  }
  // Hidden points come back unchanged.
  EXPECT_EQ(control_points[2].x, 60);
  EXPECT_EQ(control_points[2].y, 10);
}

TEST_F(Editor, SegmentKeysStayWithinLimits) {
  std::string text;
  const int halved[] = {8, 4, 2, 1, 1};
  for (int expected : halved) {
    EXPECT_EQ(type('[', &text), EDITOR_REDRAW);
    EXPECT_EQ(text, "Using " + std::to_string(expected) + " segments to draw Bezier curve\n");
  }
  // The halving loop has left the count at 1, so k doublings give 2 to the power k. The 17th press
  // stays at 65536.
  for (int k = 1; k <= 17; k++) {
    int expected = k <= 16 ? 1 << k : 65536;
    SCOPED_TRACE(k);
    EXPECT_EQ(type(']', &text), EDITOR_REDRAW);
    EXPECT_EQ(text, "Using " + std::to_string(expected) + " segments to draw Bezier curve\n");
    EXPECT_EQ(segments, expected);
  }
}

// Listing changes nothing on screen, so the action is EDITOR_NOTHING. x is printed with six
// decimals and y with three, which rounds 1234.5678 to 1234.568.
TEST_F(Editor, PrintListsPointsInUse) {
  std::string text;
  EXPECT_EQ(type('p', &text), EDITOR_NOTHING);
  EXPECT_EQ(text,
            "[0] 10.000000 20.000\n[1] 50.000000 80.000\n"
            "[2] 60.000000 10.000\n[3] 90.000000 60.000\n");
  type('-', &text);
  control_points[1] = {-2.5f, 1234.5678f};
  type('p', &text);
  EXPECT_EQ(text, "[0] 10.000000 20.000\n[1] -2.500000 1234.568\n[2] 60.000000 10.000\n");
}

TEST_F(Editor, QuitAndOtherKeys) {
  std::string text;
  EXPECT_EQ(type('q', &text), EDITOR_QUIT);
  EXPECT_EQ(text, "");
  // Keys match exactly: upper case letters are not commands, and 0xe9 covers a code above ASCII.
  const unsigned char others[] = {'Q', 'P', 'x', ' ', '_', '{', 0xe9};
  for (unsigned char key : others) {
    SCOPED_TRACE((int)key);
    EXPECT_EQ(type(key, &text), EDITOR_NOTHING);
    EXPECT_EQ(text, "");
  }
  EXPECT_EQ(num_control_points, 4);
  EXPECT_EQ(segments, 16);
}

// Writes to /dev/full fail, but stdio buffers such short text, so the error appears only on a
// flush. The key call itself must therefore flush to be able to return EDITOR_FAILED. Quitting
// writes nothing and still succeeds.
TEST_F(Editor, FailedWriteIsReported) {
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(editor_key('+', full), EDITOR_FAILED);
  EXPECT_EQ(editor_key('p', full), EDITOR_FAILED);
  EXPECT_EQ(editor_key('q', full), EDITOR_QUIT);
  fclose(full);
}

// Colours given to the control points, in drawing order.
static std::vector<std::vector<double>> point_colours() {
  std::vector<std::vector<double>> colours;
  bool in_points = false;
  std::vector<double> colour;
  for (const fake_gl_call &c : fake_gl_log) {
    // Each glBegin sets the flag anew, so vertices of a line strip are skipped.
    if (c.name == "glBegin") in_points = c.args[0] == GL_POINTS;
    // The current colour persists in GL until changed, also across glBegin, so it is tracked
    // outside the points too and one call may colour several vertices.
    if (c.name == "glColor3f") colour = c.args;
    if (in_points && c.name == "glVertex2f") colours.push_back(colour);
  }
  return colours;
}

TEST_F(Editor, DrawingOrderAndColours) {
  fake_gl_reset();
  draw_curve_with_extras(control_points, 4, 1, 0, 0, 1, 1, 0);
  std::vector<fake_gl_call> begins = fake_gl_calls("glBegin");
  ASSERT_EQ(begins.size(), 3u);
  EXPECT_EQ(begins[0].args[0], GL_LINE_STRIP);  // polygon
  EXPECT_EQ(begins[1].args[0], GL_LINE_STRIP);  // curve
  EXPECT_EQ(begins[2].args[0], GL_POINTS);
  std::vector<fake_gl_call> colours = fake_gl_calls("glColor3f");
  ASSERT_GE(colours.size(), 2u);
  // The log holds doubles widened from float, so the expected values must be 0.8f; the double 0.8
  // would differ.
  EXPECT_EQ(colours[0].args, (std::vector<double>{0.8f, 0.8f, 0.8f}));
  EXPECT_EQ(colours[1].args, (std::vector<double>{1, 0, 0}));
  // Four polygon corners, 17 curve vertices for 16 segments, and four points.
  EXPECT_EQ(fake_gl_calls("glVertex2f").size(), 4u + 17u + 4u);
  ASSERT_EQ(fake_gl_calls("glPointSize").size(), 1u);
  EXPECT_EQ(fake_gl_calls("glPointSize")[0].args[0], 3);
  const std::vector<double> yellow{1, 1, 0}, black{0, 0, 0};
  EXPECT_EQ(point_colours(), (std::vector<std::vector<double>>{yellow, black, black, black}));
}

// Hiding the selected point neither moves the selection to another point nor ends the drag. The
// point is just not drawn, so no vertex is highlighted until it is in use again.
TEST_F(Editor, HiddenSelectedPointStillDrags) {
  square_window();
  editor_mouse(GLUT_RIGHT_BUTTON, GLUT_DOWN, 90, 40);  // selects point 3 (90, 60)
  std::string text;
  type('-', &text);
  EXPECT_EQ(current_control_point, 3);

  fake_gl_reset();
  draw_curve_with_extras(control_points, num_control_points, 1, 0, 0, 1, 1, 0);
  const std::vector<double> yellow{1, 1, 0}, black{0, 0, 0};
  EXPECT_EQ(point_colours(), (std::vector<std::vector<double>>{black, black, black}));

  editor_motion(70, 50);  // (-20, -10)
  EXPECT_FLOAT_EQ(control_points[3].x, 70);
  EXPECT_FLOAT_EQ(control_points[3].y, 50);
  type('+', &text);
  fake_gl_reset();
  draw_curve_with_extras(control_points, num_control_points, 1, 0, 0, 1, 1, 0);
  EXPECT_EQ(point_colours(), (std::vector<std::vector<double>>{black, black, black, yellow}));
  std::vector<fake_gl_call> v = fake_gl_calls("glVertex2f");
  // Points are drawn last, so the final vertex logged is point 3, at the place it was dragged to
  // while hidden.
  EXPECT_EQ(v.back().args[0], control_points[3].x);
  EXPECT_EQ(v.back().args[1], control_points[3].y);
}
