// Display loop and preview of the ray tracer against the recording GL doubles.
#include <gtest/gtest.h>
#include <GL/glut.h>

#include <string>
#include <vector>

#include "display.h"
#include "fake_gl.h"
#include "framebuffer.h"
#include "scene.h"

namespace {

using Args = std::vector<double>;

// Index of the first call named `name` at or after `from`, or -1.
int find_call(const std::string &name, size_t from = 0) {
  // The scan runs forward in call order, so callers can check the neighbours of a hit by adding to
  // or subtracting from the returned index. They assert a lower bound on it first, because -1
  // would index outside the log.
  for (size_t k = from; k < fake_gl_log.size(); k++)
    if (fake_gl_log[k].name == name) return (int)k;
  return -1;
}

TEST(Display, ResizeTakesHeightZeroAsOne) {
  // The viewport holds x, y, width and height. A window of 300 by 0 must give 300 by 1, while 640
  // by 200 passes through unchanged.
  struct Case {
    int w, h;
    Args viewport;
  } cases[] = {{300, 0, {0, 0, 300, 1}}, {640, 200, {0, 0, 640, 200}}};
  for (const Case &c : cases) {
    fake_gl_reset();
    resize(c.w, c.h);
    // Exactly one recorded call means that resize issues no other GL call; the assertion also
    // guards the [0] accesses below.
    ASSERT_EQ(fake_gl_log.size(), 1u);
    EXPECT_EQ(fake_gl_log[0].name, "glViewport");
    EXPECT_EQ(fake_gl_log[0].args, c.viewport);
  }
}

TEST(Display, InitOpenglAllocatesFramebufferAndSetsState) {
  fake_gl_reset();
  init_opengl();
  ASSERT_NE(framebuffer, nullptr);
  framebuffer[framebuffer_width * framebuffer_height * 3 - 1] = 7;  // whole image is writable

  EXPECT_EQ(fake_gl_calls("glClearColor")[0].args, (Args{1, 1, 1, 0}));
  std::vector<fake_gl_call> tex = fake_gl_calls("glTexParameteri");
  ASSERT_EQ(tex.size(), 4u);
  EXPECT_EQ(tex[0].args, (Args{GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST}));
  EXPECT_EQ(tex[1].args, (Args{GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST}));
  EXPECT_EQ(tex[2].args, (Args{GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP}));
  EXPECT_EQ(tex[3].args, (Args{GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP}));
  EXPECT_EQ(fake_gl_calls("glMaterialfv")[0].args, (Args{GL_FRONT_AND_BACK, GL_SHININESS, 50}));
  // Arguments are compared as doubles without tolerance, so values passed as float need the f
  // suffix: 0.4f widens to about 0.400000006, which is not equal to 0.4.
  EXPECT_EQ(fake_gl_calls("glLightfv")[0].args, (Args{GL_LIGHT0, GL_AMBIENT, 0.4f, 0.4f, 0.4f, 0}));
  std::vector<fake_gl_call> en = fake_gl_calls("glEnable");
  ASSERT_EQ(en.size(), 3u);
  EXPECT_EQ(en[0].args[0], GL_LIGHTING);
  EXPECT_EQ(en[1].args[0], GL_LIGHT0);
  EXPECT_EQ(en[2].args[0], GL_DEPTH_TEST);
  EXPECT_EQ(fake_gl_calls("glDepthFunc")[0].args, (Args{GL_LEQUAL}));
}

// The ray-traced view of an empty scene: rendered once (white, the
// background), then only shown again until the camera moves.
TEST(Display, RayTracedViewRendersOnlyWhenStale) {
  // The drawing below needs the framebuffer that init_opengl allocates. No test above fills the
  // scene globals, so the picture is background alone.
  init_opengl();
  show_raytraced = 1;
  // The flag is raised once, outside the loop: frame 0 finds it set and renders, and frame 1 finds
  // the 0 that draw_scene left behind and must only show the stored picture.
  needs_rerender = 1;
  for (int frame = 0; frame < 2; frame++) {
    SCOPED_TRACE(frame);
    fake_gl_reset();
    draw_scene();
    EXPECT_EQ(needs_rerender, 0);
    std::vector<fake_gl_call> titles = fake_gl_calls("glutSetWindowTitle");
    if (frame == 0) {
      ASSERT_FALSE(titles.empty());
      EXPECT_EQ(titles.back().text, "Ray-tracing ::: done");
    } else {
      // Rendering sets window titles, so a frame without one shows that the rays were not traced
      // again.
      EXPECT_TRUE(titles.empty());
    }

    ASSERT_FALSE(fake_gl_log.empty());
    EXPECT_EQ(fake_gl_log.front().name, "glClear");
    EXPECT_EQ(fake_gl_log.front().args, (Args{GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT}));
    EXPECT_EQ(fake_gl_log.back().name, "glutSwapBuffers");

    // Identity projection, orthographic pixel coordinates on the modelview matrix.
    int k = find_call("glOrtho");
    // The checks below reach back to k - 4, so the bound is 4 rather than 0; it also catches the
    // -1 of a missing glOrtho.
    ASSERT_GE(k, 4);
    EXPECT_EQ(fake_gl_log[k].args, (Args{0, 512, 0, 512, -1, 1}));
    EXPECT_EQ(fake_gl_log[k - 4].name, "glMatrixMode");
    EXPECT_EQ(fake_gl_log[k - 4].args, (Args{GL_PROJECTION}));
    EXPECT_EQ(fake_gl_log[k - 3].name, "glLoadIdentity");
    EXPECT_EQ(fake_gl_log[k - 2].args, (Args{GL_MODELVIEW}));
    EXPECT_EQ(fake_gl_log[k - 1].name, "glLoadIdentity");

    std::vector<fake_gl_call> dis = fake_gl_calls("glDisable");
    ASSERT_EQ(dis.size(), 2u);
    EXPECT_EQ(dis[0].args[0], GL_LIGHTING);
    EXPECT_EQ(dis[1].args[0], GL_CULL_FACE);
    EXPECT_EQ(fake_gl_calls("glEnable")[0].args[0], GL_TEXTURE_2D);
    EXPECT_EQ(fake_gl_calls("glTexImage2D")[0].args,
              (Args{GL_TEXTURE_2D, 0, GL_RGB8, 512, 512, 0, GL_RGB, GL_UNSIGNED_BYTE, 1}));

    // Framebuffer row 0 (t = 0) along the top edge of the window.
    int q = find_call("glBegin");
    ASSERT_GE(q, 0);
    EXPECT_EQ(fake_gl_log[q].args, (Args{GL_QUADS}));
    EXPECT_EQ(fake_gl_log[q - 1].name, "glColor3f");
    EXPECT_EQ(fake_gl_log[q - 1].args, (Args{1, 1, 1}));
    // Each row pairs a texture coordinate (s, t) with a window position (512 s, 512 (1 - t)). The
    // projection has y = 0 at the bottom, so t = 0 goes to y = 512, the top edge, and the picture
    // is not shown upside down.
    const Args corners[4][2] = {{{0, 0}, {0, 512}}, {{0, 1}, {0, 0}}, {{1, 1}, {512, 0}}, {{1, 0}, {512, 512}}};
    for (int c = 0; c < 4; c++) {
      // Every corner takes two log entries, the texture coordinate before its vertex, because
      // glVertex2f uses the coordinate current at that moment. Corner 3 is at q + 7 and q + 8,
      // which puts glEnd at q + 9.
      const fake_gl_call &tc = fake_gl_log[q + 1 + 2 * c];
      const fake_gl_call &vx = fake_gl_log[q + 2 + 2 * c];
      EXPECT_EQ(tc.name, "glTexCoord2f");
      EXPECT_EQ(tc.args, corners[c][0]);
      EXPECT_EQ(vx.name, "glVertex2f");
      EXPECT_EQ(vx.args, corners[c][1]);
    }
    EXPECT_EQ(fake_gl_log[q + 9].name, "glEnd");
  }
  // Checked after both frames, so the second one must have left the picture intact too. ASSERT
  // stops at the first wrong byte and prints its index instead of reporting thousands of failures.
  for (int k = 0; k < framebuffer_width * framebuffer_height * 3; k++) ASSERT_EQ(framebuffer[k], 255) << k;
}

// A small scene set up in the scene globals: two lights, two triangles
// sharing an edge, one sphere.
TEST(Display, PreviewDrawsTheSceneLitInWhite) {
  // The arrays are static because the scene globals still point to them after the test returns.
  static vec3 vertices[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 2}};
  // The second normal is deliberately not the geometric one, which is (2, -2, 1) before scaling,
  // so a preview that computed normals from the corners instead of sending the stored ones would
  // fail.
  static triangle triangles[] = {{{0, 1, 2}, {0, 0, 1}, 3}, {{0, 2, 3}, {0.5f, -0.5f, 0.7f}, 4}};
  static sphere spheres[] = {{{1, 2, 3}, 0.75f, 1}};
  static light lights[] = {{{5, 6, 7}, 0.8f}, {{-1, -2, -3}, 0.25f}};
  scene_vertices = vertices;
  scene_num_vertices = 4;
  scene_triangles = triangles;
  scene_num_triangles = 2;
  scene_spheres = spheres;
  scene_num_spheres = 1;
  scene_lights = lights;
  scene_num_lights = 2;
  show_raytraced = 0;

  fake_gl_reset();
  draw_scene();

  ASSERT_GE(fake_gl_log.size(), 4u);
  EXPECT_EQ(fake_gl_log[0].name, "glClear");
  EXPECT_EQ(fake_gl_log[1].args, (Args{GL_PROJECTION}));
  EXPECT_EQ(fake_gl_log[2].name, "glLoadIdentity");
  EXPECT_EQ(fake_gl_log[3].name, "gluPerspective");
  // gluPerspective takes doubles, hence 0.1 without the f suffix that the float calls need.
  EXPECT_EQ(fake_gl_log[3].args, (Args{45.0, 1.0, 0.1, 1000.0}));
  int look = find_call("gluLookAt");
  ASSERT_GE(look, 0);
  EXPECT_EQ(fake_gl_log[look - 2].args, (Args{GL_MODELVIEW}));
  EXPECT_EQ(fake_gl_log.back().name, "glutSwapBuffers");

  std::vector<fake_gl_call> en = fake_gl_calls("glEnable");
  // Two enables belong to the frame and one to each scene light: 2 + 2 = 4 here, and 2 + 0 = 2 in
  // the test without lights.
  ASSERT_EQ(en.size(), 4u);
  EXPECT_EQ(en[0].args[0], GL_LIGHTING);
  EXPECT_EQ(en[1].args[0], GL_CULL_FACE);
  EXPECT_EQ(en[2].args[0], GL_LIGHT0);
  EXPECT_EQ(en[3].args[0], GL_LIGHT1);
  EXPECT_EQ(fake_gl_calls("glDisable")[0].args, (Args{GL_TEXTURE_2D}));
  EXPECT_EQ(fake_gl_calls("glLightModelfv")[0].args, (Args{GL_LIGHT_MODEL_AMBIENT, 0.05f, 0.05f, 0.05f, 1}));

  std::vector<fake_gl_call> lv = fake_gl_calls("glLightfv");
  // Four calls per light, grouped by light: light 1 owns entries 4 to 7.
  ASSERT_EQ(lv.size(), 8u);
  for (int l = 0; l < 2; l++) {
    const double L = GL_LIGHT0 + l;
    const light &li = lights[l];
    // The last component 1 makes this a point light at a position; 0 would make it a direction. GL
    // transforms the position by the modelview matrix current at the call, so the order relative
    // to gluLookAt matters.
    EXPECT_EQ(lv[4 * l + 0].args, (Args{L, GL_POSITION, li.position.x, li.position.y, li.position.z, 1}));
    // Ambient and specular must be zeroed explicitly: init_opengl gives GL_LIGHT0 an ambient of
    // 0.4, and GL's default specular for that light is white.
    EXPECT_EQ(lv[4 * l + 1].args, (Args{L, GL_AMBIENT, 0, 0, 0, 0}));
    EXPECT_EQ(lv[4 * l + 2].args, (Args{L, GL_SPECULAR, 0, 0, 0, 0}));
    EXPECT_EQ(lv[4 * l + 3].args, (Args{L, GL_DIFFUSE, li.intensity, li.intensity, li.intensity, 1}));
  }
  // Lights are placed after the view is loaded.
  EXPECT_GT(find_call("glLightfv"), look);

  std::vector<fake_gl_call> mat = fake_gl_calls("glMaterialfv");
  // Three calls for two triangles and a sphere: the material is set once for the whole scene, not
  // per object.
  ASSERT_EQ(mat.size(), 3u);
  EXPECT_EQ(mat[0].args, (Args{GL_FRONT_AND_BACK, GL_SPECULAR, 0, 0, 0, 1}));
  EXPECT_EQ(mat[1].args, (Args{GL_FRONT_AND_BACK, GL_AMBIENT, 0, 0, 0, 1}));
  EXPECT_EQ(mat[2].args, (Args{GL_FRONT_AND_BACK, GL_DIFFUSE, 1, 1, 1, 1}));

  // One triangle block: per triangle its normal, then its corners in stored order.
  ASSERT_EQ(fake_gl_calls("glBegin").size(), 1u);
  int b = find_call("glBegin");
  EXPECT_EQ(fake_gl_log[b].args, (Args{GL_TRIANGLES}));
  for (int t = 0; t < 2; t++) {
    // A triangle takes four entries, its normal and three corners. Triangle 1 has its normal at b
    // + 5 and its corners at b + 6 to b + 8, so glEnd follows at b + 9.
    const fake_gl_call &n = fake_gl_log[b + 1 + 4 * t];
    EXPECT_EQ(n.name, "glNormal3f");
    EXPECT_EQ(n.args, (Args{triangles[t].n.x, triangles[t].n.y, triangles[t].n.z}));
    for (int c = 0; c < 3; c++) {
      const vec3 &p = vertices[triangles[t].v[c]];
      EXPECT_EQ(fake_gl_log[b + 2 + 4 * t + c].args, (Args{p.x, p.y, p.z}));
    }
  }
  EXPECT_EQ(fake_gl_log[b + 9].name, "glEnd");

  const char *sphere_calls[] = {"glPushMatrix", "glTranslatef", "glutSolidSphere", "glPopMatrix"};
  // The sphere follows the triangle block directly. The push and pop keep its translation from
  // moving whatever is drawn later.
  for (int k = 0; k < 4; k++) EXPECT_EQ(fake_gl_log[b + 10 + k].name, sphere_calls[k]);
  EXPECT_EQ(fake_gl_log[b + 11].args, (Args{1, 2, 3}));
  EXPECT_EQ(fake_gl_log[b + 12].args, (Args{0.75, 12, 12}));
}

// Without scene lights the frame sets up no light: GL_LIGHT0 keeps what
// init_opengl gave it and GL's defaults, so objects are lit from the eye.
TEST(Display, PreviewWithoutLightsSetsUpNoLight) {
  static vec3 vertices[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  static triangle triangles[] = {{{0, 1, 2}, {0, 0, 1}, 0}};
  scene_vertices = vertices;
  scene_num_vertices = 3;
  scene_triangles = triangles;
  scene_num_triangles = 1;
  // The scene globals outlive a test, so the sphere and light counts set by the preview test above
  // must be cleared here.
  scene_num_spheres = 0;
  scene_num_lights = 0;
  show_raytraced = 0;

  fake_gl_reset();
  draw_scene();

  EXPECT_TRUE(fake_gl_calls("glLightfv").empty());
  std::vector<fake_gl_call> en = fake_gl_calls("glEnable");
  ASSERT_EQ(en.size(), 2u);
  EXPECT_EQ(en[0].args[0], GL_LIGHTING);
  EXPECT_EQ(en[1].args[0], GL_CULL_FACE);
  // Other states may be disabled, but turning GL_LIGHT0 off would leave the objects without the
  // light that init_opengl enabled.
  for (const fake_gl_call &d : fake_gl_calls("glDisable")) EXPECT_NE(d.args[0], GL_LIGHT0);
  EXPECT_EQ(fake_gl_calls("glVertex3f").size(), 3u);
}

}  // namespace
