// render_paths.h - for the renderings of the render tests: a UV sphere
// mesh, one rendering on a chosen path (instruction set, workers, tiles, a
// band of rows or the whole picture), and the comparison of two renderings.
#ifndef RENDER_PATHS_H
#define RENDER_PATHS_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "capture.h"
#include "framebuffer.h"
#include "loader_normal.h"
#include "render.h"
#include "render_internal.h"
#include "scene.h"
#include "scene_fixture.h"
#include "title_recorder.h"

// A UV sphere of stacks x slices quads split into triangles, wound
// counter-clockwise seen from outside, normals as the loader computes them
// (the triangles at the poles have zero area and so a NaN normal); move(p)
// gives the place of each vertex p, in vertex order (the identity: none).
template <class Move>
void add_uv_sphere(std::vector<vec3> &verts, std::vector<triangle> &tris, vec3 c, float r, int stacks, int slices,
                   Move move) {
  const int base = (int)verts.size();
  for (int i = 0; i <= stacks; i++) {
    const double lat = M_PI * i / stacks;
    for (int j = 0; j <= slices; j++) {
      const double lon = 2 * M_PI * j / slices;
      verts.push_back(move(v3_add(c, v3_create((float)(r * sin(lat) * cos(lon)), (float)(r * sin(lat) * sin(lon)),
                                               (float)(r * cos(lat))))));
    }
  }
  for (int i = 0; i < stacks; i++)
    for (int j = 0; j < slices; j++) {
      const int a = base + i * (slices + 1) + j, b = a + slices + 1;
      const int quad[2][3] = {{a, b, b + 1}, {a, b + 1, a + 1}};
      for (const int *q : quad) {
        tris.push_back(make_triangle(q[0], q[1], q[2], loader_normal(verts[q[0]], verts[q[1]], verts[q[2]]), 0));
      }
    }
}

inline void add_uv_sphere(std::vector<vec3> &verts, std::vector<triangle> &tris, vec3 c, float r, int stacks,
                          int slices) {
  add_uv_sphere(verts, tris, c, r, stacks, slices, [](vec3 p) { return p; });
}

struct rendering {
  std::vector<unsigned char> pixels;
  std::vector<std::string> titles;
  long long rays, shadow_rays, tests;
  std::string head;        // standard error up to the time figure
  std::string statistics;  // standard error after the time figure
};

// Rows first .. first + count - 1 of the picture, for renderings of a band.
struct band {
  int first, count;
};
// The whole picture: ray_trace itself, with its console lines and final title.
inline const band whole_picture = {0, -1};

// One rendering with the given settings, of the whole picture or of band b
// alone (render_rows: pixels outside it stay 0xff, and there are no titles
// and no console lines). The queries are back on the default path afterwards.
inline rendering render_with(const render_settings &settings, band b = whole_picture) {
  rendering r;
  r.pixels.assign((size_t)framebuffer_width * framebuffer_height * 3, 0xff);
  framebuffer = r.pixels.data();
  recorded_titles.clear();
  const std::string err = b.count < 0 ? capture([&] { ray_trace_with(record_title, &settings); }).err
                                      : capture([&] { render_rows_with(b.first, b.count, &settings); }).err;
  intersection_use_path(intersection_default_path());
  framebuffer = nullptr;
  r.titles = recorded_titles;
  r.rays = num_rays_shot;
  r.shadow_rays = num_shadow_rays_shot;
  r.tests = num_triangles_tested;
  const size_t head_end = err.find(" done in ");
  r.head = err.substr(0, head_end);
  const size_t cut = err.find(" seconds\n");
  r.statistics = cut == std::string::npos ? err : err.substr(cut);
  return r;
}

// render_with on the given instruction set (-1: the default) with the given
// number of workers, with tiles forced for any mesh or left to the cache
// threshold.
inline rendering render_on(int isa, int workers = 1, bool force_tiles = false, band b = whole_picture) {
  render_settings settings = render_default_settings();
  settings.path = isa_path(isa);
  settings.workers = workers;
  if (force_tiles) settings.path.tile_threshold = 0;
  return render_with(settings, b);
}

// Every part of a rendering that must not depend on the path taken.
inline void expect_same_rendering(const rendering &got, const rendering &ref) {
  EXPECT_TRUE(got.pixels == ref.pixels);
  EXPECT_EQ(got.titles, ref.titles);
  EXPECT_EQ(got.rays, ref.rays);
  EXPECT_EQ(got.shadow_rays, ref.shadow_rays);
  EXPECT_EQ(got.tests, ref.tests);
  EXPECT_EQ(got.head, ref.head);
  EXPECT_EQ(got.statistics, ref.statistics);
}

#endif
