// scene_fixture.cpp - see scene_fixture.h.
#include "scene_fixture.h"

#include <cstdlib>
#include <cstring>

#include "cpu_facts.h"
#include "instruction_sets.h"
#include "intersection.h"
#include "loader_normal.h"
#include "scene.h"
#include "v3math.h"

// Turns vectors that a test fills into the global scene arrays and runs nearest-hit queries on
// them. Both scene_builder and clear_scene go through set_scene, which replaces the arrays and
// then prepares the query copy, so a scene must be set before nearest_tiles is called. The query
// counters are globals shared with the queries, and the path helpers start from the default path
// and change single fields.
template <typename T>
static T *heap_copy(const std::vector<T> &v) {
  if (v.empty()) return nullptr;
  T *p = (T *)malloc(v.size() * sizeof(T));
  memcpy(p, v.data(), v.size() * sizeof(T));
  return p;
}

void set_scene(const std::vector<vec3> &vertices, const std::vector<triangle> &triangles,
               const std::vector<sphere> &spheres, const std::vector<light> &lights) {
  // Must come first: it frees the previous arrays, whose pointers the assignments below overwrite.
  scene_reset();
  scene_vertices = heap_copy(vertices);
  scene_num_vertices = (int)vertices.size();
  scene_triangles = heap_copy(triangles);
  scene_num_triangles = (int)triangles.size();
  scene_spheres = heap_copy(spheres);
  scene_num_spheres = (int)spheres.size();
  scene_lights = heap_copy(lights);
  scene_num_lights = (int)lights.size();
  // Runs once every pointer and count is in place, as the query copy is built from them.
  scene_changed();
  intersection_prepare();
}

void clear_scene() { set_scene({}, {}, {}); }

void scene_builder::add_triangle(int a, int b, int c) {
  // The normal is computed at once, so the three corners must already be in vertices.
  triangles.push_back(triangle{{a, b, c}, loader_normal(vertices[a], vertices[b], vertices[c]), 0});
}

void scene_builder::use_scene() const { set_scene(vertices, triangles, spheres); }

triangle make_triangle(int a, int b, int c, vec3 n, int m) {
  triangle t;
  t.v[0] = a;
  t.v[1] = b;
  t.v[2] = c;
  t.n = n;
  t.material = m;
  return t;
}

sphere make_sphere(vec3 c, float r, int m) {
  sphere s;
  s.center = c;
  s.radius = r;
  s.material = m;
  return s;
}

void reset_counters() {
  num_rays_shot = 0;
  num_shadow_rays_shot = 0;
  num_triangles_tested = 0;
}

std::vector<tile_answer> nearest_tiles(const std::vector<query_ray> &rays) {
  std::vector<tile_answer> tiled(rays.size(), tile_answer{});
  for (size_t first = 0; first < rays.size();) {
    size_t end = first + 1;
    // Origins are compared as bits, so 0.0 and -0.0 start separate tiles. Twenty rays from one
    // origin give tiles of 16 and 4.
    while (end < rays.size() && end - first < 16 && memcmp(&rays[end].origin, &rays[first].origin, sizeof(vec3)) == 0)
      end++;
    std::vector<vec3> dirs;
    for (size_t r = first; r < end; r++) dirs.push_back(rays[r].direction);
    std::vector<intersection_point> ips(dirs.size());
    // A fixed fill gives bytes the query leaves unwritten a known value, so whole records can be
    // compared bytewise.
    memset(ips.data(), 0xa5, ips.size() * sizeof(intersection_point));
    std::vector<int> hits(dirs.size());
    reset_counters();
    intersection_nearest_tile(ips.data(), hits.data(), rays[first].origin, dirs.data(), (int)dirs.size());
    for (size_t r = first; r < end; r++) {
      tiled[r].hit = hits[r - first];
      // The counters cover the whole tile; each ray gets an equal share, rounded down: 40 tests
      // over 16 rays give 2.
      tiled[r].tests = num_triangles_tested / (long long)dirs.size();
      tiled[r].rays = num_rays_shot / (long long)dirs.size();
      memcpy(tiled[r].record, &ips[r - first], sizeof(intersection_point));
    }
    first = end;
  }
  return tiled;
}

std::vector<int> available_isas() {
  std::vector<int> isas;
  for (int isa = 0; isa < INTERSECTION_ISA_COUNT; isa++)
    if (intersection_isa_supported(isa)) isas.push_back(isa);
  return isas;
}

const char *isa_name(int isa) { return intersection_isa_name(isa); }

intersection_path isa_path(int isa) {
  intersection_path p = intersection_default_path();
  p.isa = isa;
  return p;
}

intersection_path tiles_path(int isa) {
  intersection_path p = isa_path(isa);
  p.tile_threshold = 0;
  return p;
}

void use_isa(int isa) { intersection_use_path(isa_path(isa)); }
