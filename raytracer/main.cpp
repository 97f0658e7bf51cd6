/*
 * main.cpp - entry of the interactive ray tracer.
 *
 * Usage: raytracer file.scn
 * Opens a 512 x 512 window titled WINDOW_TITLE_START (every title is written
 * in app/window_titles.txt) with the OpenGL preview of the scene; keys and
 * mouse are listed in camera.cpp.
 * Closed standard streams and readers that go away do not stop it: a closed
 * descriptor 0, 1 or 2 is opened on /dev/null, and a message that cannot be
 * written is lost.
 */
#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>

#include "camera.h"
#include "console.h"
#include "display.h"
#include "framebuffer.h"
#include "preview.h"
#include "scene.h"
#include "terminal_text.h"
#include "window_titles.h"

int main(int argc, char **argv) {
  /* Before glutInit: the X connection would otherwise take a closed
   * descriptor 0 to 2, and the program's messages would go into the X
   * stream and stop the window. */
  console_prepare();

  glutInit(&argc, argv);
  if (argc != 2) {
    fputs("Usage: ", stdout);
    put_terminal_name(argv[0], stdout);
    puts(" file.scn");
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
