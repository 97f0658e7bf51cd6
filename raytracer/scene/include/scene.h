/*
 * scene.h - the scene model (owned by scene.cpp) and the scene file reader.
 *
 * After read_scene returns, everything here is read-only except the two
 * camera vectors, which camera_record (camera_math.h) writes for every
 * preview frame and before every rendering.
 */
#ifndef SCENE_H
#define SCENE_H

#include <cstddef>

#include "types.h"

/* Heap arrays grown as lines are read, each holding exactly its count of
 * records; held until exit (only scene_reset releases them). */
extern vec3 *scene_vertices;      /* shared vertex positions */
extern int scene_num_vertices;
extern triangle *scene_triangles; /* corner indices into scene_vertices */
extern int scene_num_triangles;
extern sphere *scene_spheres;
extern int scene_num_spheres;
extern light *scene_lights;
extern int scene_num_lights;
extern float scene_ambient_light;    /* fixed at 0.05 */
extern vec3 scene_background_color;  /* fixed at white (1, 1, 1) */
extern vec3 scene_camera_position;   /* eye of the camera last drawn or rendered */
extern vec3 scene_camera_lookat;     /* point that camera looks at */

/* Raised by every change of the scene arrays or their counts (the reader and
 * scene_reset call scene_changed; so must any other code that changes them),
 * so that copies made from the arrays can tell they are stale. */
extern unsigned long long scene_generation;
/* scene_changed - raise scene_generation. */
void scene_changed(void);

/*
 * read_scene - read the scene file fname into the scene globals.
 * Prints "Reading scene <fname>" on standard output. A read error (fname a
 * directory, say) ends the reading like the end of the file, with one
 * warning "Stopped reading scene file <fname>: <reason>" on standard error.
 * The scene name, lines and mesh names are echoed whole, with the bytes of
 * control characters (C0 but tab, C1), of a byte-order mark, and of a
 * newline or carriage return other than the one that ends an echoed line
 * written as \xHH (terminal_text.h). Does not return when the file cannot
 * be opened (FATAL line on standard error, exit status -1).
 */
void read_scene(const char *fname);

/*
 * scene_process_line - classify one scene line and act on it, as read_scene
 * does for every line of the file.
 *   line, len:        the line's bytes, its newline included when it has one;
 *                     need not be NUL-terminated and may hold NUL bytes.
 *   current_material: the reader's current material; a material line changes
 *                     it, sphere and mesh lines use it.
 * Prints the unknown-line warning on standard error for a line that matches
 * nothing; a mesh line loads and appends its mesh (and ends the program when
 * the mesh data cannot be read).
 */
void scene_process_line(const char *line, size_t len, int *current_material);

/*
 * scene_reset - empty the scene: release the four arrays and set their counts
 * to 0. The arrays of the last mesh that a mesh line loaded are released
 * too, so the ply_ variables of plymodel.h no longer point at live memory
 * until the next load.
 */
void scene_reset(void);

#endif /* SCENE_H */
