// bench_cull.cpp - one-shot renderings of big scenes (bench_meshes.h)
// against Embree's best one-shot configurations on the same 262,144 camera
// rays, each case in a process of its own.
//
//   bench_cull [--30m] [--repeat=N] [--meshes=a,b,...] [--log=FILE]
//       the comparison: every case of every scene in a fresh process (this
//       program started again with --benchmark_filter naming the case), one
//       after the other; then the table of ratios. --30m adds the 30M
//       scenes; --repeat runs each case N times (each in its own process,
//       a case of over 10 s once) and keeps the shortest times; the cases'
//       own output goes to FILE (default bench_cull.log).
//   bench_cull --benchmark_filter=REGEX [other Google Benchmark flags]
//       the cases as plain Google Benchmark runs, in this process.
//
// Cases, each of one iteration (the time reported is its first rendering,
// or Embree's build plus trace):
//   ours/<scene>     the scene made into the scene arrays as a loader
//                    leaves them; ray_trace with a title function that does
//                    nothing, timed from its call to its return (as the
//                    program times it: "Ray tracing ..." to "done in"), at
//                    the start-up view; then the camera turned 10 degrees
//                    about the z axis and a second ray_trace of the same
//                    scene (skipped when the first took over a minute).
//   embree_low1/<scene>     Embree, RTC_BUILD_QUALITY_LOW, rtcIntersect1;
//   embree_low16/<scene>    low, rtcIntersect16 over 4 x 4 pixel tiles;
//   embree_medium1/<scene>  RTC_BUILD_QUALITY_MEDIUM, rtcIntersect1.
//       The device is made with as many threads as the rendering uses and
//       warmed up with a one-triangle scene; then the scene is built over
//       the scene arrays themselves (shared buffers; only spheres are
//       copied, into Embree's points) and the same camera rays traced on
//       that many threads, build and trace timed apart.
// Each case prints one line "cull-result <case> key=value ...": the times
// in ms, the resident memory after the scene was made and the process's
// peak (getrusage ru_maxrss) in KiB, and the scene's own bytes.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_camera.h"
#include "bench_meshes.h"
#include "camera_math.h"
#include "framebuffer.h"
#include "render.h"
#include "render_internal.h"

#ifdef BENCH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

// ---- measuring ----

typedef std::chrono::steady_clock bench_clock;

double ms_since(bench_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(bench_clock::now() - t0).count();
}

// Resident memory now (/proc/self/statm) and the process's peak, in KiB.
long long rss_now_kib() {
  long long pages = 0, resident = 0;
  FILE *f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (fscanf(f, "%lld %lld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long long rss_peak_kib() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

typedef std::vector<std::pair<std::string, double>> result_values;

void print_result(const std::string &name, const result_values &values, benchmark::State &state) {
  printf("cull-result %s", name.c_str());
  for (const auto &v : values) {
    printf(" %s=%.17g", v.first.c_str(), v.second);
    state.counters[v.first] = v.second;
  }
  printf("\n");
  fflush(stdout);
}

void memory_values(result_values *values, const bench_mesh_info &info, long long loaded_kib) {
  values->push_back({"triangles", (double)info.triangles});
  values->push_back({"spheres", (double)info.spheres});
  values->push_back({"array_bytes", (double)info.array_bytes});
  values->push_back({"rss_loaded_kib", (double)loaded_kib});
  values->push_back({"rss_peak_kib", (double)rss_peak_kib()});
}

// ---- the camera ----

// The start-up view of every case, and the eye of the second rendering:
// the start-up eye turned 10 degrees about the z axis through the target.
const vec3 start_eye = {2.4f, -1.6f, 1.2f};
const vec3 target = {0.0f, 0.0f, 0.0f};

vec3 moved_eye() {
  const double a = 10.0 / 180.0 * M_PI;
  return v3_create((float)(start_eye.x * cos(a) - start_eye.y * sin(a)),
                   (float)(start_eye.x * sin(a) + start_eye.y * cos(a)), start_eye.z);
}

void no_title(const char *title) { (void)title; }

// Pixels of the last rendering that are not the white background: the
// camera rays that hit, to set beside Embree's count (the shaders colour
// every hit pure red).
long long hit_pixels() {
  long long n = 0;
  for (int k = 0; k < framebuffer_width * framebuffer_height; k++) n += framebuffer[3 * k + 1] != 255;
  return n;
}

// ---- our renderer ----

// Standard error of the renderings, held in a temporary file while they
// run. Its lines other than the program's time and statistics lines
// ("Ray tracing ...", " done in ...", "... ") are said again on the real
// standard error as "bench: the rendering said: LINE", which the
// comparison shows: a slow path that a rendering announces is seen.
struct stderr_capture {
  int saved;  // the real standard error; -1 when nothing is captured
  FILE *file;
};

stderr_capture capture_stderr() {
  fflush(stderr);
  stderr_capture c = {-1, tmpfile()};
  if (c.file != nullptr) c.saved = dup(STDERR_FILENO);
  if (c.saved >= 0 && dup2(fileno(c.file), STDERR_FILENO) < 0) {
    close(c.saved);
    c.saved = -1;
  }
  return c;
}

void release_stderr(stderr_capture c) {
  if (c.saved < 0) {
    if (c.file != nullptr) fclose(c.file);
    return;
  }
  fflush(stderr);
  dup2(c.saved, STDERR_FILENO);
  close(c.saved);
  rewind(c.file);
  char line[1024];
  while (fgets(line, sizeof line, c.file) != nullptr) {
    if (strncmp(line, "Ray tracing ...", 15) == 0 || strncmp(line, " done in ", 9) == 0 ||
        strncmp(line, "... ", 4) == 0 || line[0] == '\n')
      continue;
    fprintf(stderr, "bench: the rendering said: %s", line);
    if (strchr(line, '\n') == nullptr) fprintf(stderr, "\n");
  }
  fclose(c.file);
}

const double second_rendering_limit_ms = 60000;

void ours(benchmark::State &state, const bench_big_mesh *m) {
  if (framebuffer == nullptr) framebuffer = (byte *)calloc((size_t)framebuffer_width * framebuffer_height, 3);
  for (auto _ : state) {
    const bench_mesh_info info = bench_make_mesh(*m);
    const long long loaded = rss_now_kib();
    scene_camera_position = start_eye;
    scene_camera_lookat = target;
    const stderr_capture said = capture_stderr();
    bench_clock::time_point t0 = bench_clock::now();
    ray_trace(no_title);
    const double first = ms_since(t0);
    const long long hits = hit_pixels();
    double second = -1;
    if (first < second_rendering_limit_ms) {
      scene_camera_position = moved_eye();
      t0 = bench_clock::now();
      ray_trace(no_title);
      second = ms_since(t0);
    }
    release_stderr(said);
    state.SetIterationTime(first / 1e3);
    result_values values = {{"first_ms", first},
                            {"second_ms", second},
                            {"hits", (double)hits},
                            {"workers", (double)render_cpu_count()}};
    if (m->kind == bench_big_slivers) {
      values.push_back({"sliver_aspect_min", info.sliver_aspect_min});
      values.push_back({"sliver_aspect_max", info.sliver_aspect_max});
    }
    memory_values(&values, info, loaded);
    print_result(std::string("ours/") + m->name, values, state);
  }
}

// ---- Embree ----

#ifdef BENCH_EMBREE
struct embree_setup {
  const char *name;
  RTCBuildQuality quality;
  int packets;  // 1: rtcIntersect16 over 4 x 4 tiles; 0: rtcIntersect1
};
const embree_setup embree_setups[] = {{"embree_low1", RTC_BUILD_QUALITY_LOW, 0},
                                      {"embree_low16", RTC_BUILD_QUALITY_LOW, 1},
                                      {"embree_medium1", RTC_BUILD_QUALITY_MEDIUM, 0}};

void embree_error(void *user, RTCError code, const char *message) {
  (void)user;
  fprintf(stderr, "bench: Embree error %d: %s\n", (int)code, message ? message : "");
  exit(1);
}

// A scene of the current scene arrays: the triangles shared with Embree
// (not copied, a 28-byte stride), the spheres copied into the 16-byte
// (centre, radius) points it takes (it fails on the 20-byte records).
RTCScene embree_build(RTCDevice device, RTCBuildQuality quality) {
  RTCScene scene = rtcNewScene(device);
  rtcSetSceneBuildQuality(scene, quality);
  if (scene_num_triangles > 0) {
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(g, quality);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, scene_vertices, 0, sizeof(vec3),
                               (size_t)scene_num_vertices);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, scene_triangles, 0, sizeof(triangle),
                               (size_t)scene_num_triangles);
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
  }
  if (scene_num_spheres > 0) {
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_SPHERE_POINT);
    rtcSetGeometryBuildQuality(g, quality);
    float *p = (float *)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT4, 4 * sizeof(float),
                                                (size_t)scene_num_spheres);
    for (int k = 0; k < scene_num_spheres; k++) {
      p[4 * k] = scene_spheres[k].center.x;
      p[4 * k + 1] = scene_spheres[k].center.y;
      p[4 * k + 2] = scene_spheres[k].center.z;
      p[4 * k + 3] = scene_spheres[k].radius;
    }
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
  }
  rtcCommitScene(scene);
  return scene;
}

void init_ray(RTCRayHit *rh, vec3 o, vec3 d) {
  rh->ray.org_x = o.x;
  rh->ray.org_y = o.y;
  rh->ray.org_z = o.z;
  rh->ray.dir_x = d.x;
  rh->ray.dir_y = d.y;
  rh->ray.dir_z = d.z;
  rh->ray.tnear = 0;
  rh->ray.tfar = 1e6f;
  rh->ray.mask = ~0u;
  rh->ray.id = 0;
  rh->ray.flags = 0;
  rh->ray.time = 0;
  rh->hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh->hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
}

// Rows (or rows of 4 x 4 tiles) taken from a shared counter; returns the hits.
long long embree_trace_rows(RTCScene scene, const camera_frame &f, vec3 eye, int packets, std::atomic<int> *next) {
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  long long hits = 0;
  if (!packets) {
    for (int j; (j = next->fetch_add(1)) < framebuffer_height;)
      for (int i = 0; i < framebuffer_width; i++) {
        RTCRayHit rh;
        init_ray(&rh, eye, camera_ray(f, i, j));
        rtcIntersect1(scene, &context, &rh);
        hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
      }
    return hits;
  }
  alignas(64) RTCRayHit16 rh;
  alignas(64) int valid[16];
  for (int k = 0; k < 16; k++) valid[k] = -1;
  for (int tj; (tj = next->fetch_add(1)) < framebuffer_height / 4;)
    for (int ti = 0; ti < framebuffer_width / 4; ti++) {
      for (int k = 0; k < 16; k++) {
        const vec3 d = camera_ray(f, 4 * ti + k % 4, 4 * tj + k / 4);
        rh.ray.org_x[k] = eye.x;
        rh.ray.org_y[k] = eye.y;
        rh.ray.org_z[k] = eye.z;
        rh.ray.dir_x[k] = d.x;
        rh.ray.dir_y[k] = d.y;
        rh.ray.dir_z[k] = d.z;
        rh.ray.tnear[k] = 0;
        rh.ray.tfar[k] = 1e6f;
        rh.ray.mask[k] = ~0u;
        rh.ray.id[k] = 0;
        rh.ray.flags[k] = 0;
        rh.ray.time[k] = 0;
        rh.hit.geomID[k] = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0][k] = RTC_INVALID_GEOMETRY_ID;
      }
      rtcIntersect16(valid, scene, &context, &rh);
      for (int k = 0; k < 16; k++) hits += rh.hit.geomID[k] != RTC_INVALID_GEOMETRY_ID;
    }
  return hits;
}

long long embree_trace(RTCScene scene, vec3 eye, int workers, int packets) {
  const camera_frame f = make_camera_frame(eye, target);
  std::atomic<int> next(0);
  std::vector<long long> hits(workers, 0);
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; w++)
    threads.emplace_back([&, w] { hits[w] = embree_trace_rows(scene, f, eye, packets, &next); });
  for (std::thread &t : threads) t.join();
  long long all = 0;
  for (long long h : hits) all += h;
  return all;
}

// One triangle built and hit with the case's configuration: Embree's
// threads started and its code paged in before the timed build.
void embree_warm_up(RTCDevice device, const embree_setup &s) {
  RTCScene scene = rtcNewScene(device);
  rtcSetSceneBuildQuality(scene, s.quality);
  RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  float *v = (float *)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3);
  unsigned *ix = (unsigned *)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                     3 * sizeof(unsigned), 1);
  const float corners[9] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};  // in the start-up view
  memcpy(v, corners, sizeof corners);
  ix[0] = 0;
  ix[1] = 1;
  ix[2] = 2;
  rtcCommitGeometry(g);
  rtcAttachGeometry(scene, g);
  rtcReleaseGeometry(g);
  rtcCommitScene(scene);
  std::atomic<int> next(framebuffer_height - 1);  // the last row (or row of tiles) only
  if (s.packets) next = framebuffer_height / 4 - 1;
  embree_trace_rows(scene, make_camera_frame(start_eye, target), start_eye, s.packets, &next);
  rtcReleaseScene(scene);
}

void embree(benchmark::State &state, const bench_big_mesh *m, const embree_setup *s) {
  for (auto _ : state) {
    const bench_mesh_info info = bench_make_mesh(*m);
    const long long loaded = rss_now_kib();
    const int workers = render_cpu_count();
    char config[64];
    snprintf(config, sizeof config, "threads=%d", workers);
    RTCDevice device = rtcNewDevice(config);
    if (device == nullptr) embree_error(nullptr, rtcGetDeviceError(nullptr), "no device");
    rtcSetDeviceErrorFunction(device, embree_error, nullptr);
    embree_warm_up(device, *s);
    bench_clock::time_point t0 = bench_clock::now();
    RTCScene scene = embree_build(device, s->quality);
    const double build = ms_since(t0);
    t0 = bench_clock::now();
    const long long hits = embree_trace(scene, start_eye, workers, s->packets);
    const double trace = ms_since(t0);
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    state.SetIterationTime((build + trace) / 1e3);
    result_values values = {{"build_ms", build},
                            {"trace_ms", trace},
                            {"total_ms", build + trace},
                            {"hits", (double)hits},
                            {"workers", (double)workers}};
    memory_values(&values, info, loaded);
    print_result(std::string(s->name) + "/" + m->name, values, state);
  }
}
#endif

// ---- the comparison: every case in a process of its own ----

typedef std::map<std::string, double> case_values;

// Runs one case in a fresh process; its output goes to log, and its lines
// that begin "bench: " (what went wrong, what a rendering said) to
// standard error too. Values empty when the case failed.
case_values run_case(const std::string &exe, const std::string &name, FILE *log) {
  const std::string command = "'" + exe + "' '--benchmark_filter=^" + name + "(/|$)' 2>&1";
  fprintf(log, "== %s\n", name.c_str());
  fflush(log);
  case_values values;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return values;
  char line[4096];
  const std::string tag = "cull-result " + name + " ";
  while (fgets(line, sizeof line, p) != nullptr) {
    fputs(line, log);
    if (strncmp(line, "bench: ", 7) == 0) fprintf(stderr, "%s: %s", name.c_str(), line);
    if (strncmp(line, tag.c_str(), tag.size()) != 0) continue;
    for (char *tok = strtok(line + tag.size(), " \n"); tok != nullptr; tok = strtok(nullptr, " \n")) {
      char *eq = strchr(tok, '=');
      if (eq == nullptr) continue;
      *eq = 0;
      values[tok] = strtod(eq + 1, nullptr);
    }
  }
  const int status = pclose(p);
  if (status != 0) {
    fprintf(stderr, "bench_cull: case %s failed (status %d); its output is in the log\n", name.c_str(), status);
    values.clear();
  }
  return values;
}

// Keeps the shortest of each time over repetitions, the rest from the first.
void keep_best(case_values *best, const case_values &run) {
  if (best->empty()) {
    *best = run;
    return;
  }
  for (const auto &v : run) {
    const std::string &k = v.first;
    const bool time = k.size() > 3 && k.compare(k.size() - 3, 3, "_ms") == 0;
    if (time && v.second >= 0 && ((*best)[k] < 0 || v.second < (*best)[k])) (*best)[k] = v.second;
  }
}

double longest_ms(const case_values &v) {
  double t = 0;
  for (const char *k : {"first_ms", "second_ms", "total_ms"})
    if (v.count(k)) t = std::max(t, v.at(k));
  return t;
}

std::string cpu_line(const char *key) {
  FILE *f = fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return "?";
  char line[512];
  std::string value = "?";
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strncmp(line, key, strlen(key)) != 0) continue;
    const char *colon = strchr(line, ':');
    if (colon == nullptr) continue;
    value = colon + 1;
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\n") + 1);
    break;
  }
  fclose(f);
  return value;
}

// "12.3 ms", or "-" for a missing figure.
std::string ms(double v) {
  if (!(v >= 0)) return "-";
  char b[32];
  snprintf(b, sizeof b, v < 10 ? "%.2f ms" : "%.1f ms", v);
  return b;
}
std::string ratio(double a, double b) {
  if (!(a >= 0) || !(b > 0)) return "-";
  char s[32];
  snprintf(s, sizeof s, "%.2f", a / b);
  return s;
}
const char *verdict(double a, double b, double limit) {
  if (!(a >= 0) || !(b > 0)) return "not measured";
  return a / b <= limit ? "met" : "MISSED";
}

double get(const std::map<std::string, case_values> &all, const std::string &name, const char *key) {
  auto c = all.find(name);
  if (c == all.end()) return -1;
  auto v = c->second.find(key);
  return v == c->second.end() ? -1 : v->second;
}

// The best Embree configuration of a scene by build + trace, and the
// shortest trace of any of them.
struct embree_best {
  std::string name;
  double total = -1, trace = -1;
};

embree_best best_embree(const std::map<std::string, case_values> &all, const std::string &scene) {
  embree_best b;
#ifdef BENCH_EMBREE
  for (const embree_setup &s : embree_setups) {
    const std::string n = std::string(s.name) + "/" + scene;
    const double total = get(all, n, "total_ms"), trace = get(all, n, "trace_ms");
    if (total >= 0 && (b.total < 0 || total < b.total)) {
      b.total = total;
      b.name = s.name;
    }
    if (trace >= 0 && (b.trace < 0 || trace < b.trace)) b.trace = trace;
  }
#else
  (void)all;
  (void)scene;
#endif
  return b;
}

void print_table(const std::map<std::string, case_values> &all, const std::vector<const bench_big_mesh *> &meshes,
                 int repeat) {
  printf("\nCPU: %s, family %s model %s; %d workers; %s\n", cpu_line("model name").c_str(),
         cpu_line("cpu family").c_str(), cpu_line("model\t").c_str(), render_cpu_count(),
         repeat > 1 ? "shortest of the repetitions, each in its own process" : "one process per case");
#ifdef BENCH_EMBREE
  printf("Embree %s\n", RTC_VERSION_STRING);
#else
  printf("Embree not built in: no baseline\n");
#endif
  const double title_cost = get(all, "ours/empty", "second_ms");
  printf("Empty scene (the 512 progress titles, rows and threads): first %s, second %s\n\n",
         ms(get(all, "ours/empty", "first_ms")).c_str(), ms(title_cost).c_str());
  printf("| scene | triangles | first | Embree best build + trace | first / Embree (<= 1) | second | Embree trace "
         "| second / (3 x trace + empty) (<= 1) | peak RSS | arrays | peak / arrays |\n");
  printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const bench_big_mesh *m : meshes) {
    if (m->kind == bench_big_empty) continue;
    const std::string ours = std::string("ours/") + m->name;
    const embree_best e = best_embree(all, m->name);
    const double first = get(all, ours, "first_ms"), second = get(all, ours, "second_ms");
    const double bound = e.trace >= 0 && title_cost >= 0 ? 3 * e.trace + title_cost : -1;
    const double peak = get(all, ours, "rss_peak_kib") * 1024, arrays = get(all, ours, "array_bytes");
    const double tris = get(all, ours, "triangles"), spheres = get(all, ours, "spheres");
    char count[64];
    snprintf(count, sizeof count, spheres > 0 ? "%.0f spheres" : "%.0f", spheres > 0 ? spheres : tris);
    printf("| %s | %s | %s | %s (%s) | %s | %s | %s | %s | %.0f MB | %.0f MB | %s |\n", m->name, count,
           ms(first).c_str(), ms(e.total).c_str(), e.name.empty() ? "-" : e.name.c_str(), ratio(first, e.total).c_str(),
           ms(second).c_str(), ms(e.trace).c_str(), ratio(second, bound).c_str(), peak / 1e6, arrays / 1e6,
           ratio(peak, arrays).c_str());
  }
#ifdef BENCH_EMBREE
  printf("\n| scene | configuration | build | trace | build + trace | hits | peak RSS / arrays |\n");
  printf("|---|---|---|---|---|---|---|\n");
  for (const bench_big_mesh *m : meshes) {
    const std::string o = std::string("ours/") + m->name;
    if (m->kind != bench_big_empty && all.find(o) != all.end())
      printf("| %s | ours, first rendering | | | %s | %.0f | %s |\n", m->name, ms(get(all, o, "first_ms")).c_str(),
             get(all, o, "hits"), ratio(get(all, o, "rss_peak_kib") * 1024, get(all, o, "array_bytes")).c_str());
    for (const embree_setup &s : embree_setups) {
      const std::string n = std::string(s.name) + "/" + m->name;
      if (all.find(n) == all.end()) continue;
      printf("| %s | %s | %s | %s | %s | %.0f | %s |\n", m->name, s.name, ms(get(all, n, "build_ms")).c_str(),
             ms(get(all, n, "trace_ms")).c_str(), ms(get(all, n, "total_ms")).c_str(), get(all, n, "hits"),
             ratio(get(all, n, "rss_peak_kib") * 1024, get(all, n, "array_bytes")).c_str());
    }
  }
#endif
  printf("\nTargets:\n");
  for (const bench_big_mesh *m : meshes) {
    if (m->kind != bench_big_scan && m->kind != bench_big_grid) continue;
    const std::string ours = std::string("ours/") + m->name;
    const embree_best e = best_embree(all, m->name);
    const double first = get(all, ours, "first_ms"), second = get(all, ours, "second_ms");
    const double bound = e.trace >= 0 && title_cost >= 0 ? 3 * e.trace + title_cost : -1;
    printf("  %-9s first <= 1.0 x Embree's best build + trace: %s (%s); second <= 3 x trace + empty: %s (%s)\n",
           m->name, ratio(first, e.total).c_str(), verdict(first, e.total, 1.0), ratio(second, bound).c_str(),
           verdict(second, bound, 1.0));
  }
  const double scan = get(all, "ours/scan1M", "first_ms");
  const double slivers = get(all, "ours/slivers1M", "first_ms"), spheres = get(all, "ours/spheres1M", "first_ms");
  printf("  slivers1M first <= 2 x scan1M first: %s (%s); second rendering %s x scan1M's\n", ratio(slivers, scan).c_str(),
         verdict(slivers, scan, 2.0),
         ratio(get(all, "ours/slivers1M", "second_ms"), get(all, "ours/scan1M", "second_ms")).c_str());
  printf("  spheres1M first <= 2 x scan1M first: %s (%s)\n", ratio(spheres, scan).c_str(), verdict(spheres, scan, 2.0));
  const embree_best e_scan = best_embree(all, "scan1M"), e_slivers = best_embree(all, "slivers1M"),
                    e_spheres = best_embree(all, "spheres1M");
  printf("  (Embree on the same: slivers1M %s x scan1M's best build + trace, trace %s x; spheres1M %s x, trace %s x)\n",
         ratio(e_slivers.total, e_scan.total).c_str(), ratio(e_slivers.trace, e_scan.trace).c_str(),
         ratio(e_spheres.total, e_scan.total).c_str(), ratio(e_spheres.trace, e_scan.trace).c_str());
  for (const char *n : {"scan16M", "grid16M", "scan30M", "grid30M"}) {
    const std::string ours = std::string("ours/") + n;
    const double peak = get(all, ours, "rss_peak_kib") * 1024, arrays = get(all, ours, "array_bytes");
    if (peak < 0) continue;
    printf("  %-9s peak RSS <= 3 x the arrays: %s (%s)\n", n, ratio(peak, arrays).c_str(), verdict(peak, arrays, 3.0));
  }
  const double aspect_min = get(all, "ours/slivers1M", "sliver_aspect_min");
  if (aspect_min > 0)
    printf("  (slivers1M: aspect ratios of the float slivers %.3g to %.3g)\n", aspect_min,
           get(all, "ours/slivers1M", "sliver_aspect_max"));
}

int usage() {
  fprintf(stderr, "usage: bench_cull [--30m] [--repeat=N] [--meshes=a,b,...] [--log=FILE]\n"
                  "       bench_cull --benchmark_filter=REGEX [Google Benchmark flags]\n");
  return 2;
}

int compare(int argc, char **argv) {
  int big = 0, repeat = 1;
  std::string only, log_name = "bench_cull.log";
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--30m")
      big = 1;
    else if (a.compare(0, 9, "--repeat=") == 0 && atoi(a.c_str() + 9) >= 1)
      repeat = atoi(a.c_str() + 9);
    else if (a.compare(0, 9, "--meshes=") == 0)
      only = "," + a.substr(9) + ",";
    else if (a.compare(0, 6, "--log=") == 0)
      log_name = a.substr(6);
    else
      return usage();
  }
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    fprintf(stderr, "bench_cull: cannot find its own program file\n");
    return 1;
  }
  exe[n] = 0;
  FILE *log = fopen(log_name.c_str(), "w");
  if (log == nullptr) {
    fprintf(stderr, "bench_cull: cannot write %s\n", log_name.c_str());
    return 1;
  }
  std::vector<const bench_big_mesh *> meshes;
  for (const bench_big_mesh &m : bench_big_meshes) {
    const bool named = only.find("," + std::string(m.name) + ",") != std::string::npos;
    if (only.empty() ? (!m.opt_in || big) : named) meshes.push_back(&m);
  }
  std::map<std::string, case_values> all;
  for (const bench_big_mesh *m : meshes) {
    std::vector<std::string> names = {std::string("ours/") + m->name};
#ifdef BENCH_EMBREE
    if (m->kind != bench_big_empty)
      for (const embree_setup &s : embree_setups) names.push_back(std::string(s.name) + "/" + m->name);
#endif
    // Repetitions round the cases, so that a busy spell of the machine hits
    // one repetition of each rather than every repetition of one, each
    // round starting one case later (the first process after another
    // scene's was often slow); a case that took over 10 s runs once (the
    // noise is small against it).
    for (int r = 0; r < repeat; r++)
      for (size_t c = 0; c < names.size(); c++) {
        const std::string &name = names[(c + r) % names.size()];
        if (r > 0 && (all.find(name) == all.end() || longest_ms(all[name]) > 10000)) continue;
        const case_values v = run_case(exe, name, log);
        if (v.empty()) continue;
        keep_best(&all[name], v);
        const case_values &b = all[name];
        fprintf(stderr, "%-22s", name.c_str());
        for (const char *k : {"first_ms", "second_ms", "build_ms", "trace_ms"})
          if (b.count(k)) fprintf(stderr, " %s %s", k, ms(b.at(k)).c_str());
        fprintf(stderr, "  peak %.0f MB\n", b.count("rss_peak_kib") ? b.at("rss_peak_kib") / 1024 : 0.0);
      }
  }
  fclose(log);
  print_table(all, meshes, repeat);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  bool benchmark_flags = false;
  for (int i = 1; i < argc; i++) benchmark_flags |= strncmp(argv[i], "--benchmark", 11) == 0;
  if (!benchmark_flags) return compare(argc, argv);
  benchmark::Initialize(&argc, argv);
  for (const bench_big_mesh &m : bench_big_meshes) {
    benchmark::RegisterBenchmark((std::string("ours/") + m.name).c_str(), ours, &m)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
#ifdef BENCH_EMBREE
    if (m.kind != bench_big_empty)
      for (const embree_setup &s : embree_setups)
        benchmark::RegisterBenchmark((std::string(s.name) + "/" + m.name).c_str(), embree, &m, &s)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
#endif
  }
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
