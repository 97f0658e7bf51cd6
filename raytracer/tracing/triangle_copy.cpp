/*
 * triangle_copy.cpp - the kernels' structure-of-arrays copy of the scene's
 * triangles: its memory, when a preparation may keep it, and the fill of
 * its lanes; the block tree is built over the copy whenever the copy is
 * made. The lanes' order (lane_order.cpp), the first edge slot of each
 * lane (edge_slots.cpp) and each block's normal cone (normal_cones.cpp)
 * come from their own files; the origin table of the camera's eye is
 * origin_table.cpp's.
 *
 * The copy is written only by intersection_prepare(_on), while no query
 * runs; the queries only read it. A preparation runs on the caller's
 * workers from start to end: the vertex box, the sort keys, every radix
 * pass and the lane fill are split between them, and the memory is first
 * touched by the thread that fills it (no zeroing pass), so its page
 * faults are taken in parallel too.
 */
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "block_tree.h"
#include "edge_slots.h"
#include "intersection.h"
#include "lane_order.h"
#include "normal_cones.h"
#include "origin_table.h"
#include "parallel.h"
#include "scene.h"
#include "sphere_tree.h"
#include "triangle_copy.h"

intersection_prepare_stats intersection_prepare_statistics = {0, 0, 0, 0, 0, 0, 0, 0};

/* ---- state of the triangle copy ---- */

/* Per lane: the normal and three corners (12 floats), the scene index and
 * the anchor slot; per block the cone (4 doubles) and the lowest scene
 * index. The origin table (a float a lane) has an allocation of its own
 * (origin_table.cpp). soa_floats_read: the floats per triangle a query
 * reads. */
enum {
  soa_lane_floats = 12,
  soa_floats_read = soa_lane_floats,
  soa_bytes_per_lane = soa_lane_floats * sizeof(float) + sizeof(int) + 1,
  soa_bytes_per_block = 4 * sizeof(double) + sizeof(int)
};

static intersection_soa soa;       /* the copy; soa.count triangles */
static void *soa_block = nullptr;  /* one allocation behind soa's arrays */
static int soa_capacity = 0;       /* padded lanes the allocation holds */
static int soa_built = 0;          /* 1 once a preparation made the copy */
static int soa_tree_built = 0;     /* 1 when the tree over this copy was built */
/* The scene the copy was made from: its generation, arrays and counts. */
static unsigned long long soa_generation = 0;
static const vec3 *soa_vertices = nullptr;
static const triangle *soa_triangles = nullptr;
static int soa_num_triangles = 0;
static int soa_num_vertices = 0;

static int soa_is_current(void);
static void fill_block(int b);
static void record_scene(void);

/* ---- memory ---- */

/* Aligned to 64 bytes, the widest kernel's vectors and a cache line. No
 * huge pages are asked for (madvise): on the machine measured their first
 * touch took longer than that of small pages (the copy of a first
 * rendering of 4M triangles 230-285 ms against 170-200 ms, same run), and
 * first touch is much of a first preparation. */
void *intersection_allocate(size_t bytes) {
  const size_t align = 64;
  // The start of the allocation is kept just before the aligned block.
  if (bytes > SIZE_MAX - align - sizeof(void *)) return nullptr;
  char *raw = (char *)::operator new(bytes + align + sizeof(void *), std::nothrow);
  if (!raw) return nullptr;
  char *p = (char *)(((uintptr_t)raw + sizeof(void *) + align - 1) / align * align);
  memcpy(p - sizeof(void *), &raw, sizeof raw);
  return p;
}

void intersection_release(void *p) {
  if (!p) return;
  char *raw;
  memcpy(&raw, (char *)p - sizeof(void *), sizeof raw);
  ::operator delete(raw);
}

/* The allocation for 'capacity' lanes, laid out as soa's arrays: normal,
 * corners, cones, indices, lowest indices, anchor slots. */
static size_t soa_bytes(size_t capacity) {
  return capacity * soa_bytes_per_lane + capacity / INTERSECTION_BLOCK * soa_bytes_per_block;
}

static void lay_out(size_t cap) {
  float *f = (float *)soa_block;
  intersection_soa3 *arrays[4] = {&soa.n, &soa.v[0], &soa.v[1], &soa.v[2]};
  for (int k = 0; k < 4; k++) {
    arrays[k]->x = f + (3 * k + 0) * cap;
    arrays[k]->y = f + (3 * k + 1) * cap;
    arrays[k]->z = f + (3 * k + 2) * cap;
  }
  soa.cone = (double *)(f + soa_lane_floats * cap);
  soa.index = (int *)(soa.cone + 4 * (cap / INTERSECTION_BLOCK));
  soa.block_lowest_index = soa.index + cap;
  soa.anchor_slot = (unsigned char *)(soa.block_lowest_index + cap / INTERSECTION_BLOCK);
}

/* ---- the triangle copy ---- */

void intersection_prepare(void) { (void)intersection_prepare_on(1); }

/*
 * When the copy may be reused. The copy is made from the scene arrays and
 * records the scene generation, the two arrays and their counts; a
 * preparation that finds all of them as recorded keeps the copy, its order
 * and its tree, and only the origin table follows the eye. That is exact as
 * long as every write of the scene arrays (a vertex, a triangle, a count or
 * an array pointer) is followed, before the next preparation, by a raise
 * of scene_generation. The writers, and how each raises it:
 *  - scene.cpp: every scene line (classify_line raises it before it reads
 *    anything, and no preparation runs while a line is read), so the mesh
 *    merge (merge_mesh), which takes over or appends the loader's arrays
 *    and offsets their indices, and the sphere and light lines; and
 *    scene_reset. The loader (plymodel.cpp) writes only its own ply_
 *    arrays of the load in progress, inside a mesh line; the scene arrays
 *    it hands over are written by nobody afterwards.
 *  - the tests' scene fixture (set_scene, tests/support/scene_fixture.cpp),
 *    and the tests that edit the arrays in place (test_queries.cpp,
 *    test_block_tree.cpp, test_render.cpp), which call scene_changed after
 *    the edit; the stale-copy test changes counts and pointers, which the
 *    check below sees without the generation.
 *  - the benchmarks' scenes (bench_scene.h, bench_cull.cpp,
 *    bench_prepare.cpp, bench_intersect.cpp), which call scene_changed
 *    after writing the arrays.
 *  - the fuzz harness reads scenes only through read_scene,
 *    scene_process_line and scene_reset; the preview and the literal
 *    baseline only read.
 * Nothing else writes them: the scene arrays are read-only after
 * read_scene (scene.h). The counts and pointers are compared as well, which
 * costs nothing and keeps a writer that grows the arrays without
 * scene_changed on the scalar path rather than on a stale copy.
 */
static int soa_is_current(void) {
  return soa_built && soa_generation == scene_generation && soa_num_triangles == scene_num_triangles &&
         soa_num_vertices == scene_num_vertices && soa_vertices == scene_vertices &&
         soa_triangles == scene_triangles;
}

static void record_scene(void) {
  soa_generation = scene_generation;
  soa_vertices = scene_vertices;
  soa_triangles = scene_triangles;
  soa_num_triangles = scene_num_triangles;
  soa_num_vertices = scene_num_vertices;
}

/* The tree over the copy; 0 when it found no memory (the queries then test
 * every block). */
static int build_tree(int workers) {
  const auto t0 = std::chrono::steady_clock::now();
  soa_tree_built = intersection_tree_build(&soa, workers);
  intersection_prepare_statistics.trees++;
  intersection_prepare_statistics.tree_seconds = intersection_seconds_since(t0);
  return soa_tree_built;
}

int intersection_prepare_on(int workers) {
  if (workers < 1) workers = 1;
  // The spheres' tree follows the same rule: kept while the scene is
  // unchanged; without room, the spheres' linear loops.
  if (!intersection_sphere_tree_current()) (void)intersection_sphere_tree_build(workers);
  if (soa_is_current()) {
    intersection_prepare_statistics.reuses++;
    // A tree that found no memory last time is tried again.
    return soa_tree_built || build_tree(workers);
  }
  soa_built = 0;
  soa_tree_built = 0;
  intersection_prepare_statistics.preparations++;
  const int count = scene_num_triangles > 0 && scene_triangles ? scene_num_triangles : 0;
  // The padded lane count must fit an int and the copy's bytes a size_t
  // (not a given on 32-bit targets); a bigger scene stays on the scalar path.
  const long long padded_ll = ((long long)count + INTERSECTION_BLOCK - 1) / INTERSECTION_BLOCK * INTERSECTION_BLOCK;
  if (padded_ll > INT_MAX || (unsigned long long)padded_ll > SIZE_MAX / (2 * soa_bytes_per_lane)) return 0;
  const int padded = (int)padded_ll;

  // The old copy and tree go before anything of the new one is made, so
  // they never share memory with its sort keys; the new copy is fresh
  // memory, first touched by the threads that fill it.
  intersection_tree_release();
  intersection_release(soa_block);
  intersection_origin_table_release();
  soa_block = nullptr;
  soa_capacity = 0;
  {
    const int capacity = padded > 0 ? padded : INTERSECTION_BLOCK;
    soa_block = intersection_allocate(soa_bytes((size_t)capacity));
    if (!soa_block) {
      soa_capacity = 0;  // out of memory: stay on the scalar path, which needs no copy
      return 0;
    }
    soa_capacity = capacity;
  }
  const size_t cap = (size_t)soa_capacity;
  lay_out(cap);
  soa.count = count;
  soa.padded = padded;

  // The order first, its keys, radix buffers and digit counts in the
  // corners' arrays (36 bytes a lane; the two key buffers take 16), which
  // are written afterwards.
  auto t0 = std::chrono::steady_clock::now();
  uint64_t *keys = (uint64_t *)soa.v[0].x;
  const size_t corner_bytes = 3 * 3 * sizeof(float) * cap, key_bytes = 2 * sizeof(uint64_t) * (size_t)count;
  if (!intersection_copy_order(count, soa.index, keys, (int *)(keys + 2 * (size_t)count),
                               (corner_bytes - key_bytes) / sizeof(int), workers))
    return 0;
  intersection_prepare_statistics.order_seconds = intersection_seconds_since(t0);

  t0 = std::chrono::steady_clock::now();
  intersection_parallel_for(padded / INTERSECTION_BLOCK, 256, workers, [](int first, int end) {
    for (int b = first; b < end; b++) {
      // The next blocks' triangles and corners are asked for ahead: the
      // triangles four blocks on (their indices are known), the corners
      // two blocks on (whose triangles were asked for two blocks ago).
      // Lanes past the count have no index yet (fill_block sets it).
      for (int k = (b + 4) * INTERSECTION_BLOCK; b + 4 < end && k < (b + 5) * INTERSECTION_BLOCK && k < soa.count; k++)
        __builtin_prefetch(&scene_triangles[soa.index[k]]);
      for (int k = (b + 2) * INTERSECTION_BLOCK; b + 2 < end && k < (b + 3) * INTERSECTION_BLOCK && k < soa.count; k++)
        for (int c = 0; c < 3; c++) {
          const int v = scene_triangles[soa.index[k]].v[c];
          if (v >= 0 && v < scene_num_vertices) __builtin_prefetch(&scene_vertices[v]);
        }
      fill_block(b * INTERSECTION_BLOCK);
    }
  });
  intersection_prepare_statistics.copy_seconds = intersection_seconds_since(t0);
  soa_built = 1;
  record_scene();
  return build_tree(workers);
}

const intersection_soa *intersection_current_copy(void) { return soa_is_current() ? &soa : nullptr; }

int intersection_lane_triangle(int k) {
  return soa_is_current() && k >= 0 && k < soa.padded ? soa.index[k] : -1;
}

long long intersection_copy_bytes_read(void) {
  return (long long)soa.padded * soa_floats_read * (long long)sizeof(float);
}

/* The block of lanes b .. b + INTERSECTION_BLOCK - 1 from their scene
 * triangles (soa.index set): normals, corners from the first edge slot
 * on, anchor slots, the block's cone and lowest scene index; padding lanes
 * all zero with index -1. Every byte of the block is written here, which is
 * what first touches the copy's memory. */
static void fill_block(int b) {
  const int m = b + INTERSECTION_BLOCK < soa.count ? INTERSECTION_BLOCK : soa.count - b;
  // The lanes' corners c[corner][axis][lane] and normals n[axis][lane],
  // zero where no triangle is.
  alignas(16) float c[3][3][INTERSECTION_BLOCK] = {}, n[3][INTERSECTION_BLOCK] = {};
  vec3 normal[INTERSECTION_BLOCK];
  int lowest = INT_MAX;
  for (int l = 0; l < INTERSECTION_BLOCK; l++) {
    normal[l] = vec3{0, 0, 0};
    if (l >= m) {
      soa.index[b + l] = -1;
      continue;
    }
    const int t = soa.index[b + l];
    if (t < lowest) lowest = t;
    const triangle tri = scene_triangles[t];
    int in_range = 1;
    for (int k = 0; k < 3; k++)
      if (tri.v[k] < 0 || tri.v[k] >= scene_num_vertices) in_range = 0;
    // The loader never keeps such a triangle; should one appear, its lane
    // keeps the zero normal, which the parallel test rejects for every
    // finite direction.
    if (!in_range) continue;
    normal[l] = tri.n;
    n[0][l] = tri.n.x, n[1][l] = tri.n.y, n[2][l] = tri.n.z;
    for (int k = 0; k < 3; k++) {
      const vec3 v = scene_vertices[tri.v[k]];
      c[k][0][l] = v.x, c[k][1][l] = v.y, c[k][2][l] = v.z;
    }
  }
  int first[INTERSECTION_BLOCK];
  intersection_first_slots(c, n, m, first);
  for (int l = 0; l < INTERSECTION_BLOCK; l++) {
    const int k = b + l, f = first[l];
    soa.n.x[k] = n[0][l];
    soa.n.y[k] = n[1][l];
    soa.n.z[k] = n[2][l];
    for (int j = 0; j < 3; j++) {
      const int from = (f + j) % 3;
      soa.v[j].x[k] = c[from][0][l];
      soa.v[j].y[k] = c[from][1][l];
      soa.v[j].z[k] = c[from][2][l];
    }
    soa.anchor_slot[k] = (unsigned char)((3 - f) % 3);  // slot j holds corner (f + j) mod 3
  }
  soa.block_lowest_index[b / INTERSECTION_BLOCK] = lowest;
  intersection_fill_cone(normal, m, soa.cone + 4 * (b / INTERSECTION_BLOCK));
}
