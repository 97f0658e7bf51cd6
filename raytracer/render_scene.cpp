/*
 * render_scene.cpp - the ray tracer from the command line: the picture of a
 * scene at one of the six stored viewpoints, without a window, a display or
 * GL.
 *
 * Usage: render_scene SCENE.scn [--view N] [--out FILE.ppm] [--png FILE.png]
 *                     [--sheet FILE.png]
 *   --view N          the camera of viewpoint N, 1 to 6 (default 1: the
 *                     start-up camera), as keys '1' to '6' set it
 *   --out FILE.ppm    the plain PPM file that 'r' then 's' would save in the
 *                     window, by the same save
 *   --png FILE.png    the same pixels as a PNG
 *   --sheet FILE.png  the six viewpoints in one PNG, three a row (1 to 3 on
 *                     top, 4 to 6 below), each tile a whole rendering
 *   --help            the usage on standard output, status 0
 * Without --out, --png and --sheet it writes image.ppm in the current
 * directory, as 's' does. An option's value also goes after '=' (--view=3);
 * "--" ends the options. An option given twice takes its last value.
 *
 * The scene is read as raytracer reads it (the same messages on the same
 * streams, the same FATAL lines, status 255), and each rendering is the
 * window's: the same driver on every CPU, the same three statistics lines
 * on standard error. With --sheet the scene is read once and rendered six
 * times; --out and --png then take viewpoint N's rendering of the six.
 *
 * Status: 0 when every file was written; 1 for a bad call (an unknown
 * option, a viewpoint outside 1 to 6, an option without its value, no scene
 * or two: the usage line on standard error, nothing read or written) and
 * when a file could not be written (its save's message on standard error,
 * the earlier file left as it was; the other files are still written);
 * 255 for the fatal errors of the scene.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera_math.h"
#include "console.h"
#include "fatal.h"
#include "framebuffer.h"
#include "image_png.h"
#include "render.h"
#include "scene.h"
#include "terminal_text.h"

/* What the command line asks for. */
typedef struct render_call {
  const char *scene;
  int view;          /* 1 to 6 */
  const char *out;   /* the PPM file, or null */
  const char *png;   /* the PNG of the same pixels, or null */
  const char *sheet; /* the PNG of the six viewpoints, or null */
} render_call;

enum { call_run, call_bad, call_help };

/* The sheet: three tiles a row, two rows. */
static const int sheet_columns = 3;
static const int sheet_rows = 2;

/* ---- helpers ---- */

/* The usage line, the program's name written as every echo is. */
static void print_usage(FILE *f, const char *program) {
  fputs("Usage: ", f);
  put_terminal_name(program, f);
  fputs(" SCENE.scn [--view N] [--out FILE.ppm] [--png FILE.png] [--sheet FILE.png]\n", f);
}

static void print_help(const char *program) {
  print_usage(stdout, program);
  fputs("  --view N          the camera of viewpoint N, 1 to 6 (default 1, the start-up camera)\n"
        "  --out FILE.ppm    the plain PPM image ('r' then 's' in the window); image.ppm when no file is named\n"
        "  --png FILE.png    the same pixels as a PNG\n"
        "  --sheet FILE.png  the six viewpoints in one PNG, 1 to 3 on top, 4 to 6 below\n",
        stdout);
}

/* The viewpoint number of text, "1" to "6"; 0 for anything else. */
static int parse_view(const char *text) {
  if (text[0] >= '1' && text[0] <= '6' && text[1] == '\0') return text[0] - '0';
  return 0;
}

/*
 * Read the command line into c: call_run, call_bad (unknown option, value
 * missing, empty or out of range, no scene or two) or call_help (--help
 * before anything wrong).
 */
static int parse_call(int argc, char **argv, render_call *c) {
  static const char *const options[] = {"--view", "--out", "--png", "--sheet"};
  *c = render_call{nullptr, 1, nullptr, nullptr, nullptr};
  int options_done = 0;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (options_done || arg[0] != '-' || strcmp(arg, "-") == 0) {
      if (c->scene != nullptr) return call_bad;
      c->scene = arg;
      continue;
    }
    if (strcmp(arg, "--") == 0) {
      options_done = 1;
      continue;
    }
    if (strcmp(arg, "--help") == 0) return call_help;
    int which = -1;
    const char *value = nullptr;
    for (int k = 0; k < 4 && which < 0; k++) {
      const size_t n = strlen(options[k]);
      if (strncmp(arg, options[k], n) != 0) continue;
      if (arg[n] == '\0') {
        if (i + 1 >= argc) return call_bad;
        which = k;
        value = argv[++i];
      } else if (arg[n] == '=') {
        which = k;
        value = arg + n + 1;
      }
    }
    if (which < 0 || value[0] == '\0') return call_bad;
    switch (which) {
      case 0:
        c->view = parse_view(value);
        if (c->view == 0) return call_bad;
        break;
      case 1: c->out = value; break;
      case 2: c->png = value; break;
      default: c->sheet = value; break;
    }
  }
  if (c->scene == nullptr) return call_bad;
  if (c->out == nullptr && c->png == nullptr && c->sheet == nullptr) c->out = "image.ppm";
  return call_run;
}

/* Render viewpoint view (1 to 6) into the framebuffer, as draw_scene renders
 * after key view and 'r': white first, then the camera recorded and traced. */
static void render_view(int view) {
  camera_select_viewpoint(view - 1);
  framebuffer_fill_white();
  camera_record();
  ray_trace(nullptr);
}

/* Copy the framebuffer into tile (view - 1) of the sheet, row-major tiles. */
static void put_tile(byte *sheet, int view) {
  const size_t row = (size_t)framebuffer_width * 3;
  const size_t sheet_row = row * sheet_columns;
  const int column = (view - 1) % sheet_columns, band = (view - 1) / sheet_columns;
  byte *corner = sheet + sheet_row * framebuffer_height * band + row * column;
  for (int y = 0; y < framebuffer_height; y++) memcpy(corner + sheet_row * y, framebuffer + row * y, row);
}

/* ---- main ---- */

int main(int argc, char **argv) {
  console_prepare();
  const char *program = argc > 0 ? argv[0] : "render_scene";
  render_call c;
  switch (parse_call(argc, argv, &c)) {
    case call_bad:
      print_usage(stderr, program);
      return 1;
    case call_help:
      print_help(program);
      return 0;
  }

  read_scene(c.scene);
  framebuffer_allocate();
  byte *sheet = nullptr;
  if (c.sheet != nullptr) {
    sheet = (byte *)calloc((size_t)framebuffer_width * framebuffer_height * 3 * sheet_columns * sheet_rows, 1);
    if (sheet == nullptr) fatal("Could not allocate the sheet", nullptr);
  }

  int failed = 0;
  for (int view = 1; view <= sheet_columns * sheet_rows; view++) {
    if (view != c.view && sheet == nullptr) continue;
    render_view(view);
    if (view == c.view) {
      if (c.out != nullptr && !save_image_to(c.out)) failed = 1;
      if (c.png != nullptr && !image_png_save(c.png, framebuffer, framebuffer_width, framebuffer_height)) failed = 1;
    }
    if (sheet != nullptr) put_tile(sheet, view);
  }
  if (sheet != nullptr) {
    if (!image_png_save(c.sheet, sheet, framebuffer_width * sheet_columns, framebuffer_height * sheet_rows))
      failed = 1;
    free(sheet);
  }
  return failed ? 1 : 0;
}
