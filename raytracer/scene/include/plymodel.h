/*
 * plymodel.h - loads one triangle mesh from a PLY file.
 *
 * The four ply_ variables describe the last mesh loaded; each load replaces
 * them. Not re-entrant.
 *
 * Ownership: each load allocates new arrays, trimmed to their counts, and
 * hands them to the caller, who frees them (or keeps them) once it has what
 * it needs from them; the next load forgets them and never frees them. Only
 * the functions here write the ply_ variables; other modules read them.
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
 * the unit face normals (0, 0, 0 for a zero-area triangle). The arrays are
 * new (NULL for a count of 0) and the caller's to free. A file that
 * cannot be opened, whose header is refused or whose counts exceed INT_MAX
 * leaves an empty mesh. Triangles with a corner outside the vertices read are
 * dropped with one warning line; faces of other than three corners are said
 * with one line, and so is a file without faces to read (naming its elements,
 * or the properties of its element "face", instead; only a list
 * "vertex_indices" is read). Progress lines go to standard error,
 * the name written as put_terminal_name writes it. Does not
 * return when the data after a valid header cannot be read (FATAL line on
 * standard error, exit status -1).
 */
void read_ply_model(const char *fname);

/* dump - print the last mesh's vertices and triangles on standard output. */
void dump(void);

#ifdef __cplusplus
}
#endif

#endif /* PLYMODEL_H */
