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
#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "camera.h"
#include "display.h"
#include "framebuffer.h"
#include "preview.h"
#include "scene.h"
#include "window_titles.h"

/*
 * Opens /dev/null on each of the descriptors 0 to 2 that is closed. Run
 * before glutInit: the X connection would otherwise take the lowest free
 * descriptor, and the program's messages on standard output or error would go
 * into the X stream and stop the window. open takes the lowest free
 * descriptor, which is fd, as the ones below it are open by then.
 */
static void open_closed_standard_streams(void) {
  for (int fd = 0; fd <= 2; fd++)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

/* A reader of standard output or error that has gone (raytracer s.scn | head)
 * must not end the program: with SIGPIPE ignored the write fails with EPIPE,
 * the message is lost, and the program goes on. */
static void survive_lost_readers(void) { signal(SIGPIPE, SIG_IGN); }

int main(int argc, char **argv) {
  open_closed_standard_streams();
  survive_lost_readers();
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
