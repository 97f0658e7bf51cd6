/*
 * plymodel.h - loads one triangle mesh from a PLY file.
 *
 * The four ply_ variables describe the last mesh loaded; each load replaces
 * them. Not re-entrant.
 *
 * Ownership: the loader owns the arrays of the last load and frees them at the
 * next load or at ply_release_mesh, unless ply_take_mesh has handed them to
 * the caller. Only the functions here write the ply_ variables; other modules
 * read them.
 */
#ifndef PLYMODEL_H
#define PLYMODEL_H

#include "types.h"

#ifdef __cplusplus
extern "C" {
#endif

extern vec3 *ply_vertices;         /* vertex positions of the last mesh, file order */
extern int ply_num_vertices;       /* complete vertices read */
extern triangle *ply_triangles;    /* triangles of the last mesh (material not set) */
extern int ply_num_triangles;      /* triangles read */

/*
 * read_ply_model - load the mesh in fname into the ply_ variables and compute
 * the unit face normals (0, 0, 0 for a zero-area triangle). A file that
 * cannot be opened, whose header is refused or whose counts exceed INT_MAX
 * leaves an empty mesh. Triangles with a corner outside the vertices read are
 * dropped with one warning line; faces of other than three corners, or no
 * faces at all, are said with one line. Progress lines go to standard error,
 * the name written as put_terminal_name writes it. Does not
 * return when the data after a valid header cannot be read (FATAL line on
 * standard error, exit status -1).
 */
void read_ply_model(const char *fname);

/* dump - print the last mesh's vertices and triangles on standard output. */
void dump(void);

/*
 * ply_take_mesh - hand the arrays of the last load over to the caller.
 *   vertices:  receives ply_vertices, trimmed to ply_num_vertices records.
 *   triangles: receives ply_triangles, trimmed to ply_num_triangles records.
 * An array without records is freed and handed over as NULL. From then on the
 * caller owns both (release them with free); a second call before the next
 * load hands the same arrays again. The ply_ variables go on
 * describing the mesh, pointing at the caller's arrays, until the next load or
 * ply_release_mesh, which then leave those arrays alone.
 */
void ply_take_mesh(vec3 **vertices, triangle **triangles);

/*
 * ply_release_mesh - free the last load's arrays (unless ply_take_mesh handed
 * them over) and empty the mesh: both arrays NULL, both counts 0.
 * read_ply_model does this first.
 */
void ply_release_mesh(void);

#ifdef __cplusplus
}
#endif

#endif /* PLYMODEL_H */
