/*
 * plymodel.cpp - loads one triangle mesh (vertex positions and the faces of
 * exactly three corners) from a PLY file through the RPly interface and
 * computes a unit normal per triangle.
 */
#include "plymodel.h"

#include <emmintrin.h>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fatal.h"
#include "rply.h"
#include "terminal_text.h"

vec3 *ply_vertices = nullptr;
int ply_num_vertices = 0;
triangle *ply_triangles = nullptr;
int ply_num_triangles = 0;

/* ---- module-private state ---- */

static int vertex_element_idx; /* coordinate the next vertex value fills: 0 x, 1 y, 2 z */
static int face_element_idx;   /* corner (0..2) the next face index fills */
static long vertex_capacity;   /* vertices the current arrays have room for */
static long triangle_capacity; /* triangles the current arrays have room for */
/* The arrays and counts of the load in progress, copied to the ply_ variables
 * when reading ends. Private variables need not be reloaded after each call
 * of a callback into the reader; the exported ply_ variables would be. */
static vec3 *vertices_filled;
static triangle *triangles_filled;
static int vertices_read;      /* complete vertices so far */
static int triangles_read;     /* complete triangles so far */

/* ---- helpers ---- */

static void *allocate_records(long count, size_t size, const char *fname);
static void *trim_records(void *array, int count, size_t size);
static int index_from_value(double value);
static int drop_invalid_triangles(void);
static void compute_normals(void);
static int vertex_cb(p_ply_argument argument);
static int face_cb(p_ply_argument argument);
static int same_name(const char *a, const char *b);
static p_ply_element element_named(p_ply ply, const char *name);
static p_ply_property property_named(p_ply_element element, const char *name);
static int is_list(p_ply_property property);
static void say_no_faces(p_ply ply, p_ply_element face, p_ply_property indices);

/* An array of count records of size bytes; NULL for count 0. No memory for
 * it is the loader's one fatal path besides unreadable data. */
static void *allocate_records(long count, size_t size, const char *fname) {
  if (count <= 0) return nullptr;
  if ((unsigned long)count > SIZE_MAX / size) fatal("Out of memory loading .ply file ", fname);
  void *p = malloc((size_t)count * size);
  if (p == nullptr) fatal("Out of memory loading .ply file ", fname);
  return p;
}

/* array shrunk to count records (it keeps its size if that fails); freed and
 * NULL for count 0. */
static void *trim_records(void *array, int count, size_t size) {
  if (count == 0) {
    free(array);
    return nullptr;
  }
  void *trimmed = realloc(array, (size_t)count * size);
  return trimmed != nullptr ? trimmed : array;
}

/* A face index truncated toward zero; -1 (an index no vertex has) when the
 * value is not a number or lies outside the int range. */
static int index_from_value(double value) {
  if (!(value > (double)INT_MIN - 1.0 && value < (double)INT_MAX + 1.0)) return -1;
  return (int)value;
}

/* 1 when every corner of t is one of the vertices read (0 .. ply_num_vertices - 1). */
static inline int corners_valid(const triangle *t, unsigned num_vertices) {
  /* A negative index becomes a huge unsigned one. */
  return ((unsigned)t->v[0] < num_vertices) & ((unsigned)t->v[1] < num_vertices) &
         ((unsigned)t->v[2] < num_vertices);
}

/* Removes, keeping the order of the others, every triangle with a corner index
 * outside 0 .. ply_num_vertices - 1; returns how many were removed. The
 * triangles before the first invalid one are only read. */
static int drop_invalid_triangles(void) {
  const unsigned limit = (unsigned)ply_num_vertices;
  int i = 0;
  while (i < ply_num_triangles && corners_valid(&ply_triangles[i], limit)) i++;
  int kept = i;
  for (; i < ply_num_triangles; i++)
    if (corners_valid(&ply_triangles[i], limit)) ply_triangles[kept++] = ply_triangles[i];
  int dropped = ply_num_triangles - kept;
  ply_num_triangles = kept;
  return dropped;
}

/*
 * n = normalize((P1 - P0) x (P2 - P0)); a zero-area triangle (a cross product
 * of +0 or -0 in every component) gets (+0, +0, +0). The material is set to 0
 * on the way (the merge gives the real one).
 *
 * Four triangles at a time on SSE2 lanes, with exactly the operations of
 * v3_subtract, v3_crossprod and v3_normalize in their order: the differences
 * and the cross product in float, then the length sqrt((x*x + y*y) + z*z)
 * and the three quotients in double, each quotient rounded to float. Every
 * lane operation is the IEEE operation the scalar code does, so each normal
 * has the bits of the out-of-line calls; the gain is four lanes per
 * instruction and no calls. A last block of fewer than four triangles repeats
 * its last triangle in the spare lanes and stores only the real ones.
 */
static void compute_normals(void) {
  const vec3 *v = ply_vertices;
  const __m128 zero = _mm_setzero_ps();
  for (int i = 0; i < ply_num_triangles; i += 4) {
    const int lanes = ply_num_triangles - i < 4 ? ply_num_triangles - i : 4;
    const triangle *t[4];
    for (int k = 0; k < 4; k++) t[k] = &ply_triangles[i + (k < lanes ? k : lanes - 1)];
    __m128 px[3], py[3], pz[3]; /* corner c of the four triangles */
    for (int c = 0; c < 3; c++) {
      const vec3 a = v[t[0]->v[c]], b = v[t[1]->v[c]], d = v[t[2]->v[c]], e = v[t[3]->v[c]];
      px[c] = _mm_setr_ps(a.x, b.x, d.x, e.x);
      py[c] = _mm_setr_ps(a.y, b.y, d.y, e.y);
      pz[c] = _mm_setr_ps(a.z, b.z, d.z, e.z);
    }
    /* v3_subtract(P1, P0), v3_subtract(P2, P0) */
    const __m128 ax = _mm_sub_ps(px[1], px[0]), ay = _mm_sub_ps(py[1], py[0]), az = _mm_sub_ps(pz[1], pz[0]);
    const __m128 bx = _mm_sub_ps(px[2], px[0]), by = _mm_sub_ps(py[2], py[0]), bz = _mm_sub_ps(pz[2], pz[0]);
    /* v3_crossprod(a, b) = (a.y*b.z - a.z*b.y, a.z*b.x - a.x*b.z, a.x*b.y - a.y*b.x) */
    const __m128 cx = _mm_sub_ps(_mm_mul_ps(ay, bz), _mm_mul_ps(az, by));
    const __m128 cy = _mm_sub_ps(_mm_mul_ps(az, bx), _mm_mul_ps(ax, bz));
    const __m128 cz = _mm_sub_ps(_mm_mul_ps(ax, by), _mm_mul_ps(ay, bx));
    const __m128 is_zero =
        _mm_and_ps(_mm_and_ps(_mm_cmpeq_ps(cx, zero), _mm_cmpeq_ps(cy, zero)), _mm_cmpeq_ps(cz, zero));
    /* v3_normalize in double, lanes 0-1 and then lanes 2-3 */
    __m128 n[3][2];
    for (int h = 0; h < 2; h++) {
      const __m128d dx = _mm_cvtps_pd(h ? _mm_movehl_ps(cx, cx) : cx);
      const __m128d dy = _mm_cvtps_pd(h ? _mm_movehl_ps(cy, cy) : cy);
      const __m128d dz = _mm_cvtps_pd(h ? _mm_movehl_ps(cz, cz) : cz);
      const __m128d l = _mm_sqrt_pd(
          _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz)));
      n[0][h] = _mm_cvtpd_ps(_mm_div_pd(dx, l));
      n[1][h] = _mm_cvtpd_ps(_mm_div_pd(dy, l));
      n[2][h] = _mm_cvtpd_ps(_mm_div_pd(dz, l));
    }
    float out[3][4];
    for (int c = 0; c < 3; c++)
      _mm_storeu_ps(out[c], _mm_andnot_ps(is_zero, _mm_movelh_ps(n[c][0], n[c][1])));
    for (int k = 0; k < lanes; k++) {
      triangle *tk = &ply_triangles[i + k];
      tk->n.x = out[0][k];
      tk->n.y = out[1][k];
      tk->n.z = out[2][k];
      tk->material = 0; /* the merge sets it */
    }
  }
}

/* Fills x, y, z of the next vertex in the order the header declares them. */
static int vertex_cb(p_ply_argument argument) {
  if (vertices_read >= vertex_capacity) return 1;
  /* IEEE conversion: rounds to nearest, out-of-range values become infinite. */
  float value = (float)ply_get_argument_value(argument);
  vec3 *v = &vertices_filled[vertices_read];
  if (vertex_element_idx == 0)
    v->x = value;
  else if (vertex_element_idx == 1)
    v->y = value;
  else
    v->z = value;
  if (vertex_element_idx == 2) {
    vertices_read++;
    vertex_element_idx = 0;
  } else {
    vertex_element_idx++;
  }
  return 1;
}

/* Takes the three indices of a face of length 3; other faces are skipped whole. */
static int face_cb(p_ply_argument argument) {
  long length, value_index;
  ply_get_argument_property(argument, nullptr, &length, &value_index);
  if (length != 3 || value_index < 0) return 1;
  if (triangles_read >= triangle_capacity) return 1;
  triangles_filled[triangles_read].v[face_element_idx] =
      index_from_value(ply_get_argument_value(argument));
  if (face_element_idx == 2) {
    triangles_read++;
    face_element_idx = 0;
  } else {
    face_element_idx++;
  }
  return 1;
}

/* 1 when the NUL-terminated strings a and b are equal. */
static int same_name(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

/* The first element of that name in header order, as ply_set_read_cb finds
 * it; NULL if there is none. */
static p_ply_element element_named(p_ply ply, const char *name) {
  for (p_ply_element e = ply_get_next_element(ply, nullptr); e != nullptr; e = ply_get_next_element(ply, e)) {
    const char *n;
    if (ply_get_element_info(e, &n, nullptr) && same_name(n, name)) return e;
  }
  return nullptr;
}

/* The first property of that name in element; NULL if there is none. */
static p_ply_property property_named(p_ply_element element, const char *name) {
  for (p_ply_property p = ply_get_next_property(element, nullptr); p != nullptr;
       p = ply_get_next_property(element, p)) {
    const char *n;
    if (ply_get_property_info(p, &n, nullptr, nullptr, nullptr) && same_name(n, name)) return p;
  }
  return nullptr;
}

/* 1 for a list property, 0 for a scalar or NULL. */
static int is_list(p_ply_property property) {
  e_ply_type type = PLY_INT8;
  return ply_get_property_info(property, nullptr, &type, nullptr, nullptr) && type == PLY_LIST;
}

/*
 * The line that says why no face was read, naming what the file has instead:
 * the elements when there is no element "face", the properties of "face",
 * each a list or a scalar, when it has no list "vertex_indices" (a scalar of
 * that name included), or that "face" has no instances. Names are written as
 * put_terminal_name writes them.
 */
static void say_no_faces(p_ply ply, p_ply_element face, p_ply_property indices) {
  fputs("... No triangles: ", stderr);
  if (face == nullptr) {
    fputs("the file has no element 'face'", stderr);
    const char *separator = "; its elements: '";
    for (p_ply_element e = ply_get_next_element(ply, nullptr); e != nullptr; e = ply_get_next_element(ply, e)) {
      const char *name;
      ply_get_element_info(e, &name, nullptr);
      fputs(separator, stderr);
      put_terminal_name(name, stderr);
      fputs("'", stderr);
      separator = ", '";
    }
  } else if (!is_list(indices)) {
    fputs("element 'face' has no list 'vertex_indices'", stderr);
    const char *separator = "; its properties: '";
    for (p_ply_property p = ply_get_next_property(face, nullptr); p != nullptr; p = ply_get_next_property(face, p)) {
      const char *name;
      ply_get_property_info(p, &name, nullptr, nullptr, nullptr);
      fputs(separator, stderr);
      put_terminal_name(name, stderr);
      fputs(is_list(p) ? "' (list)" : "' (scalar)", stderr);
      separator = ", '";
    }
    if (ply_get_next_property(face, nullptr) == nullptr) fputs("; it has no properties", stderr);
  } else {
    fputs("element 'face' has no instances", stderr);
  }
  fputs("\n", stderr);
}

/* ---- public operations ---- */

void read_ply_model(const char *fname) {
  /* The previous load's arrays are the caller's: forget them. */
  ply_vertices = nullptr;
  ply_triangles = nullptr;
  ply_num_vertices = 0;
  ply_num_triangles = 0;
  vertex_capacity = 0;
  triangle_capacity = 0;

  p_ply ply = ply_open(fname, nullptr);
  if (ply == nullptr) return;
  if (!ply_read_header(ply)) {
    ply_close(ply);
    return;
  }

  long nvertices = ply_set_read_cb(ply, "vertex", "x", vertex_cb, nullptr, 0);
  ply_set_read_cb(ply, "vertex", "y", vertex_cb, nullptr, 0);
  ply_set_read_cb(ply, "vertex", "z", vertex_cb, nullptr, 0);
  /* Faces are read from the list "vertex_indices" only: a scalar of that
   * name gives no triangle, so it is not bound. */
  p_ply_element face = element_named(ply, "face");
  p_ply_property indices = face != nullptr ? property_named(face, "vertex_indices") : nullptr;
  long nfaces = is_list(indices) ? ply_set_read_cb(ply, "face", "vertex_indices", face_cb, nullptr, 0) : 0;

  /* Counts and indices are ints: a mesh larger than that is not loaded. */
  if (nvertices < 0 || nvertices > INT_MAX || nfaces < 0 || nfaces > INT_MAX) {
    fputs("Mesh ", stderr);
    put_terminal_name(fname, stderr);
    fprintf(stderr, " not loaded: it declares %ld vertices and %ld faces, at most %d of each can be loaded\n",
            nvertices, nfaces, INT_MAX);
    ply_close(ply);
    return;
  }

  fputs("Reading ", stderr);
  put_terminal_name(fname, stderr);
  fputs("\n", stderr);

  ply_vertices = (vec3 *)allocate_records(nvertices, sizeof(vec3), fname);
  ply_triangles = (triangle *)allocate_records(nfaces, sizeof(triangle), fname);
  vertex_capacity = nvertices;
  triangle_capacity = nfaces;
  vertices_filled = ply_vertices;
  triangles_filled = ply_triangles;
  vertices_read = 0;
  triangles_read = 0;
  vertex_element_idx = 0;
  face_element_idx = 0;

  if (!ply_read(ply)) fatal("Could not open .ply file ", fname);
  ply_num_vertices = vertices_read;
  ply_num_triangles = triangles_read;

  /* Why faces gave no triangle: every face instance was read, and each one
   * that did not become a triangle had other than three corners. */
  if (nfaces == 0)
    say_no_faces(ply, face, indices);
  else if (nfaces > ply_num_triangles)
    fprintf(stderr, "... Skipped %ld faces that do not have exactly 3 corners\n", nfaces - ply_num_triangles);

  int dropped = drop_invalid_triangles();
  if (dropped > 0)
    fprintf(stderr, "... Dropped %d triangles with a vertex index outside the %d vertices read\n",
            dropped, ply_num_vertices);
  /* The caller keeps the arrays, so they hold no unused room. */
  ply_vertices = (vec3 *)trim_records(ply_vertices, ply_num_vertices, sizeof(vec3));
  ply_triangles = (triangle *)trim_records(ply_triangles, ply_num_triangles, sizeof(triangle));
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
