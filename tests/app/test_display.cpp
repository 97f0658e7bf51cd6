// Display loop and preview of the ray tracer against the recording GL doubles.
#include <gtest/gtest.h>
#include <GL/glut.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app_globals.h"
#include "camera.h"
#include "camera_math.h"
#include "capture.h"
#include "display.h"
#include "fake_gl.h"
#include "framebuffer.h"
#include "preview.h"
#include "render.h"
#include "scene.h"
#include "window_titles.h"

namespace {

using Args = std::vector<double>;

// Index of the first call named `name` at or after `from`, or -1.
int find_call(const std::string &name, size_t from = 0) {
  for (size_t k = from; k < fake_gl_log.size(); k++)
    if (fake_gl_log[k].name == name) return (int)k;
  return -1;
}

// Start-up state with an empty scene and an empty GL log; every global
// restored afterwards.
class Display : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fake_gl_reset();
  }
  void TearDown() override {
    fake_gl_reset();
    AppTest::TearDown();
  }
};

TEST_F(Display, ResizeTakesHeightZeroAsOne) {
  struct Case {
    int w, h;
    Args viewport;
  } cases[] = {{300, 0, {0, 0, 300, 1}}, {640, 200, {0, 0, 640, 200}}};
  for (const Case &c : cases) {
    fake_gl_reset();
    resize(c.w, c.h);
    ASSERT_EQ(fake_gl_log.size(), 1u);
    EXPECT_EQ(fake_gl_log[0].name, "glViewport");
    EXPECT_EQ(fake_gl_log[0].args, c.viewport);
  }
}

TEST_F(Display, InitOpenglAllocatesFramebufferAndSetsState) {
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
TEST_F(Display, RayTracedViewRendersOnlyWhenStale) {
  init_opengl();
  show_raytraced = 1;
  needs_rerender = 1;
  for (int frame = 0; frame < 2; frame++) {
    SCOPED_TRACE(frame);
    fake_gl_reset();
    draw_scene();
    EXPECT_EQ(needs_rerender, 0);
    std::vector<fake_gl_call> titles = fake_gl_calls("glutSetWindowTitle");
    if (frame == 0) {
      ASSERT_FALSE(titles.empty());
      EXPECT_EQ(titles.back().text, WINDOW_TITLE_DONE);
    } else {
      EXPECT_TRUE(titles.empty());
    }

    ASSERT_FALSE(fake_gl_log.empty());
    EXPECT_EQ(fake_gl_log.front().name, "glClear");
    EXPECT_EQ(fake_gl_log.front().args, (Args{GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT}));
    EXPECT_EQ(fake_gl_log.back().name, "glutSwapBuffers");

    // Identity projection, orthographic pixel coordinates on the modelview matrix.
    int k = find_call("glOrtho");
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
    const Args corners[4][2] = {{{0, 0}, {0, 512}}, {{0, 1}, {0, 0}}, {{1, 1}, {512, 0}}, {{1, 0}, {512, 512}}};
    for (int c = 0; c < 4; c++) {
      const fake_gl_call &tc = fake_gl_log[q + 1 + 2 * c];
      const fake_gl_call &vx = fake_gl_log[q + 2 + 2 * c];
      EXPECT_EQ(tc.name, "glTexCoord2f");
      EXPECT_EQ(tc.args, corners[c][0]);
      EXPECT_EQ(vx.name, "glVertex2f");
      EXPECT_EQ(vx.args, corners[c][1]);
    }
    EXPECT_EQ(fake_gl_log[q + 9].name, "glEnd");
  }
  for (int k = 0; k < framebuffer_width * framebuffer_height * 3; k++) ASSERT_EQ(framebuffer[k], 255) << k;
}

// A small scene set up in the scene globals: two lights, two triangles
// sharing an edge, one sphere.
TEST_F(Display, PreviewDrawsTheSceneLitInWhite) {
  const vec3 vertices[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 2}};
  const triangle triangles[] = {{{0, 1, 2}, {0, 0, 1}, 3}, {{0, 2, 3}, {0.5f, -0.5f, 0.7f}, 4}};
  const light lights[] = {{{5, 6, 7}, 0.8f}, {{-1, -2, -3}, 0.25f}};
  set_scene({vertices, vertices + 4}, {triangles, triangles + 2}, {{{1, 2, 3}, 0.75f, 1}}, {lights, lights + 2});
  show_raytraced = 0;

  fake_gl_reset();
  draw_scene();

  ASSERT_GE(fake_gl_log.size(), 4u);
  EXPECT_EQ(fake_gl_log[0].name, "glClear");
  EXPECT_EQ(fake_gl_log[1].args, (Args{GL_PROJECTION}));
  EXPECT_EQ(fake_gl_log[2].name, "glLoadIdentity");
  EXPECT_EQ(fake_gl_log[3].name, "gluPerspective");
  EXPECT_EQ(fake_gl_log[3].args, (Args{45.0, 1.0, 0.1, 1000.0}));
  int look = find_call("gluLookAt");
  ASSERT_GE(look, 0);
  EXPECT_EQ(fake_gl_log[look - 2].args, (Args{GL_MODELVIEW}));
  EXPECT_EQ(fake_gl_log.back().name, "glutSwapBuffers");

  std::vector<fake_gl_call> en = fake_gl_calls("glEnable");
  ASSERT_EQ(en.size(), 4u);
  EXPECT_EQ(en[0].args[0], GL_LIGHTING);
  EXPECT_EQ(en[1].args[0], GL_CULL_FACE);
  EXPECT_EQ(en[2].args[0], GL_LIGHT0);
  EXPECT_EQ(en[3].args[0], GL_LIGHT1);
  EXPECT_EQ(fake_gl_calls("glDisable")[0].args, (Args{GL_TEXTURE_2D}));
  EXPECT_EQ(fake_gl_calls("glLightModelfv")[0].args, (Args{GL_LIGHT_MODEL_AMBIENT, 0.05f, 0.05f, 0.05f, 1}));

  std::vector<fake_gl_call> lv = fake_gl_calls("glLightfv");
  ASSERT_EQ(lv.size(), 8u);
  for (int l = 0; l < 2; l++) {
    const double L = GL_LIGHT0 + l;
    const light &li = lights[l];
    EXPECT_EQ(lv[4 * l + 0].args, (Args{L, GL_POSITION, li.position.x, li.position.y, li.position.z, 1}));
    EXPECT_EQ(lv[4 * l + 1].args, (Args{L, GL_AMBIENT, 0, 0, 0, 0}));
    EXPECT_EQ(lv[4 * l + 2].args, (Args{L, GL_SPECULAR, 0, 0, 0, 0}));
    EXPECT_EQ(lv[4 * l + 3].args, (Args{L, GL_DIFFUSE, li.intensity, li.intensity, li.intensity, 1}));
  }
  // Lights are placed after the view is loaded.
  EXPECT_GT(find_call("glLightfv"), look);

  std::vector<fake_gl_call> mat = fake_gl_calls("glMaterialfv");
  ASSERT_EQ(mat.size(), 3u);
  EXPECT_EQ(mat[0].args, (Args{GL_FRONT_AND_BACK, GL_SPECULAR, 0, 0, 0, 1}));
  EXPECT_EQ(mat[1].args, (Args{GL_FRONT_AND_BACK, GL_AMBIENT, 0, 0, 0, 1}));
  EXPECT_EQ(mat[2].args, (Args{GL_FRONT_AND_BACK, GL_DIFFUSE, 1, 1, 1, 1}));

  // One triangle block: per triangle its normal, then its corners in stored order.
  ASSERT_EQ(fake_gl_calls("glBegin").size(), 1u);
  int b = find_call("glBegin");
  EXPECT_EQ(fake_gl_log[b].args, (Args{GL_TRIANGLES}));
  for (int t = 0; t < 2; t++) {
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
  for (int k = 0; k < 4; k++) EXPECT_EQ(fake_gl_log[b + 10 + k].name, sphere_calls[k]);
  EXPECT_EQ(fake_gl_log[b + 11].args, (Args{1, 2, 3}));
  EXPECT_EQ(fake_gl_log[b + 12].args, (Args{0.75, 12, 12}));
}

// Without scene lights the frame sets up no light: GL_LIGHT0 keeps what
// init_opengl gave it and GL's defaults, so objects are lit from the eye.
TEST_F(Display, PreviewWithoutLightsSetsUpNoLight) {
  set_scene({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{{0, 1, 2}, {0, 0, 1}, 0}}, {}, {});
  show_raytraced = 0;

  fake_gl_reset();
  draw_scene();

  EXPECT_TRUE(fake_gl_calls("glLightfv").empty());
  std::vector<fake_gl_call> en = fake_gl_calls("glEnable");
  ASSERT_EQ(en.size(), 2u);
  EXPECT_EQ(en[0].args[0], GL_LIGHTING);
  EXPECT_EQ(en[1].args[0], GL_CULL_FACE);
  for (const fake_gl_call &d : fake_gl_calls("glDisable")) EXPECT_NE(d.args[0], GL_LIGHT0);
  EXPECT_EQ(fake_gl_calls("glVertex3f").size(), 3u);
}

// More lights than the GL has: one warning line at the check, and every
// frame sets up the first GL_MAX_LIGHTS of them only; as many as the GL
// has: no line, all of them.
TEST_F(Display, PreviewSetsUpNoMoreLightsThanTheGLHas) {
  const struct {
    int scene_lights, gl_lights;
    const char *warning;
  } cases[] = {
      {11, 8, "Preview shows only the first 8 of 11 lights (GL_MAX_LIGHTS is 8)\n"},
      {9, 8, "Preview shows only the first 8 of 9 lights (GL_MAX_LIGHTS is 8)\n"},
      {8, 8, ""},
      {3, 2, "Preview shows only the first 2 of 3 lights (GL_MAX_LIGHTS is 2)\n"},
      {0, 8, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.scene_lights);
    std::vector<light> lights;
    for (int l = 0; l < c.scene_lights; l++) lights.push_back({{(float)l, 1, 2}, 0.5f});
    set_scene({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{{0, 1, 2}, {0, 0, 1}, 0}}, {}, lights);
    show_raytraced = 0;
    fake_gl_max_lights = c.gl_lights;
    fake_gl_reset();
    Output o = capture(preview_check_lights);
    EXPECT_EQ(o.err, c.warning);
    EXPECT_EQ(o.out, "");
    ASSERT_EQ(fake_gl_calls("glGetIntegerv").size(), 1u);
    EXPECT_EQ(fake_gl_calls("glGetIntegerv")[0].args, (Args{GL_MAX_LIGHTS}));

    for (int frame = 0; frame < 2; frame++) {
      fake_gl_reset();
      o = capture(draw_scene);
      EXPECT_EQ(o.err, "");  // the warning comes once, not per frame
      const int shown = std::min(c.scene_lights, c.gl_lights);
      std::vector<fake_gl_call> positions;
      for (const fake_gl_call &f : fake_gl_calls("glLightfv"))
        if (f.args[1] == GL_POSITION) positions.push_back(f);
      ASSERT_EQ((int)positions.size(), shown);
      for (int l = 0; l < shown; l++) EXPECT_EQ(positions[l].args[0], GL_LIGHT0 + l);
      EXPECT_EQ((int)fake_gl_calls("glEnable").size(), 2 + shown);
    }
  }
  // Back to passing every light, for the other tests.
  fake_gl_max_lights = 1 << 30;
  capture(preview_check_lights);
  fake_gl_max_lights = 8;
}

// Two spheres off the target, so that every camera sees a different picture:
// the spheres of tests/app/data/spheres.scn.
class StaleCamera : public Display {
 protected:
  void SetUp() override {
    Display::SetUp();
    set_scene({}, {}, {{{1, 0, 0.5f}, 0.5f, 1}, {{0, 1.2f, 1.2f}, 0.3f, 2}}, {{{3, 4, 6}, 0.6f}});
  }
  static std::vector<byte> image() {
    return std::vector<byte>(framebuffer, framebuffer + (size_t)framebuffer_width * framebuffer_height * 3);
  }
  static bool rendered() { return !fake_gl_calls("glutSetWindowTitle").empty(); }
  // A rendering from the camera that the parameters (distance, rot_z,
  // azimuth) describe, the way it works when a preview frame comes first:
  // the preview records the camera, then the driver traces the white image.
  // Leaves the camera parameters and the framebuffer as they were.
  static std::vector<byte> fresh_rendering(float distance, float rot_z, float azimuth) {
    const AppGlobals before = app_globals_save();
    const std::vector<byte> kept = image();
    camDistance = distance;
    camRotZ = rot_z;
    camAzimuth = azimuth;
    draw_preview();
    std::memset(framebuffer, 255, kept.size());
    ray_trace(nullptr);
    std::vector<byte> out = image();
    std::memcpy(framebuffer, kept.data(), kept.size());
    app_globals_restore(before);
    return out;
  }
  static int red_pixels(const std::vector<byte> &rgb) {
    int n = 0;
    for (size_t k = 0; k < rgb.size(); k += 3) n += rgb[k] == 255 && rgb[k + 1] == 0 && rgb[k + 2] == 0;
    return n;
  }
};

// Whatever the events before it, a rendering shows the camera that the
// camera parameters describe when it starts, and records that camera.
TEST_F(StaleCamera, RenderingTracesTheCameraOfTheCurrentParameters) {
  std::vector<byte> first;
  struct Case {
    const char *what;
    std::function<void()> events;  // then draw_scene must render
  } cases[] = {
      {"'r' before any preview frame (eye and target still at the origin)", [] { key_pressed('r', 0, 0); }},
      {"a rendering, then 'r', a drag and 'r' queued before the next frame",
       [&first] {
         key_pressed('r', 0, 0);
         draw_scene();
         first = image();
         key_pressed('r', 0, 0);
         mouse_func(GLUT_LEFT_BUTTON, GLUT_DOWN, 200, 200);
         motion_func(240, 215);
         motion_func(280, 230);
         mouse_func(GLUT_LEFT_BUTTON, GLUT_UP, 280, 230);
         key_pressed('r', 0, 0);
       }},
      {"a preview frame, then a viewpoint key and 'r' without a frame between",
       [] {
         draw_scene();
         key_pressed('4', 0, 0);
         key_pressed('r', 0, 0);
       }},
      {"a zoom drag in the preview and 'r' before the next frame",
       [] {
         draw_scene();
         mouse_func(GLUT_RIGHT_BUTTON, GLUT_DOWN, 10, 300);
         motion_func(10, 280);
         mouse_func(GLUT_RIGHT_BUTTON, GLUT_UP, 10, 280);
         key_pressed('r', 0, 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    app_globals_restore(app_globals_startup());
    init_opengl();
    first.clear();
    c.events();
    fake_gl_reset();
    draw_scene();
    ASSERT_TRUE(rendered());
    EXPECT_EQ(needs_rerender, 0);
    const vec3 eye = camera_eye();
    EXPECT_TRUE(scene_camera_position.x == eye.x && scene_camera_position.y == eye.y &&
                scene_camera_position.z == eye.z);
    EXPECT_EQ(scene_camera_lookat.z, 0.5f);
    const std::vector<byte> got = image();
    EXPECT_GT(red_pixels(got), 1000);
    EXPECT_TRUE(got == fresh_rendering(camDistance, camRotZ, camAzimuth));
    if (!first.empty()) {
      EXPECT_FALSE(got == first);
    }
    std::free(framebuffer);
    framebuffer = nullptr;
  }
}

// A camera change while a rendering runs (here: at the first progress title
// that shows 50 %) does not touch that rendering, and leaves the image stale: the
// next frame renders the new camera.
TEST_F(StaleCamera, ACameraChangeDuringARenderingLeavesTheImageStale) {
  init_opengl();
  const std::vector<byte> start = fresh_rendering(camDistance, camRotZ, camAzimuth);
  const viewpoint v4 = viewpoints[3];
  const std::vector<byte> moved = fresh_rendering(v4.distance, v4.rot_z, v4.azimuth);
  ASSERT_FALSE(start == moved);

  show_raytraced = 1;
  fake_gl_reset();
  int changes = 0;
  fake_gl_hook = [&changes](const fake_gl_call &c) {
    if (c.name == "glutSetWindowTitle" && c.text == WINDOW_TITLE_RENDERING "50% done" && changes++ == 0) {
      camera_select_viewpoint(3);
      needs_rerender = 1;
    }
  };
  draw_scene();
  EXPECT_GT(changes, 0);
  EXPECT_EQ(needs_rerender, 1);
  EXPECT_TRUE(image() == start);

  fake_gl_reset();
  draw_scene();
  ASSERT_TRUE(rendered());
  EXPECT_EQ(needs_rerender, 0);
  EXPECT_TRUE(image() == moved);
  fake_gl_reset();
  draw_scene();
  EXPECT_FALSE(rendered());
}

}  // namespace
