// bench_meshes.h - the big scenes of bench_cull, made deterministically
// (the same bits on every run and standard library) straight into the scene
// arrays, each array allocated once at its final size as a loader leaves it,
// so that a process's peak memory is the scene's own plus what a rendering
// adds:
//   scan<N>      a subdivided scan-like mesh: a noisy unit sphere of
//                stacks x 2 stacks quads (two triangles each, row by row),
//                every triangle split into four at its edges' midpoints
//                (shared with the neighbour across the edge, moved a
//                little), the children in their parent's order;
//   grid<N>      a square grid of squares in z = 0 spanning [-1, 1]^2, its
//                triangles shuffled and each one's corners rotated to a
//                random first corner;
//   slivers1M    scan1M with a sliver added after every fifth face:
//                200,000 thin triangles of aspect ratio (longest edge over
//                height) 10^3 to 10^6, log-uniform, each lying just above
//                its face, parallel to the face's first edge, as a CAD
//                tessellation leaves them along fillets and seams;
//   spheres1M    1,000,000 spheres of radius 0.0021 centred on a noisy unit
//                sphere (a Fibonacci lattice), the extent of scan1M;
//   empty        nothing at all.
// Triangle normals are the mesh loader's (loader_normal). No lights (the
// shaders cast no further rays).
#ifndef BENCH_MESHES_H
#define BENCH_MESHES_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_scene.h"
#include "loader_normal.h"
#include "scene.h"
#include "v3math.h"

enum bench_mesh_kind_big { bench_big_scan, bench_big_grid, bench_big_slivers, bench_big_spheres, bench_big_empty };

// One scene of the comparison: its name and what makes it.
struct bench_big_mesh {
  const char *name;
  int kind;  // bench_mesh_kind_big
  int size;  // scan: stacks of the coarse sphere; grid: squares a side; spheres: count
  int opt_in;  // 1: only with bench_cull --30m
};

static const bench_big_mesh bench_big_meshes[] = {
    {"scan1M", bench_big_scan, 250, 0},          // 1,000,000 triangles
    {"grid1M", bench_big_grid, 707, 0},          // 999,698
    {"scan4M", bench_big_scan, 500, 0},          // 4,000,000
    {"grid4M", bench_big_grid, 1414, 0},         // 3,998,792
    {"scan16M", bench_big_scan, 1000, 0},        // 16,000,000
    {"grid16M", bench_big_grid, 2828, 0},        // 15,994,368
    {"scan30M", bench_big_scan, 1369, 1},        // 29,986,576
    {"grid30M", bench_big_grid, 3873, 1},        // 29,999,258
    {"slivers1M", bench_big_slivers, 250, 0},    // 1,000,000 + 200,000 slivers
    {"spheres1M", bench_big_spheres, 1000000, 0},
    {"empty", bench_big_empty, 0, 0},
};

// What bench_make_mesh made: the counts and the scene's own bytes (12 a
// vertex, 28 a triangle, 20 a sphere), and for slivers the aspect ratios
// their float corners actually have.
struct bench_mesh_info {
  long long vertices, triangles, spheres;
  long long array_bytes;
  double sliver_aspect_min, sliver_aspect_max;
};

static inline void bench_mesh_fail(const char *what) {
  fprintf(stderr, "bench: no memory for %s\n", what);
  exit(1);
}

// The vertex array has one vertex more than it holds, never read by the
// tracer: Embree reads the last vertex with a 16-byte load.
static inline void bench_allocate_scene(long long nv, long long nt, long long ns) {
  scene_reset();
  scene_vertices = (vec3 *)malloc(sizeof(vec3) * (size_t)(nv + 1));
  scene_triangles = (triangle *)malloc(sizeof(triangle) * (size_t)(nt > 0 ? nt : 1));
  scene_spheres = (sphere *)malloc(sizeof(sphere) * (size_t)(ns > 0 ? ns : 1));
  if (!scene_vertices || !scene_triangles || !scene_spheres) bench_mesh_fail("the scene arrays");
  memset(&scene_vertices[nv], 0, sizeof(vec3));
}

static inline triangle bench_triangle(int a, int b, int c) {
  triangle t = {{a, b, c}, {0, 0, 0}, 0};
  t.n = loader_normal(scene_vertices[a], scene_vertices[b], scene_vertices[c]);
  return t;
}

// A value in [-1, 1).
static inline double bench_signed(bench_rng &rng) { return 2 * rng.uniform() - 1; }

// scan: stacks x 2 stacks quads of a unit sphere, every vertex moved by up
// to a quarter of the grid spacing along each axis; each of the quad's two
// triangles split into four, the midpoints moved by up to a twentieth.
// Vertices: the grid, then the midpoints of the row edges, the column edges
// and the diagonals. Writes 8 * stacks * slices triangles from index 0.
static inline long long bench_scan_vertices(int stacks) {
  const long long s = stacks, l = 2LL * stacks;
  return (s + 1) * (l + 1) + (s + 1) * l + s * (l + 1) + s * l;
}

static inline void bench_fill_scan(int stacks) {
  const int s = stacks, l = 2 * stacks;
  bench_rng rng{1};
  const double step = M_PI / s * 0.25, jitter = M_PI / s * 0.05;
  vec3 *v = scene_vertices;
  for (int i = 0; i <= s; i++)
    for (int j = 0; j <= l; j++) {
      const double lat = M_PI * i / s, lon = 2 * M_PI * j / l;
      const double x = sin(lat) * cos(lon) + step * bench_signed(rng);
      const double y = sin(lat) * sin(lon) + step * bench_signed(rng);
      const double z = cos(lat) + step * bench_signed(rng);
      v[(long long)i * (l + 1) + j] = v3_create((float)x, (float)y, (float)z);
    }
  const long long grid = (long long)(s + 1) * (l + 1);
  const long long row_edges = grid, col_edges = row_edges + (long long)(s + 1) * l,
                  diagonals = col_edges + (long long)s * (l + 1);
  auto corner = [&](int i, int j) { return (int)((long long)i * (l + 1) + j); };
  auto row_edge = [&](int i, int j) { return (int)(row_edges + (long long)i * l + j); };        // (i, j)-(i, j+1)
  auto col_edge = [&](int i, int j) { return (int)(col_edges + (long long)i * (l + 1) + j); };  // (i, j)-(i+1, j)
  auto diagonal = [&](int i, int j) { return (int)(diagonals + (long long)i * l + j); };        // (i, j)-(i+1, j+1)
  auto midpoint = [&](int m, int a, int b) {
    const vec3 c = v3_multiply(v3_add(v[a], v[b]), 0.5f);
    v[m] = v3_add(c, v3_create((float)(jitter * bench_signed(rng)), (float)(jitter * bench_signed(rng)),
                               (float)(jitter * bench_signed(rng))));
  };
  for (int i = 0; i <= s; i++)
    for (int j = 0; j < l; j++) midpoint(row_edge(i, j), corner(i, j), corner(i, j + 1));
  for (int i = 0; i < s; i++)
    for (int j = 0; j <= l; j++) midpoint(col_edge(i, j), corner(i, j), corner(i + 1, j));
  for (int i = 0; i < s; i++)
    for (int j = 0; j < l; j++) midpoint(diagonal(i, j), corner(i, j), corner(i + 1, j + 1));
  long long k = 0;
  // Triangle (p0, p1, p2) with edge midpoints m01, m12, m20 into four.
  auto split = [&](int p0, int p1, int p2, int m01, int m12, int m20) {
    scene_triangles[k++] = bench_triangle(p0, m01, m20);
    scene_triangles[k++] = bench_triangle(m01, p1, m12);
    scene_triangles[k++] = bench_triangle(m20, m12, p2);
    scene_triangles[k++] = bench_triangle(m01, m12, m20);
  };
  for (int i = 0; i < s; i++)
    for (int j = 0; j < l; j++) {
      const int a = corner(i, j), b = corner(i + 1, j), b1 = corner(i + 1, j + 1), a1 = corner(i, j + 1);
      split(a, b, b1, col_edge(i, j), row_edge(i + 1, j), diagonal(i, j));
      split(a, b1, a1, diagonal(i, j), col_edge(i, j + 1), row_edge(i, j));
    }
}

static inline void bench_fill_grid(int w) {
  bench_rng rng{2};
  for (int y = 0; y <= w; y++)
    for (int x = 0; x <= w; x++)
      scene_vertices[(long long)y * (w + 1) + x] = v3_create(-1 + 2.0f * x / w, -1 + 2.0f * y / w, 0);
  const long long nt = 2LL * w * w;
  long long k = 0;
  for (int y = 0; y < w; y++)
    for (int x = 0; x < w; x++) {
      const int a = y * (w + 1) + x;
      scene_triangles[k++] = triangle{{a, a + 1, a + w + 2}, {0, 0, 0}, 0};
      scene_triangles[k++] = triangle{{a, a + w + 2, a + w + 1}, {0, 0, 0}, 0};
    }
  for (long long m = nt - 1; m > 0; m--) {  // Fisher-Yates
    const long long o = (long long)(rng.uniform() * (double)(m + 1));
    const triangle t = scene_triangles[m];
    scene_triangles[m] = scene_triangles[o];
    scene_triangles[o] = t;
  }
  for (long long m = 0; m < nt; m++) {
    triangle &t = scene_triangles[m];
    const int r = rng.below(3), c[3] = {t.v[0], t.v[1], t.v[2]};
    t = bench_triangle(c[r], c[(r + 1) % 3], c[(r + 2) % 3]);
  }
}

// Longest edge squared over twice the area, in double from the float corners.
static inline double bench_aspect(vec3 a, vec3 b, vec3 c) {
  const double u[3] = {(double)b.x - a.x, (double)b.y - a.y, (double)b.z - a.z};
  const double w[3] = {(double)c.x - a.x, (double)c.y - a.y, (double)c.z - a.z};
  const double e[3] = {(double)c.x - b.x, (double)c.y - b.y, (double)c.z - b.z};
  const double x[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  const double area2 = sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  double longest = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  longest = fmax(longest, w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  longest = fmax(longest, e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  return area2 > 0 ? longest / area2 : INFINITY;
}

// The faces of scan1M spread apart to make room, a sliver after every fifth:
// face k moves to k + k / 5, its sliver (k % 5 == 4) follows it. A sliver
// of aspect a on face (A, B, C) with normal n and centroid c: its long
// edge, of length L = max(2 |AB|, a * 4e-7), runs along AB through
// c + n |AB| / 8 (just above the face), its apex at height L / a beside the
// edge's middle in the face's plane. The floor on L keeps the height at
// 4e-7, a few float steps at the unit sphere's coordinates, so that the
// float corners keep the aspect asked for.
static inline void bench_add_slivers(long long faces, long long first_vertex, bench_mesh_info *info) {
  bench_rng rng{5};
  const long long slivers = faces / 5;
  for (long long k = faces - 1; k >= 0; k--) scene_triangles[k + k / 5] = scene_triangles[k];
  info->sliver_aspect_min = INFINITY;
  info->sliver_aspect_max = 0;
  for (long long q = 0; q < slivers; q++) {
    const long long k = 5 * q + 4, at = k + k / 5;
    const triangle f = scene_triangles[at];
    const vec3 a = scene_vertices[f.v[0]], b = scene_vertices[f.v[1]], c = scene_vertices[f.v[2]];
    const double aspect = pow(10.0, 3 + 3 * rng.uniform());
    const vec3 ab = v3_subtract(b, a);
    const double e = v3_length(ab);
    const double len = fmax(2 * e, aspect * 4e-7), height = len / aspect;
    const vec3 t = v3_normalize(ab), side = v3_normalize(v3_crossprod(f.n, t));
    const vec3 centre = v3_add(v3_multiply(v3_add(v3_add(a, b), c), 1.0f / 3), v3_multiply(f.n, (float)(e / 8)));
    const long long p = first_vertex + 3 * q;
    scene_vertices[p] = v3_subtract(centre, v3_multiply(t, (float)(len / 2)));
    scene_vertices[p + 1] = v3_add(centre, v3_multiply(t, (float)(len / 2)));
    scene_vertices[p + 2] = v3_add(centre, v3_multiply(side, (float)height));
    scene_triangles[at + 1] = bench_triangle((int)p, (int)p + 1, (int)p + 2);
    const double real = bench_aspect(scene_vertices[p], scene_vertices[p + 1], scene_vertices[p + 2]);
    info->sliver_aspect_min = fmin(info->sliver_aspect_min, real);
    info->sliver_aspect_max = fmax(info->sliver_aspect_max, real);
  }
}

// n spheres on a Fibonacci lattice of the unit sphere, each centre moved
// along the radius by up to a quarter of the lattice spacing; radius 0.6
// spacings, so that neighbours overlap into a bumpy shell.
static inline void bench_fill_spheres(int n) {
  bench_rng rng{6};
  const double spacing = sqrt(4 * M_PI / n), golden = M_PI * (3 - sqrt(5.0));
  for (int k = 0; k < n; k++) {
    const double z = 1 - (2.0 * k + 1) / n, r = sqrt(1 - z * z), phi = golden * k;
    const double radial = 1 + 0.25 * spacing * bench_signed(rng);
    scene_spheres[k].center = v3_create((float)(radial * r * cos(phi)), (float)(radial * r * sin(phi)),
                                        (float)(radial * z));
    scene_spheres[k].radius = (float)(0.6 * spacing);
    scene_spheres[k].material = 0;
  }
}

// bench_make_mesh - the scene becomes mesh m (the arrays released and made
// anew, scene_changed called); returns its counts.
static inline bench_mesh_info bench_make_mesh(const bench_big_mesh &m) {
  bench_mesh_info info = {0, 0, 0, 0, 0, 0};
  long long nv = 0, nt = 0, ns = 0;
  switch (m.kind) {
    case bench_big_scan:
    case bench_big_slivers:
      nv = bench_scan_vertices(m.size);
      nt = 16LL * m.size * m.size;
      if (m.kind == bench_big_slivers) {
        bench_allocate_scene(nv + 3 * (nt / 5), nt + nt / 5, 0);
        bench_fill_scan(m.size);
        bench_add_slivers(nt, nv, &info);
        nv += 3 * (nt / 5);
        nt += nt / 5;
      } else {
        bench_allocate_scene(nv, nt, 0);
        bench_fill_scan(m.size);
      }
      break;
    case bench_big_grid:
      nv = (long long)(m.size + 1) * (m.size + 1);
      nt = 2LL * m.size * m.size;
      bench_allocate_scene(nv, nt, 0);
      bench_fill_grid(m.size);
      break;
    case bench_big_spheres:
      ns = m.size;
      bench_allocate_scene(0, 0, ns);
      bench_fill_spheres(m.size);
      break;
    default:
      bench_allocate_scene(0, 0, 0);
      break;
  }
  scene_num_vertices = (int)nv;
  scene_num_triangles = (int)nt;
  scene_num_spheres = (int)ns;
  scene_changed();
  info.vertices = nv;
  info.triangles = nt;
  info.spheres = ns;
  info.array_bytes = 12 * nv + 28 * nt + 20 * ns;
  return info;
}

#endif
