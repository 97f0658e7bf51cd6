/*
 * main.cpp - entry of the interactive ray tracer.
 *
 * Usage: raytracer file.scn
 * Opens a 512 x 512 window titled WINDOW_TITLE_START (every title is written
 * in app/window_titles.txt) with the OpenGL preview of the scene; keys and
 * mouse are listed in camera.cpp.
 */
#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>

#include "camera.h"
#include "display.h"
#include "framebuffer.h"
#include "preview.h"
#include "scene.h"
#include "window_titles.h"

int main(int argc, char **argv) {
  /* Messages are read through pipes: let every line go out as it is printed. */
  setvbuf(stdout, nullptr, _IOLBF, 0);

  glutInit(&argc, argv);
  if (argc != 2) {
    printf("Usage: %s file.scn\n", argv[0]);
    fflush(stdout);
    exit(-1);
  }

  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowSize(framebuffer_width, framebuffer_height);
  glutInitWindowPosition(20, 100);
  glutCreateWindow(WINDOW_TITLE_START);

  glutDisplayFunc(draw_scene);
  glutIdleFunc(draw_scene);
  glutReshapeFunc(resize);
  glutKeyboardFunc(key_pressed);
  glutMouseFunc(mouse_func);
  glutMotionFunc(motion_func);

  read_scene(argv[1]);
  init_opengl();
  preview_check_lights();

  glutMainLoop();
  return 0;
}
