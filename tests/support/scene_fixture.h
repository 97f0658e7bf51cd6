// scene_fixture.h - scene arrays for the query, render and application tests, set directly.
#ifndef SCENE_FIXTURE_H
#define SCENE_FIXTURE_H

#include <vector>

#include "intersection.h"
#include "types.h"

// set_scene - empty the scene (scene_reset), then give it heap copies of the
// given vertex, triangle, sphere and light arrays (empty vectors give empty
// arrays), as the scene reader's arrays are, so that scene_reset frees them;
// then mark the arrays changed (scene_changed) and rebuild the query copy
// with intersection_prepare().
void set_scene(const std::vector<vec3> &vertices, const std::vector<triangle> &triangles,
               const std::vector<sphere> &spheres, const std::vector<light> &lights = {});

// clear_scene - an empty scene (no vertices, triangles or spheres).
void clear_scene();

// scene_builder - arrays a test fills, then sets as the scene with use_scene.
struct scene_builder {
  std::vector<vec3> vertices;
  std::vector<triangle> triangles;
  std::vector<sphere> spheres;

  // add_triangle - a triangle over existing vertices, material 0, its normal
  // as the mesh loader computes it.
  void add_triangle(int a, int b, int c);
  // use_scene - set_scene with the arrays.
  void use_scene() const;
};

// make_triangle - corners a, b, c, normal n, material m.
triangle make_triangle(int a, int b, int c, vec3 n, int m);

// make_sphere - centre c, radius r, material m.
sphere make_sphere(vec3 c, float r, int m);

// reset_counters - the three query counters set to 0.
void reset_counters();

// query_ray - an origin and a direction to query.
struct query_ray {
  vec3 origin, direction;
};

// tile_answer - what the nearest-hit tile query gives one ray of its tile:
// the return value, the record bytes, and the tile's counters divided by
// the number of rays in it.
struct tile_answer {
  int hit;
  unsigned char record[sizeof(intersection_point)];
  long long tests, rays;
};

// nearest_tiles - intersection_nearest_tile on the current path for rays as
// tiles of up to 16 consecutive rays with the same origin bits, each with
// its counters reset and its records filled with 0xa5 bytes first.
std::vector<tile_answer> nearest_tiles(const std::vector<query_ray> &rays);

// Instruction sets of the triangle loops this CPU runs: scalar, SSE2 and, when present,
// AVX2 and AVX-512.
std::vector<int> available_isas();

// isa_name - "scalar", "sse2", "avx2" or "avx512", for test names and messages.
const char *isa_name(int isa);

// isa_path - the default query path (intersection_default_path) on
// instruction set isa (-1: the default one).
intersection_path isa_path(int isa);

// tiles_path - isa_path(isa) with tiles of rays for any non-empty copy
// (tile_threshold 0).
intersection_path tiles_path(int isa);

// use_isa - the queries on isa_path(isa) (intersection_use_path); use_isa(-1)
// puts them back on the default path.
void use_isa(int isa);

#endif
