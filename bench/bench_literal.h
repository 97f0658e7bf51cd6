// bench_literal.h - the literal baseline rendering of bench_render (literal_render.cpp).
#ifndef BENCH_LITERAL_H
#define BENCH_LITERAL_H

// literal_render_rows - rows first .. first + count - 1 of the current scene
// and camera into pixels (framebuffer layout, 3 bytes per pixel), one thread;
// returns the ray-triangle tests made.
long long literal_render_rows(int first, int count, unsigned char *pixels);

#endif
