/*
 * preview.h - the OpenGL preview of the scene (preview.cpp).
 */
#ifndef PREVIEW_H
#define PREVIEW_H

/* draw_preview - the preview branch of draw_scene: projection (VFOV, aspect
 * 1), camera (setup_camera), lights, then every triangle and sphere in one
 * white material. */
void draw_preview(void);

/* preview_check_lights - asks the GL (whose context must be current) how
 * many lights it has (GL_MAX_LIGHTS); when the scene has more, prints one
 * warning line on standard error, and the preview sets up only the first
 * that many from then on. Called once at start, after the scene is read. */
void preview_check_lights(void);

#endif /* PREVIEW_H */
