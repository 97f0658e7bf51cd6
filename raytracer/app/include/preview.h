/*
 * preview.h - the OpenGL preview of the scene (preview.cpp).
 */
#ifndef PREVIEW_H
#define PREVIEW_H

/* draw_preview - the preview branch of draw_scene: projection (VFOV, aspect
 * 1), camera (setup_camera), lights, then every triangle and sphere in one
 * white material. */
void draw_preview(void);

#endif /* PREVIEW_H */
