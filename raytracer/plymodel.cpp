/*
 * plymodel.cpp - loads one triangle mesh (vertex positions and the faces of
 * exactly three corners) from a PLY file through the RPly interface and
 * computes a unit normal per triangle.
 */
#include "plymodel.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "rply.h"
#include "v3math.h"

vec3 *ply_vertices = NULL;
int ply_num_vertices = 0;
triangle *ply_triangles = NULL;
int ply_num_triangles = 0;

/* ---- module-private state ---- */

static int vertex_element_idx; /* coordinate the next vertex value fills: 0 x, 1 y, 2 z */
static int face_element_idx;   /* corner (0..2) the next face index fills */
static long vertex_capacity;   /* vertices the current arrays have room for */
static long triangle_capacity; /* triangles the current arrays have room for */

/* ---- helpers ---- */

static void fatal_out_of_memory(const char *fname);
static void *allocate_records(long count, size_t size, const char *fname);
static int index_from_value(double value);
static int drop_invalid_triangles(void);
static void compute_normals(void);
static int vertex_cb(p_ply_argument argument);
static int face_cb(p_ply_argument argument);

/* The loader's one fatal path besides unreadable data: no memory for the arrays. */
static void fatal_out_of_memory(const char *fname) {
  fprintf(stderr, "\nFATAL: Out of memory loading .ply file %s!\n", fname);
  exit(-1);
}

/* An array of count records of size bytes; NULL for count 0. */
static void *allocate_records(long count, size_t size, const char *fname) {
  if (count <= 0) return NULL;
  if ((unsigned long)count > SIZE_MAX / size) fatal_out_of_memory(fname);
  void *p = malloc((size_t)count * size);
  if (p == NULL) fatal_out_of_memory(fname);
  return p;
}

/* A face index truncated toward zero; -1 (an index no vertex has) when the
 * value is not a number or lies outside the int range. */
static int index_from_value(double value) {
  if (!(value > (double)INT_MIN - 1.0 && value < (double)INT_MAX + 1.0)) return -1;
  return (int)value;
}

/* Removes, keeping the order of the others, every triangle with a corner index
 * outside 0 .. ply_num_vertices - 1; returns how many were removed. */
static int drop_invalid_triangles(void) {
  int kept = 0;
  for (int i = 0; i < ply_num_triangles; i++) {
    const triangle t = ply_triangles[i];
    int valid = 1;
    for (int c = 0; c < 3; c++)
      if (t.v[c] < 0 || t.v[c] >= ply_num_vertices) valid = 0;
    if (valid) ply_triangles[kept++] = t;
  }
  int dropped = ply_num_triangles - kept;
  ply_num_triangles = kept;
  return dropped;
}

/* n = normalize((P1 - P0) x (P2 - P0)); a zero-area triangle gets (0, 0, 0). */
static void compute_normals(void) {
  for (int i = 0; i < ply_num_triangles; i++) {
    triangle *t = &ply_triangles[i];
    vec3 p0 = ply_vertices[t->v[0]];
    vec3 p1 = ply_vertices[t->v[1]];
    vec3 p2 = ply_vertices[t->v[2]];
    vec3 c = v3_crossprod(v3_subtract(p1, p0), v3_subtract(p2, p0));
    if (c.x == 0.0f && c.y == 0.0f && c.z == 0.0f) {
      /* Normalising would divide by zero; +0 also where the product gave -0. */
      t->n.x = 0.0f;
      t->n.y = 0.0f;
      t->n.z = 0.0f;
    } else {
      t->n = v3_normalize(c);
    }
  }
}

/* Fills x, y, z of the next vertex in the order the header declares them. */
static int vertex_cb(p_ply_argument argument) {
  if (ply_num_vertices >= vertex_capacity) return 1;
  /* IEEE conversion: rounds to nearest, out-of-range values become infinite. */
  float value = (float)ply_get_argument_value(argument);
  vec3 *v = &ply_vertices[ply_num_vertices];
  if (vertex_element_idx == 0)
    v->x = value;
  else if (vertex_element_idx == 1)
    v->y = value;
  else
    v->z = value;
  if (vertex_element_idx == 2) {
    ply_num_vertices++;
    vertex_element_idx = 0;
  } else {
    vertex_element_idx++;
  }
  return 1;
}

/* Takes the three indices of a face of length 3; other faces are skipped whole. */
static int face_cb(p_ply_argument argument) {
  long length = 0, value_index = 0;
  ply_get_argument_property(argument, NULL, &length, &value_index);
  if (length != 3 || value_index < 0) return 1;
  if (ply_num_triangles >= triangle_capacity) return 1;
  if (face_element_idx == 0) ply_triangles[ply_num_triangles].material = 0; /* set by the merge */
  ply_triangles[ply_num_triangles].v[face_element_idx] =
      index_from_value(ply_get_argument_value(argument));
  if (face_element_idx == 2) {
    ply_num_triangles++;
    face_element_idx = 0;
  } else {
    face_element_idx++;
  }
  return 1;
}

/* ---- public operations ---- */

void read_ply_model(const char *fname) {
  /* The previous arrays belong to the caller, which copied or took them over. */
  ply_vertices = NULL;
  ply_triangles = NULL;
  ply_num_vertices = 0;
  ply_num_triangles = 0;
  vertex_capacity = 0;
  triangle_capacity = 0;

  p_ply ply = ply_open(fname, NULL);
  if (ply == NULL) return;
  if (!ply_read_header(ply)) {
    ply_close(ply);
    return;
  }

  long nvertices = ply_set_read_cb(ply, "vertex", "x", vertex_cb, NULL, 0);
  ply_set_read_cb(ply, "vertex", "y", vertex_cb, NULL, 0);
  ply_set_read_cb(ply, "vertex", "z", vertex_cb, NULL, 0);
  long nfaces = ply_set_read_cb(ply, "face", "vertex_indices", face_cb, NULL, 0);

  /* Counts and indices are ints: a mesh larger than that is not loaded. */
  if (nvertices < 0 || nvertices > INT_MAX || nfaces < 0 || nfaces > INT_MAX) {
    fprintf(stderr, "Mesh %s not loaded: it declares %ld vertices and %ld faces, at most %d of each can be loaded\n",
            fname, nvertices, nfaces, INT_MAX);
    ply_close(ply);
    return;
  }

  fprintf(stderr, "Reading %s\n", fname);

  ply_vertices = (vec3 *)allocate_records(nvertices, sizeof(vec3), fname);
  ply_triangles = (triangle *)allocate_records(nfaces, sizeof(triangle), fname);
  vertex_capacity = nvertices;
  triangle_capacity = nfaces;
  vertex_element_idx = 0;
  face_element_idx = 0;

  if (!ply_read(ply)) {
    fprintf(stderr, "\nFATAL: Could not open .ply file %s!\n", fname);
    exit(-1);
  }

  int dropped = drop_invalid_triangles();
  if (dropped > 0)
    fprintf(stderr, "... Dropped %d triangles with a vertex index outside the %d vertices read\n",
            dropped, ply_num_vertices);
  fprintf(stderr, "... %d vertices, %d triangles\n", ply_num_vertices, ply_num_triangles);

  fprintf(stderr, "... Computing triangle normals ... ");
  compute_normals();
  fprintf(stderr, "done\n");

  ply_close(ply);
}

void dump(void) {
  for (int i = 0; i < ply_num_vertices; i++)
    printf("[%d] %.6f, %.6f, %.6f\n", i, ply_vertices[i].x, ply_vertices[i].y, ply_vertices[i].z);
  for (int i = 0; i < ply_num_triangles; i++)
    printf("[%d] %d %d %d\n", i, ply_triangles[i].v[0], ply_triangles[i].v[1],
           ply_triangles[i].v[2]);
}
