/*
 * render.cpp - the render driver: one camera ray per pixel of the current
 * view into the framebuffer, progress through the title function the caller
 * passes, timing and ray statistics on standard error.
 *
 * Rows are computed by worker threads (and by the calling thread while it
 * waits), each taking the next row from a shared atomic counter, into a
 * colour buffer. The calling thread - in the program the GLUT thread, the
 * only one that may call GL or GLUT, and so the title function - takes the
 * rows in order as they complete, stores each row's pixels with put_pixel in
 * pixel order and then shows the progress title, so titles, pixels and their
 * order are those of one thread. Workers count into counters of their own,
 * added into the global counters when the image is done; the colours come
 * from ray_color (or ray_color_tile for big meshes), which give every pixel
 * the same bits on any thread.
 */
#include "render.h"

#include <sched.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "camera_math.h"
#include "framebuffer.h"
#include "intersection.h"
#include "render_internal.h"
#include "scene.h"
#include "shaders.h"
#include "window_titles.h"

/* The default clock: the wall clock of the day. */
static void wall_clock(struct timeval *tv) { gettimeofday(tv, nullptr); }

/* Said when the query data finds no memory and the rendering runs without it. */
#define RENDER_SHORT_OF_MEMORY \
  "Not enough memory for the ray tracer's search structures: this rendering tests every triangle and will be slow"

/* Level of a camera ray; levels 0 to 2 are traced. */
static const int camera_ray_level = 0;

/* The camera of one rendering; read-only while rows are computed. */
typedef struct render_frame {
  vec3 eye;
  vec3 forward_vector, right_vector, up_vector;
  float image_plane_width, image_plane_height;
  int use_tiles;              /* rows go through ray_color_tile */
  render_title_fn show_title; /* null: no titles */
  int workers;                /* threads that compute rows, at least 1 */
} render_frame;

/*
 * One band of rows computed by several threads: the rows are handed out
 * through next_row, each row's colours go to its own slice of colors, and
 * done[k] (under lock, announced through row_done) tells the emitting thread
 * that row first + k is complete. Shared by the threads of one band only.
 */
typedef struct band_work {
  const render_frame *f;
  int first, count;
  std::vector<vec3> colors; /* count rows of framebuffer_width colours */
  std::atomic<int> next_row;
  std::mutex lock;
  std::condition_variable row_done;
  std::vector<char> done;
} band_work;

/* One thread's counters on a cache line of their own: a counter written next
 * to data that other threads read (or count) would bounce that line between
 * cores. */
struct alignas(64) worker_counts {
  intersection_counts c;
};

/* ---- helpers ---- */

static render_frame make_frame(void);
static void compute_row(const render_frame *f, int j, vec3 *colors);
static void emit_row(const render_frame *f, int j, const vec3 *colors);
static bool reserve_band(band_work *b);
static void render_band_alone(const render_frame *f, int first, int count);
static int take_row(band_work *b);
static std::vector<std::thread> start_workers(band_work *b, std::vector<worker_counts> &counts);
static void emit_rows_in_order(band_work *b);
static void merge_counts(const std::vector<worker_counts> &counts);
static void render_band(const render_frame *f, int first, int count);
static render_frame begin_rendering(render_title_fn show_title, const render_settings *settings, int *complete);
static void end_line_on_interrupt(int sig);
static void newline_on_interrupt(bool on);

/* Camera frame: forward towards the target, right and up in the picture; the
 * image plane at distance 1 along forward_vector, spanning VFOV (degrees)
 * vertically and the framebuffer's aspect horizontally. up_vector needs no
 * normalising: its two factors are orthonormal. */
static render_frame make_frame(void) {
  render_frame f;
  f.eye = scene_camera_position;
  vec3 up_vector = v3_create(0.0f, 0.0f, 1.0f);
  f.forward_vector = v3_normalize(v3_subtract(scene_camera_lookat, scene_camera_position));
  f.right_vector = v3_normalize(v3_crossprod(f.forward_vector, up_vector));
  f.up_vector = v3_crossprod(f.right_vector, f.forward_vector);

  const double vfov_radians = VFOV / 180.0 * camera_pi;
  f.image_plane_height = (float)(2.0 * tan(vfov_radians / 2.0));
  f.image_plane_width = f.image_plane_height * ((float)framebuffer_width / (float)framebuffer_height);
  f.use_tiles = 0;
  f.show_title = nullptr;
  f.workers = 1;
  return f;
}

/* The colours of row j (framebuffer_width of them) into colors. */
static void compute_row(const render_frame *f, int j, vec3 *colors) {
  /* Row 0 is the top of the picture: the offset along up_vector shrinks as j grows. */
  const float sy = (0.5f - ((float)j + 0.5f) / (float)framebuffer_height) * f->image_plane_height;
  /* The row's ray directions first, in the colour buffer, then each
   * replaced by its colour; the tile query splits the row into the tiles
   * its kernels take. */
  for (int i = 0; i < framebuffer_width; i++) {
    /* Each ray passes through the centre of its pixel. */
    const float sx = (((float)i + 0.5f) / (float)framebuffer_width - 0.5f) * f->image_plane_width;
    colors[i] = v3_add(v3_add(f->forward_vector, v3_multiply(f->right_vector, sx)), v3_multiply(f->up_vector, sy));
  }
  if (f->use_tiles) {
    ray_color_tile(camera_ray_level, f->eye, colors, framebuffer_width, colors);
  } else {
    for (int i = 0; i < framebuffer_width; i++) colors[i] = ray_color(camera_ray_level, f->eye, colors[i]);
  }
}

/* Row j's pixels in pixel order, then the progress title. Calling thread only. */
static void emit_row(const render_frame *f, int j, const vec3 *colors) {
  for (int i = 0; i < framebuffer_width; i++) put_pixel(i, j, colors[i].x, colors[i].y, colors[i].z);
  if (f->show_title == nullptr) return;
  char buf[128];
  snprintf(buf, sizeof buf, "%s%.0f%% done", WINDOW_TITLE_RENDERING, 100.0 * j / framebuffer_height);
  f->show_title(buf);
}

/* The colour buffer and row flags of the whole band; false when there is no
 * room for them, and the band is then rendered alone, one row at a time. */
static bool reserve_band(band_work *b) {
  try {
    b->colors.resize((size_t)b->count * framebuffer_width);
    b->done.assign(b->count, 0);
  } catch (const std::bad_alloc &) {
    b->colors = std::vector<vec3>();
    b->done = std::vector<char>();
    return false;
  }
  return true;
}

/* Rows first .. first + count - 1 on this thread alone, each computed and
 * emitted before the next: one row of colours is all it holds. */
static void render_band_alone(const render_frame *f, int first, int count) {
  std::vector<vec3> row(framebuffer_width);
  for (int k = 0; k < count; k++) {
    compute_row(f, first + k, row.data());
    emit_row(f, first + k, row.data());
  }
}

/* Compute the next row not yet taken and mark it done; 0 when none is left. */
static int take_row(band_work *b) {
  const int k = b->next_row.fetch_add(1);
  if (k >= b->count) return 0;
  compute_row(b->f, b->first + k, &b->colors[(size_t)k * framebuffer_width]);
  {
    std::lock_guard<std::mutex> g(b->lock);
    b->done[k] = 1;
  }
  b->row_done.notify_all();
  return 1;
}

/* Up to counts.size() - 1 worker threads, worker w counting into counts[w]
 * (counts[0] is the calling thread's). A thread that cannot be started is
 * left out: the calling thread computes whatever the others leave. */
static std::vector<std::thread> start_workers(band_work *b, std::vector<worker_counts> &counts) {
  std::vector<std::thread> threads;
  for (size_t w = 1; w < counts.size(); w++) {
    try {
      threads.emplace_back([b, &counts, w]() {
        intersection_count_into(&counts[w].c);
        while (take_row(b)) {
        }
        intersection_count_into(nullptr);
      });
    } catch (const std::exception &) {
      break;  // no thread (or no room to hold one)
    }
  }
  return threads;
}

/* Emit the band's rows in order. While the row it needs next is not done,
 * this thread computes rows too, and waits only when none is left to take. */
static void emit_rows_in_order(band_work *b) {
  for (int k = 0; k < b->count; k++) {
    for (;;) {
      {
        std::unique_lock<std::mutex> g(b->lock);
        if (b->done[k]) break;
        if (b->next_row.load() >= b->count) {
          b->row_done.wait(g, [b, k] { return b->done[k] != 0; });
          break;
        }
      }
      take_row(b);
    }
    emit_row(b->f, b->first + k, &b->colors[(size_t)k * framebuffer_width]);
  }
}

/* Add every thread's counts into the global counters; after the workers joined. */
static void merge_counts(const std::vector<worker_counts> &counts) {
  for (const worker_counts &t : counts) {
    num_rays_shot += t.c.rays_shot;
    num_shadow_rays_shot += t.c.shadow_rays_shot;
    num_triangles_tested += t.c.triangles_tested;
  }
}

/* Rows first .. first + count - 1, on the frame's workers (at most one per
 * row), or on this thread alone when one is all there is or the band's
 * colours find no room. */
static void render_band(const render_frame *f, int first, int count) {
  const int available = f->workers;
  const int workers = available < count ? available : count;
  band_work b;
  b.f = f;
  b.first = first;
  b.count = count;
  b.next_row = 0;
  if (workers <= 1 || !reserve_band(&b)) {
    render_band_alone(f, first, count);
    return;
  }
  std::vector<worker_counts> counts(workers, worker_counts{intersection_counts{0, 0, 0}});
  std::vector<std::thread> threads = start_workers(&b, counts);
  intersection_count_into(&counts[0].c);
  emit_rows_in_order(&b);
  intersection_count_into(nullptr);
  for (std::thread &t : threads) t.join();
  merge_counts(counts);
}

/* Counters reset, the settings' query path, query data for the current
 * scene and eye (made again only when the scene changed; the origin table,
 * where it pays, only when the eye moved), the frame. *complete is 0 when
 * memory for the query data could not be had. */
static render_frame begin_rendering(render_title_fn show_title, const render_settings *settings, int *complete) {
  num_triangles_tested = 0;
  num_shadow_rays_shot = 0;
  num_rays_shot = 0;
  const int workers = settings->workers >= 1 ? settings->workers : 1;
  intersection_use_path(settings->path);
  *complete = intersection_prepare_on(workers);
  render_frame f = make_frame();
  if (intersection_origin_table_pays()) intersection_prepare_origin_on(f.eye, workers);
  f.use_tiles = intersection_use_tiles();
  f.show_title = show_title;
  f.workers = workers;
  return f;
}

/* The signals that end the program with the "Ray tracing ..." line ended:
 * Ctrl-C, and the kill a user or a session manager sends. */
static const int interrupt_signals[] = {SIGINT, SIGTERM};
static const int num_interrupt_signals = (int)(sizeof interrupt_signals / sizeof interrupt_signals[0]);

/* SIGINT or SIGTERM while "Ray tracing ..." waits for the rest of its line:
 * the line is ended, then the process ends as the signal ends it (the
 * parent sees the signal). Only async-signal-safe calls; runs on whichever
 * thread takes it. */
static void end_line_on_interrupt(int sig) {
  static const char newline = '\n';
  if (write(STDERR_FILENO, &newline, 1) < 0) {
    /* nothing else to say it with */
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

/* Turns end_line_on_interrupt on for SIGINT and SIGTERM, or puts the
 * previous actions back. A signal the process ignores (SIGINT in a job
 * started in the background) stays ignored. */
static void newline_on_interrupt(bool on) {
  static struct sigaction previous[num_interrupt_signals];
  for (int k = 0; k < num_interrupt_signals; k++) {
    if (!on) {
      sigaction(interrupt_signals[k], &previous[k], nullptr);
      continue;
    }
    struct sigaction action = {};
    action.sa_handler = end_line_on_interrupt;
    sigemptyset(&action.sa_mask);
    if (sigaction(interrupt_signals[k], nullptr, &previous[k]) == 0 && previous[k].sa_handler != SIG_IGN)
      sigaction(interrupt_signals[k], &action, nullptr);
  }
}

/* ---- public operations ---- */

int render_cpu_count(void) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n >= 1) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n >= 1 ? (int)n : 1;
}

render_settings render_default_settings(void) {
  render_settings s;
  s.workers = render_cpu_count();
  s.path = intersection_default_path();
  s.clock = wall_clock;
  return s;
}

void render_rows(int first, int count) {
  const render_settings s = render_default_settings();
  render_rows_with(first, count, &s);
}

void render_rows_with(int first, int count, const render_settings *settings) {
  if (first < 0) {
    count += first;
    first = 0;
  }
  if (count > framebuffer_height - first) count = framebuffer_height - first;
  int complete;
  const render_frame f = begin_rendering(nullptr, settings, &complete);
  if (count > 0) render_band(&f, first, count);
}

void ray_trace(render_title_fn show_title) {
  const render_settings s = render_default_settings();
  ray_trace_with(show_title, &s);
}

void ray_trace_with(render_title_fn show_title, const render_settings *settings) {
  fprintf(stderr, "Ray tracing ...");
  fflush(stderr);
  newline_on_interrupt(true);

  struct timeval t0, t1;
  settings->clock(&t0);

  int complete;
  const render_frame f = begin_rendering(show_title, settings, &complete);
  /* The slow path is said before it starts, on a line of its own: the
   * "Ray tracing ..." line waits for its time, which then follows on the
   * next line. */
  if (!complete) {
    fprintf(stderr, "\n%s\n", RENDER_SHORT_OF_MEMORY);
    fflush(stderr);
  }
  render_band(&f, 0, framebuffer_height);

  settings->clock(&t1);
  if (show_title != nullptr) show_title(WINDOW_TITLE_DONE);
  newline_on_interrupt(false);

  const float time_taken = (float)(t1.tv_sec - t0.tv_sec) + (float)(t1.tv_usec - t0.tv_usec) / 1000000.0f;
  fprintf(stderr, " done in %.1f seconds\n", time_taken);
  fflush(stderr);

  fprintf(stderr, "... %lld total rays shot, of which %d camera rays and %lld shadow rays\n", num_rays_shot,
          framebuffer_width * framebuffer_height, num_shadow_rays_shot);
  fflush(stderr);

  /* Every camera ray is counted, so num_rays_shot is never 0 here; the guard
   * keeps the average defined all the same. */
  const double avg = num_rays_shot > 0 ? (double)num_triangles_tested / (double)num_rays_shot : 0.0;
  fprintf(stderr, "... %lld triangles intersection tested (avg %.1f tri/ray)\n", num_triangles_tested, avg);
  fflush(stderr);
}
