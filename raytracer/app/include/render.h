/*
 * render.h - the render driver (render.cpp).
 */
#ifndef RENDER_H
#define RENDER_H

/* ray_trace - one camera ray per pixel from scene_camera_position towards
 * scene_camera_lookat into the framebuffer (VFOV vertically, row 0 at the
 * top); progress in the window title, time and ray counts on standard error.
 * Resets the intersection counters first, so they hold this rendering's totals.
 * The caller sets the two camera points first (draw_scene: camera_record). */
void ray_trace(void);

#endif /* RENDER_H */
