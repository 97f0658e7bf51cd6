/*
 * display.cpp - the display loop of the ray tracer: one-time GL set-up, the
 * reshape callback, and the display/idle callback that shows either the
 * OpenGL preview or the ray-traced framebuffer.
 */
#include "display.h"

#include <GL/gl.h>
#include <GL/glut.h>

#include "camera_math.h"
#include "framebuffer.h"
#include "preview.h"
#include "render.h"

int show_raytraced = 0;
int needs_rerender = 1;

/* ---- public ---- */

void init_opengl(void) {
  static const GLfloat mat_shininess[] = {50.0f};
  static const GLfloat light_ambient[] = {0.4f, 0.4f, 0.4f, 0.0f};

  glClearColor(1.0f, 1.0f, 1.0f, 0.0f);

  /* Black until the first rendering fills it, so that 's' before any
   * rendering saves a defined image, not leftover memory. */
  framebuffer_allocate();

  /* One texture level and no mipmaps: the default texture is complete, and
   * each image pixel shows as a sharp block. */
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);

  glMaterialfv(GL_FRONT_AND_BACK, GL_SHININESS, mat_shininess);
  glLightfv(GL_LIGHT0, GL_AMBIENT, light_ambient);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);

  glDepthFunc(GL_LEQUAL);
  glEnable(GL_DEPTH_TEST);
}

void resize(int w, int h) {
  if (h == 0) h = 1;
  glViewport(0, 0, w, h);
}

void draw_scene(void) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  if (!show_raytraced) {
    draw_preview();
  } else {
    if (needs_rerender) {
      framebuffer_fill_white();
      /* Trace from the camera that the parameters describe now: events run
       * between frames, so the last preview frame may have shown an older
       * camera, or none at all. The flag is cleared before the rendering, so
       * a camera change while it runs leaves the image stale. */
      camera_record();
      needs_rerender = 0;
      ray_trace(glutSetWindowTitle);
    }

    /* Pixel coordinates on the modelview matrix; projection stays identity. */
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glOrtho(0, framebuffer_width, 0, framebuffer_height, -1, 1);

    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);

    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, framebuffer_width, framebuffer_height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 framebuffer);

    /* Texture row t = 0 (framebuffer row 0) along the top edge of the window. */
    glColor3f(1.0f, 1.0f, 1.0f);
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(0.0f, (float)framebuffer_height);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(0.0f, 0.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f((float)framebuffer_width, 0.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f((float)framebuffer_width, (float)framebuffer_height);
    glEnd();
  }

  glutSwapBuffers();
}
