// bench_tree.cpp - the block tree's build and walk on big meshes, a second
// rendering after the camera moved (the copy, its order and the tree of the
// first are there), and a 1M scan with slivers against the same scan
// without them:
//   build/<mesh>     intersection_tree_build over the current copy, all workers;
//   trace/<mesh>     the 262,144 camera rays of a moved camera, as the render
//                    driver sends them (rows of 512, tiles of 16), all
//                    workers, the copy, the tree and the eye's table made;
//   second/<mesh>    ray_trace after the camera moved (headless);
//   embree/<mesh>    where Embree was found: the same rays traced alone
//                    (rtcIntersect1, its default build made before).
// Meshes: scan1M, scan4M (a noisy sphere of 250,000 or 1,000,000 triangles,
// each split into four, as bench_cull's scan1M), grid1M (bench_cull's
// shuffled grid) and sliver1M (scan1M with a sliver over every fifth face:
// two corners of the face and a third beside the middle of their edge, at
// 1/a of the edge's length, a log-uniform in 10^3 .. 10^6, lifted 10^-4
// off the face; 1.2M triangles). The summary prints the ratios.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_camera.h"
#include "bench_scene.h"
#include "block_tree.h"
#include "camera_math.h"
#include "framebuffer.h"
#include "instruction_sets.h"
#include "render.h"
#include "render_internal.h"
#include "triangle_copy.h"

#ifdef BENCH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

// Builds synthetic triangle meshes and times, for each, the tree build, the tracing of one camera
// image, a second rendering and, where compiled in, the same rays in Embree. The makers fill verts
// and tris; use_case copies them into the scene's global arrays and prepares the intersection data
// before a timed loop starts. main registers the benchmarks mesh by mesh, so the mesh remembered
// in current serves its whole group, then prints times and ratios from the recorder. The
// benchmarks share the scene's camera, so those that trace set its position themselves.
std::vector<vec3> verts;
std::vector<triangle> tris;

// The unit cross product of the two edges leaving corner 0, so the order of the corners decides
// which way the normal points.
vec3 normal_of(const triangle &t) {
  return v3_normalize(
      v3_crossprod(v3_subtract(verts[t.v[1]], verts[t.v[0]]), v3_subtract(verts[t.v[2]], verts[t.v[0]])));
}
// The corners must be in verts before the call, because the normal is computed from them here and
// stored with the triangle.
void add_triangle(int a, int b, int c) {
  triangle t = {{a, b, c}, {0, 0, 0}, 0};
  t.n = normal_of(t);
  tris.push_back(t);
}

// Lays out (stacks + 1) * (slices + 1) vertices by latitude and longitude and joins them into 2 *
// stacks * slices triangles. Indices are counted from 0, so verts must be empty on entry. The
// columns j = 0 and j = slices lie on the same meridian but are separate vertices with their own
// noise, so the seam is not welded; the same holds for the vertices at each pole.
void noisy_sphere(bench_rng &rng, float r, int stacks, int slices, double noise) {
  // The noise is a fraction of the distance between stacks: 250 stacks, r = 1 and noise 0.25 give
  // pi / 250 * 0.25, about 0.0031, as the largest shift per coordinate.
  const double step = M_PI / stacks * noise * r;
  for (int i = 0; i <= stacks; i++)
    for (int j = 0; j <= slices; j++) {
      const double lat = M_PI * i / stacks, lon = 2 * M_PI * j / slices;
      verts.push_back(v3_create((float)(r * sin(lat) * cos(lon) + step * (2 * rng.uniform() - 1)),
                                (float)(r * sin(lat) * sin(lon) + step * (2 * rng.uniform() - 1)),
                                (float)(r * cos(lat) + step * (2 * rng.uniform() - 1))));
    }
  for (int i = 0; i < stacks; i++)
    for (int j = 0; j < slices; j++) {
      // A row holds slices + 1 vertices, so b is the vertex one stack further on: with 500 slices,
      // i = 1 and j = 0 give a = 501 and b = 1002.
      const int a = i * (slices + 1) + j, b = a + slices + 1;
      add_triangle(a, b, b + 1);
      add_triangle(a, b + 1, a + 1);
    }
}

// Splits each face of a noisy sphere into four at jittered edge midpoints. 250 stacks and 500
// slices give 250,000 coarse faces and so 1,000,000 triangles.
void make_scan(int stacks) {
  bench_rng rng{1};
  noisy_sphere(rng, 1, stacks, 2 * stacks, 0.25);
  std::vector<triangle> coarse;
  // Moves the coarse faces out and leaves tris empty, so the loop below can append the small
  // triangles without touching the list it walks.
  coarse.swap(tris);
  const double jitter = M_PI / stacks * 0.05;
  for (const triangle &t : coarse) {
    // mid[e] lies on the edge from corner e to corner e + 1. Every face makes its own three
    // midpoints with their own jitter, so two neighbours do not share the midpoint of their common
    // edge and small gaps or overlaps can appear there.
    int mid[3];
    for (int e = 0; e < 3; e++) {
      const vec3 m = v3_multiply(v3_add(verts[t.v[e]], verts[t.v[(e + 1) % 3]]), 0.5f);
      mid[e] = (int)verts.size();
      verts.push_back(v3_add(m, v3_create((float)(jitter * (2 * rng.uniform() - 1)),
                                          (float)(jitter * (2 * rng.uniform() - 1)),
                                          (float)(jitter * (2 * rng.uniform() - 1)))));
    }
    // Three corner triangles and the middle one, all in the corner order of the parent, so their
    // normals point to the same side.
    add_triangle(t.v[0], mid[0], mid[2]);
    add_triangle(mid[0], t.v[1], mid[1]);
    add_triangle(mid[2], mid[1], t.v[2]);
    add_triangle(mid[0], mid[1], mid[2]);
  }
}

void make_scan1m() { make_scan(250); }
void make_scan4m() { make_scan(500); }

// A flat square from -1 to 1 at z = 0 with 708 * 708 vertices and 2 * 707 * 707 = 999,698
// triangles.
void make_grid1m() {
  bench_rng rng{2};
  const int w = 707;
  for (int y = 0; y <= w; y++)
    for (int x = 0; x <= w; x++) verts.push_back(v3_create(-1 + 2.0f * x / w, -1 + 2.0f * y / w, 0));
  for (int y = 0; y < w; y++)
    for (int x = 0; x < w; x++) {
      const int a = y * (w + 1) + x;
      add_triangle(a, a + 1, a + w + 2);
      add_triangle(a, a + w + 2, a + w + 1);
    }
  // Shuffling takes away the spatial order of the triangle list, so neighbours in the array are no
  // longer neighbours in space.
  for (int m = (int)tris.size() - 1; m > 0; m--) std::swap(tris[m], tris[rng.below(m + 1)]);
  // A rotation changes which corner comes first but keeps the winding, so the stored normal stays
  // valid: a shift of 2 turns (a, b, c) into (c, a, b).
  for (triangle &t : tris) std::rotate(t.v, t.v + rng.below(3), t.v + 3);
}

void make_sliver1m() {
  make_scan1m();
  bench_rng rng{7};
  // Taken before the loop, since add_triangle lengthens tris and the slivers must not get slivers
  // of their own.
  const size_t faces = tris.size();
  for (size_t k = 0; k < faces; k += 5) {
    // Copied, as are the corners below: the push_back calls may move both vectors and would leave
    // references dangling.
    const triangle t = tris[k];
    const vec3 a = verts[t.v[0]], b = verts[t.v[1]], c = verts[t.v[2]];
    // Uniform in the exponent: a draw of 0.5 gives 10^4.5, about 31,600, so each decade of aspect
    // ratios is equally likely.
    const double aspect = std::pow(10.0, 3 + 3 * rng.uniform());
    // Towards c, across the edge ab, in the face's plane.
    const vec3 ab = v3_subtract(b, a), n = t.n;
    // The normal and ab are perpendicular, and their cross product in this order points to the
    // side of ab where c lies.
    const vec3 across = v3_normalize(v3_crossprod(n, ab));
    const float len = v3_length(ab);
    const vec3 mid = v3_multiply(v3_add(a, b), 0.5f);
    const vec3 lift = v3_multiply(n, 1e-4f);
    (void)c;
    const int base = (int)verts.size();
    verts.push_back(v3_add(a, lift));
    verts.push_back(v3_add(b, lift));
    verts.push_back(v3_add(v3_add(mid, v3_multiply(across, (float)(len / aspect))), lift));
    add_triangle(base, base + 1, base + 2);
  }
}

// A mesh by name and maker. The name is the second half of the benchmark names and of the
// recorder's keys; make appends to verts and tris and expects both empty.
struct scene_case {
  const char *name;
  void (*make)();
};
const scene_case cases[] = {
    {"scan1M", make_scan1m}, {"sliver1M", make_sliver1m}, {"grid1M", make_grid1m}, {"scan4M", make_scan4m}};

// The mesh now in the scene, compared by address with the entries of cases; null until the first
// use_case.
const scene_case *current = nullptr;
// Returns at once if the mesh is already loaded, in which case the camera stays where the last
// benchmark left it. Otherwise the order matters: the arrays and counts are complete before
// scene_changed, and the preparation comes last.
void use_case(const scene_case *c) {
  if (current == c) return;
  verts.clear();
  tris.clear();
  c->make();
  scene_reset();
  scene_vertices = (vec3 *)malloc(sizeof(vec3) * verts.size());
  scene_triangles = (triangle *)malloc(sizeof(triangle) * tris.size());
  std::copy(verts.begin(), verts.end(), scene_vertices);
  std::copy(tris.begin(), tris.end(), scene_triangles);
  scene_num_vertices = (int)verts.size();
  scene_num_triangles = (int)tris.size();
  scene_changed();
  scene_camera_lookat = v3_create(0, 0, 0);
  scene_camera_position = v3_create(2.4f, -1.6f, 1.2f);
  intersection_prepare_on(render_cpu_count());
  current = c;
}

// The eye of the second rendering: the first one's, turned a little about z.
void move_camera() { scene_camera_position = v3_create(2.5f, -1.45f, 1.2f); }

std::vector<byte> pixels((size_t)framebuffer_width * framebuffer_height * 3);

// Each pass builds over the copy that use_case had prepared, so making the mesh and the copy is
// not timed.
void build(benchmark::State &state, const scene_case *c) {
  use_case(c);
  for (auto _ : state) intersection_tree_build(intersection_current_copy(), render_cpu_count());
}

void trace(benchmark::State &state, const scene_case *c) {
  use_case(c);
  move_camera();
  // Done after the camera has moved and before the timed loop, so the passes measure tracing
  // alone.
  intersection_prepare_origin(scene_camera_position);
  const camera_frame frame = make_camera_frame(scene_camera_position, scene_camera_lookat);
  const int workers = render_cpu_count();
  std::vector<intersection_tree_stats> stats(workers);
  long long hits = 0;
  for (auto _ : state) {
    std::vector<long long> found(workers, 0);
    std::vector<std::thread> threads;
    std::atomic<int> next_row{0};  // rows taken as the workers come free, as the render driver does
    // Cleared in every pass, so after the loop the statistics belong to the last image alone and
    // can be divided by the rays of one image.
    for (int w = 0; w < workers; w++) stats[w] = intersection_tree_stats{0, 0};
    for (int w = 0; w < workers; w++)
      threads.emplace_back([&, w] {
        intersection_counts counts = {0, 0, 0};
        intersection_count_into(&counts);
        intersection_tree_count_into(&stats[w]);
        std::vector<vec3> dirs(framebuffer_width);
        std::vector<intersection_point> ips(framebuffer_width);
        std::vector<int> hit(framebuffer_width);
        // The atomic increment hands each row to exactly one worker; a worker stops when it draws
        // a number past the last row.
        for (int j; (j = next_row++) < framebuffer_height;) {
          for (int i = 0; i < framebuffer_width; i++) dirs[i] = camera_ray(frame, i, j);
          intersection_nearest_tile(ips.data(), hit.data(), scene_camera_position, dirs.data(), framebuffer_width);
          for (int h : hit) found[w] += h;
        }
        // Detached before the thread ends, because counts lives on its stack.
        intersection_tree_count_into(nullptr);
        intersection_count_into(nullptr);
      });
    for (std::thread &t : threads) t.join();
    hits = 0;
    for (long long f : found) hits += f;
  }
  double nodes = 0, blocks = 0;
  for (const intersection_tree_stats &s : stats) nodes += (double)s.node_tests, blocks += (double)s.block_tests;
  const double rays = (double)framebuffer_width * framebuffer_height;
  state.counters["hits"] = (double)hits;
  state.counters["nodes_per_ray"] = nodes / rays;
  state.counters["blocks_per_ray"] = blocks / rays;
}

// Times only the rendering from the moved eye. The first position is restored and rendered with
// the clock stopped in each pass, so every timed rendering follows a camera move.
void second(benchmark::State &state, const scene_case *c) {
  use_case(c);
  framebuffer = pixels.data();
  FILE *saved = stderr;
  stderr = fopen("/dev/null", "w");
  for (auto _ : state) {
    state.PauseTiming();
    scene_camera_position = v3_create(2.4f, -1.6f, 1.2f);
    ray_trace(nullptr);  // the first rendering
    move_camera();
    state.ResumeTiming();
    ray_trace(nullptr);
  }
  fclose(stderr);
  stderr = saved;
}

#ifdef BENCH_EMBREE
// Copies the scene into Embree's own buffers and commits it before the timed loop, then shares out
// rows as trace does, with one rtcIntersect1 call per ray.
void embree(benchmark::State &state, const scene_case *c) {
  use_case(c);
  move_camera();
  const int workers = render_cpu_count();
  char config[64];
  snprintf(config, sizeof config, "threads=%d", workers);
  RTCDevice device = rtcNewDevice(config);
  RTCScene scene = rtcNewScene(device);
  RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  float *vb = (float *)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                               (size_t)scene_num_vertices);
  unsigned *ib = (unsigned *)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                     3 * sizeof(unsigned), (size_t)scene_num_triangles);
  for (int v = 0; v < scene_num_vertices; v++) {
    vb[3 * v] = scene_vertices[v].x;
    vb[3 * v + 1] = scene_vertices[v].y;
    vb[3 * v + 2] = scene_vertices[v].z;
  }
  for (int t = 0; t < scene_num_triangles; t++)
    for (int k = 0; k < 3; k++) ib[3 * t + k] = (unsigned)scene_triangles[t].v[k];
  rtcCommitGeometry(g);
  rtcAttachGeometry(scene, g);
  // The scene holds its own reference after the attach, so this one can be dropped;
  // rtcReleaseScene later lets go of the geometry too.
  rtcReleaseGeometry(g);
  rtcCommitScene(scene);
  const camera_frame frame = make_camera_frame(scene_camera_position, scene_camera_lookat);
  long long hits = 0;
  for (auto _ : state) {
    std::vector<long long> found(workers, 0);
    std::vector<std::thread> threads;
    std::atomic<int> next_row{0};
    for (int w = 0; w < workers; w++)
      threads.emplace_back([&, w] {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (int j; (j = next_row++) < framebuffer_height;)
          for (int i = 0; i < framebuffer_width; i++) {
            const vec3 d = camera_ray(frame, i, j);
            // Filled anew for each ray, because a hit overwrites tfar and the hit fields. geomID
            // must start as invalid, since a miss leaves it unchanged and the count below relies
            // on that.
            RTCRayHit rh;
            rh.ray.org_x = scene_camera_position.x;
            rh.ray.org_y = scene_camera_position.y;
            rh.ray.org_z = scene_camera_position.z;
            rh.ray.dir_x = d.x;
            rh.ray.dir_y = d.y;
            rh.ray.dir_z = d.z;
            rh.ray.tnear = 0;
            rh.ray.tfar = 1e6f;
            rh.ray.mask = ~0u;
            rh.ray.flags = 0;
            rh.ray.time = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            found[w] += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
          }
      });
    for (std::thread &t : threads) t.join();
    hits = 0;
    for (long long f : found) hits += f;
  }
  rtcReleaseScene(scene);
  rtcReleaseDevice(device);
  state.counters["hits"] = (double)hits;
}
#endif

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  for (const scene_case &c : cases) {
    const std::string n = c.name;
    // Real time is measured because the work runs in other threads, whose processor time the main
    // thread's clock would miss. The address of c stays valid until the run, as cases has static
    // storage.
    benchmark::RegisterBenchmark(("build/" + n).c_str(), build, &c)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    benchmark::RegisterBenchmark(("trace/" + n).c_str(), trace, &c)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    benchmark::RegisterBenchmark(("second/" + n).c_str(), second, &c)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#ifdef BENCH_EMBREE
    benchmark::RegisterBenchmark(("embree/" + n).c_str(), embree, &c)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
#endif
  }
  bench_recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  printf("\n%d workers, default instruction set %s\n", render_cpu_count(), intersection_isa_name(intersection_default_isa()));
  for (const scene_case &c : cases) {
    const std::string n = c.name;
    const double tr = rec.seconds["trace/" + n], e = rec.seconds["embree/" + n];
    // A mesh whose trace did not run, for instance because of a benchmark filter, has no time to
    // compare and is left out.
    if (tr <= 0) continue;
    printf("%-9s build %6.1f ms  trace %6.1f ms  second rendering %6.1f ms", c.name, rec.seconds["build/" + n] * 1e3,
           tr * 1e3, rec.seconds["second/" + n] * 1e3);
    if (e > 0) printf("  embree trace %5.1f ms (trace / embree %.2f, second / embree %.2f)", e * 1e3, tr / e,
                      rec.seconds["second/" + n] / e);
    printf("\n");
  }
  const double plain = rec.seconds["trace/scan1M"], thin = rec.seconds["trace/sliver1M"];
  if (plain > 0 && thin > 0) printf("slivers: trace sliver1M / scan1M %.2f, second rendering %.2f\n", thin / plain,
                                    rec.seconds["second/sliver1M"] / rec.seconds["second/scan1M"]);
  return 0;
}
