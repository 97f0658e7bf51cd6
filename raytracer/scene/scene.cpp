/*
 * scene.cpp - the scene model and the line-oriented scene file reader.
 *
 * Each line is classified by its first characters: "//" comment, "material",
 * "light", "sphere", "ply_file", a lone newline, or anything else (warning).
 * The value patterns behave like sscanf's "%d", "%f" and "%s": white space
 * (any run, also none) is skipped before each value, every value is required
 * and whatever follows the last one is ignored.
 */
#include "scene.h"

#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "fatal.h"
#include "plymodel.h"
#include "terminal_text.h"

vec3 *scene_vertices = nullptr;
int scene_num_vertices = 0;
triangle *scene_triangles = nullptr;
int scene_num_triangles = 0;
sphere *scene_spheres = nullptr;
int scene_num_spheres = 0;
light *scene_lights = nullptr;
int scene_num_lights = 0;
float scene_ambient_light = 0.05f;
vec3 scene_background_color = {1.0f, 1.0f, 1.0f};
vec3 scene_camera_position = {0.0f, 0.0f, 0.0f};
vec3 scene_camera_lookat = {0.0f, 0.0f, 0.0f};
unsigned long long scene_generation = 0;

/* The last load's arrays when the scene copied them (or did not add the
 * mesh): the loader hands every load's arrays to its caller, so the scene
 * frees these before the next load and at scene_reset. NULL when the scene
 * took the arrays over as its own. */
static vec3 *loaded_vertices;
static triangle *loaded_triangles;

void scene_changed(void) { scene_generation++; }

/* ---- helpers ---- */

static void fatal_out_of_memory(void);
static void *grow(void *array, int count, int added, size_t size);
static void *append_records(void *array, int count, const void *records, int added, size_t size);
static int is_space(char c);
static int is_digit(char c);
static const char *skip_space(const char *p, const char *end);
static int match_keyword(const char *line, const char *end, const char *keyword,
                         const char **after);
static int scan_int(const char **p, const char *end, int *value);
static int scan_float(const char **p, const char *end, float *value);
static int scan_floats(const char **p, const char *end, float *values, int n);
static int scan_word(const char **p, const char *end, const char **word, size_t *length);
static void free_loaded_mesh(void);
static void merge_mesh(const char *fname, int material);
static void classify_line(const char *line, size_t len, int *current_material);

/* The module's one fatal path besides an unopenable file: no memory to grow an array. */
static void fatal_out_of_memory(void) { fatal("Out of memory while reading the scene", nullptr); }

/* array (count records of size bytes) reallocated to hold count + added records. */
static void *grow(void *array, int count, int added, size_t size) {
  size_t total = (size_t)count + (size_t)added;
  if (total > SIZE_MAX / size) fatal_out_of_memory();
  void *p = realloc(array, total * size);
  if (p == nullptr) fatal_out_of_memory();
  return p;
}

/* array (count records of size bytes) with the added records copied to its end. */
static void *append_records(void *array, int count, const void *records, int added, size_t size) {
  if (added == 0) return array;
  array = grow(array, count, added, size);
  memcpy((char *)array + (size_t)count * size, records, (size_t)added * size);
  return array;
}

/* White space as isspace sees it in the C locale. */
static int is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int is_digit(char c) { return c >= '0' && c <= '9'; }

static const char *skip_space(const char *p, const char *end) {
  while (p < end && is_space(*p)) p++;
  return p;
}

/* 1 when the line starts with keyword; *after is then the character behind it. */
static int match_keyword(const char *line, const char *end, const char *keyword,
                         const char **after) {
  size_t n = strlen(keyword);
  if ((size_t)(end - line) < n || memcmp(line, keyword, n) != 0) return 0;
  *after = line + n;
  return 1;
}

/* An optionally signed decimal integer after white space. A value outside the
 * int range is no match. */
static int scan_int(const char **p, const char *end, int *value) {
  const char *s = skip_space(*p, end);
  const char *digits = s;
  if (digits < end && (*digits == '+' || *digits == '-')) digits++;
  if (digits >= end || !is_digit(*digits)) return 0;
  int v = 0;
  /* from_chars takes a minus sign but no plus sign. */
  std::from_chars_result r = std::from_chars(*s == '+' ? digits : s, end, v);
  if (r.ec != std::errc()) return 0;
  *value = v;
  *p = r.ptr;
  return 1;
}

/* A floating-point number after white space: decimal or exponent notation,
 * hex ("0x1.8p1"), "inf", "infinity", "nan"; too large values become
 * infinite, too small ones zero or subnormal. The text must be a whole
 * number: sscanf's "%f" (glibc) also consumes text that only begins like one
 * ("1e", "1e+", "0x1p", "0x."), where ISO C calls it a matching failure, so a
 * value counts only when strtof converts exactly the characters "%f" took.
 * Text that "%f" refuses outright ("0x", "infin", "-") is no match either,
 * although strtof would take a prefix of it ("0", "inf").
 * *end must be a NUL byte; both functions stop at the first one. */
static int scan_float(const char **p, const char *end, float *value) {
  const char *s = skip_space(*p, end);
  float v;
  int used = 0;
  if (sscanf(s, "%f%n", &v, &used) != 1) return 0;
  char *converted = nullptr;
  strtof(s, &converted);
  if (converted != s + used) return 0;
  *value = v;
  *p = s + used;
  return 1;
}

/* n floating-point values in a row; 0 unless all of them are there. */
static int scan_floats(const char **p, const char *end, float *values, int n) {
  for (int i = 0; i < n; i++)
    if (!scan_float(p, end, &values[i])) return 0;
  return 1;
}

/* One word after white space: up to the next white space (or NUL, which no
 * file name can hold). */
static int scan_word(const char **p, const char *end, const char **word, size_t *length) {
  const char *s = skip_space(*p, end);
  const char *e = s;
  while (e < end && !is_space(*e) && *e != '\0') e++;
  if (e == s) return 0;
  *word = s;
  *length = (size_t)(e - s);
  *p = e;
  return 1;
}

/* Frees the last load's arrays unless the scene took them over. */
static void free_loaded_mesh(void) {
  free(loaded_vertices);
  free(loaded_triangles);
  loaded_vertices = nullptr;
  loaded_triangles = nullptr;
}

/* Loads the mesh fname and appends it to the scene with its vertex indices
 * offset by the vertices already there and the given material. */
static void merge_mesh(const char *fname, int material) {
  putchar('[');
  put_terminal_name(fname, stdout);
  puts("]");
  free_loaded_mesh();
  read_ply_model(fname);
  loaded_vertices = ply_vertices;
  loaded_triangles = ply_triangles;
  if ((long long)scene_num_vertices + ply_num_vertices > INT_MAX ||
      (long long)scene_num_triangles + ply_num_triangles > INT_MAX) {
    fputs("Mesh ", stderr);
    put_terminal_name(fname, stderr);
    fprintf(stderr, " not added: the scene would hold more than %d vertices or triangles\n", INT_MAX);
    return;
  }
  const int base = scene_num_vertices;
  const int first = scene_num_triangles;

  if (base == 0 && first == 0) {
    /* An empty scene takes the loaded arrays over instead of copying them, so
     * a big mesh is never held twice. */
    free(scene_vertices);
    free(scene_triangles);
    scene_vertices = ply_vertices;
    scene_triangles = ply_triangles;
    loaded_vertices = nullptr;
    loaded_triangles = nullptr;
  } else {
    scene_vertices = (vec3 *)append_records(scene_vertices, base, ply_vertices, ply_num_vertices,
                                            sizeof(vec3));
    scene_triangles = (triangle *)append_records(scene_triangles, first, ply_triangles,
                                                 ply_num_triangles, sizeof(triangle));
  }
  /* The mesh's triangles, now at the end of the scene's, index the scene's vertices. */
  for (int i = first; i < first + ply_num_triangles; i++) {
    for (int c = 0; c < 3; c++) scene_triangles[i].v[c] += base;
    scene_triangles[i].material = material;
  }
  scene_num_vertices += ply_num_vertices;
  scene_num_triangles += ply_num_triangles;
}

/* The classification of scene_process_line; line[len] must be a NUL byte.
 * A line that starts with a keyword but whose values do not all parse is not
 * that kind of line: it falls through to the later tests (no other keyword
 * can match it, so it ends as the unknown-line warning), as sscanf's failed
 * match sends it to the next pattern. */
static void classify_line(const char *line, size_t len, int *current_material) {
  const char *end = line + len;
  const char *p;
  scene_changed(); /* any line may add to the arrays */
  if (len >= 2 && line[0] == '/' && line[1] == '/') return;

  if (match_keyword(line, end, "material", &p)) {
    int m;
    if (scan_int(&p, end, &m)) {
      *current_material = m;
      return;
    }
  }
  if (match_keyword(line, end, "light", &p)) {
    float v[4];
    if (scan_floats(&p, end, v, 4)) {
      scene_lights = (light *)grow(scene_lights, scene_num_lights, 1, sizeof(light));
      light *l = &scene_lights[scene_num_lights++];
      l->position.x = v[0];
      l->position.y = v[1];
      l->position.z = v[2];
      l->intensity = v[3];
      return;
    }
  }
  if (match_keyword(line, end, "sphere", &p)) {
    float v[4];
    if (scan_floats(&p, end, v, 4)) {
      scene_spheres = (sphere *)grow(scene_spheres, scene_num_spheres, 1, sizeof(sphere));
      sphere *s = &scene_spheres[scene_num_spheres++];
      s->center.x = v[0];
      s->center.y = v[1];
      s->center.z = v[2];
      s->radius = v[3];
      s->material = *current_material;
      return;
    }
  }
  if (match_keyword(line, end, "ply_file", &p)) {
    const char *word;
    size_t length;
    if (scan_word(&p, end, &word, &length)) {
      merge_mesh(std::string(word, length).c_str(), *current_material);
      return;
    }
  }
  if (len == 0 || line[0] == '\n') return;

  /* The line as read, its newline inside the quotes, but no byte of it may
   * drive the terminal. */
  fputs("Ignoring unknown line '", stderr);
  put_terminal_line(line, len, stderr);
  fputs("'\n", stderr);
}

/* ---- public operations ---- */

void scene_process_line(const char *line, size_t len, int *current_material) {
  char *copy = (char *)malloc(len + 1);
  if (copy == nullptr) fatal_out_of_memory();
  memcpy(copy, line, len);
  copy[len] = '\0';
  classify_line(copy, len, current_material);
  free(copy);
}

void scene_reset(void) {
  scene_changed();
  free_loaded_mesh();
  free(scene_vertices);
  free(scene_triangles);
  free(scene_spheres);
  free(scene_lights);
  scene_vertices = nullptr;
  scene_triangles = nullptr;
  scene_spheres = nullptr;
  scene_lights = nullptr;
  scene_num_vertices = 0;
  scene_num_triangles = 0;
  scene_num_spheres = 0;
  scene_num_lights = 0;
}

void read_scene(const char *fname) {
  FILE *f = fopen(fname, "r");
  if (f == nullptr) fatal("Could not open scene file ", fname);
  fputs("Reading scene ", stdout);
  put_terminal_name(fname, stdout);
  putchar('\n');
  scene_reset();
  int material = 0;

  /* Whole lines of any length, NUL bytes included; a last line without a
   * newline is acted on too. A read error (a directory given as the scene
   * file, a device error) ends the reading like the end of the file, with
   * one warning that says why. */
  char *buffer = nullptr;
  size_t capacity = 0;
  ssize_t n;
  errno = 0;
  while ((n = getline(&buffer, &capacity, f)) > 0) {
    classify_line(buffer, (size_t)n, &material); /* getline ends the line with a NUL */
    errno = 0;
  }
  if (errno == ENOMEM) fatal_out_of_memory();
  if (ferror(f)) {
    fputs("Stopped reading scene file ", stderr);
    put_terminal_name(fname, stderr);
    fprintf(stderr, ": %s\n", strerror(errno != 0 ? errno : EIO));
  }
  free(buffer);
  fclose(f);
}
