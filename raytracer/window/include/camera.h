/*
 * camera.h - the camera's GL view and the GLUT keyboard, mouse and motion
 * callbacks of the ray tracer (camera.cpp). The camera parameters, the drag
 * state and their arithmetic live in camera_math.h; the callbacks only
 * translate events into calls of it and mark the image stale.
 */
#ifndef CAMERA_H
#define CAMERA_H

/* setup_camera - record the eye and target of the current camera parameters
 * (camera_record) and load the view into the current (modelview) matrix. */
void setup_camera(void);
/* key_pressed - GLUT keyboard callback: '1'..'6', 'q', 'r', 's'; x, y unused. */
void key_pressed(unsigned char key, int x, int y);
/* mouse_func - GLUT mouse callback: camera_mouse (preview only). */
void mouse_func(int button, int state, int x, int y);
/* motion_func - GLUT motion callback: camera_motion, the image stale when
 * the camera moved (preview only). */
void motion_func(int x, int y);

#endif /* CAMERA_H */
