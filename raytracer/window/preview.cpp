/*
 * preview.cpp - the OpenGL preview of the scene: every triangle and sphere in
 * one plain white material, lit by the scene's point lights, seen by the
 * current camera with a vertical field of view of VFOV degrees.
 */
#include "preview.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glut.h>

#include <climits>
#include <cstdio>

#include "camera.h"
#include "camera_math.h"
#include "scene.h"

/* Lights each frame sets up at most: the GL's limit once
 * preview_check_lights has asked for it, every scene light before. */
static int preview_max_lights = INT_MAX;

void preview_check_lights(void) {
  GLint max_lights = 0;
  glGetIntegerv(GL_MAX_LIGHTS, &max_lights);
  if (max_lights < 1) return; /* no answer: keep passing every light */
  preview_max_lights = max_lights;
  if (scene_num_lights > max_lights)
    fprintf(stderr, "Preview shows only the first %d of %d lights (GL_MAX_LIGHTS is %d)\n", max_lights,
            scene_num_lights, max_lights);
}

void draw_preview(void) {
  GLfloat v[4];
  static const GLfloat one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  static const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 1.0f};

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(VFOV, 1.0, 0.1, 1000.0);

  glMatrixMode(GL_MODELVIEW);
  setup_camera();

  glEnable(GL_LIGHTING);
  glEnable(GL_CULL_FACE);
  glDisable(GL_TEXTURE_2D);

  v[0] = v[1] = v[2] = scene_ambient_light;
  v[3] = 1.0f;
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, v);

  /* Positions are given after the view is loaded, so lights stay fixed in
   * the scene. GL_LIGHT0 + l names no light beyond the GL's limit. */
  const int lights = scene_num_lights < preview_max_lights ? scene_num_lights : preview_max_lights;
  for (int l = 0; l < lights; l++) {
    GLenum L = GL_LIGHT0 + l;
    glEnable(L);

    v[0] = scene_lights[l].position.x;
    v[1] = scene_lights[l].position.y;
    v[2] = scene_lights[l].position.z;
    v[3] = 1.0f;
    glLightfv(L, GL_POSITION, v);

    v[0] = v[1] = v[2] = v[3] = 0.0f;
    glLightfv(L, GL_AMBIENT, v);
    glLightfv(L, GL_SPECULAR, v);

    v[0] = v[1] = v[2] = scene_lights[l].intensity;
    v[3] = 1.0f;
    glLightfv(L, GL_DIFFUSE, v);
  }

  /* Black ambient and specular: only the diffuse term of each light shows. */
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, zero);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, zero);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, one);

  /* One normal per triangle: flat lighting. */
  glBegin(GL_TRIANGLES);
  for (int t = 0; t < scene_num_triangles; t++) {
    const triangle *tri = &scene_triangles[t];
    glNormal3f(tri->n.x, tri->n.y, tri->n.z);
    for (int k = 0; k < 3; k++) {
      vec3 p = scene_vertices[tri->v[k]];
      glVertex3f(p.x, p.y, p.z);
    }
  }
  glEnd();

  for (int s = 0; s < scene_num_spheres; s++) {
    const sphere *sph = &scene_spheres[s];
    glPushMatrix();
    glTranslatef(sph->center.x, sph->center.y, sph->center.z);
    glutSolidSphere(sph->radius, 12, 12);
    glPopMatrix();
  }
}
