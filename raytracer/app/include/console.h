/*
 * console.h - the standard streams of the ray tracer's programs
 * (console.cpp): raytracer and render_scene prepare them alike, first thing
 * in main.
 */
#ifndef CONSOLE_H
#define CONSOLE_H

/*
 * console_prepare - make the standard streams safe to use however the
 * program was started:
 *   - each of the descriptors 0 to 2 that is closed is opened on /dev/null,
 *     so that a file or connection the program opens later (the X
 *     connection, an image file) cannot take its number and receive the
 *     program's messages;
 *   - SIGPIPE is ignored, so a reader of standard output or error that has
 *     gone (raytracer s.scn | head) does not end the program: the write
 *     fails, the line is lost, and the program goes on;
 *   - standard output is line-buffered, so every line goes out whole as it
 *     is printed, also into a pipe.
 * Call it before anything opens a file or prints.
 */
void console_prepare(void);

#endif /* CONSOLE_H */
