// memory_probe - run by hand, not a test: loads a scene with one mesh of
// 1,000,000 triangles and prints the peak resident memory the load added,
// relative to the size of the scene arrays it produced.
//   usage: scene_memory_probe [ascii|binary] [directory for the mesh, default a
//          private one under $TMPDIR]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <string>

#include "ply_writer.h"
#include "scene.h"
#include "temp_dir.h"

// A value of /proc/self/status in KiB (VmRSS, VmHWM).
static long status_kib(const char *key) {
  FILE *f = fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  size_t n = strlen(key);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, key, n) == 0 && line[n] == ':') value = strtol(line + n + 1, nullptr, 10);
  fclose(f);
  return value;
}

// A grid of (columns + 1) x (rows + 1) vertices, two triangles per cell.
static bool write_grid(const std::string &path, bool binary, int columns, int rows) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  long nv = (long)(columns + 1) * (rows + 1), nf = 2L * columns * rows;
  ply_writer w = ply_writer_begin(f, binary ? PLY_WRITER_BINARY_LE : PLY_WRITER_ASCII, nv, nf, nullptr, "%g");
  for (int r = 0; r <= rows; r++)
    for (int c = 0; c <= columns; c++) ply_writer_vertex(&w, (float)c, (float)r, (float)((c * 7 + r * 3) % 5));
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < columns; c++) {
      long a = r * (columns + 1) + c, b = a + 1, d = a + columns + 1, e = d + 1;
      const long t[2][3] = {{a, b, e}, {a, e, d}};
      for (const long *tri : t) ply_writer_face(&w, tri, 3);
    }
  return (fclose(f) == 0) & w.ok;
}

int main(int argc, char **argv) {
  bool binary = !(argc > 1 && strcmp(argv[1], "ascii") == 0);
  // Without a directory the files go into a private one under $TMPDIR.
  std::string own_dir = argc > 2 ? "" : make_temp_dir("memory_probe");
  if (argc <= 2 && own_dir.empty()) {
    perror("memory_probe: temporary directory");
    return 1;
  }
  std::string dir = argc > 2 ? argv[2] : own_dir;
  std::string mesh = dir + "/memory_probe_mesh.ply", scene = dir + "/memory_probe.scn";
  if (!write_grid(mesh, binary, 1000, 500)) {
    fprintf(stderr, "cannot write %s\n", mesh.c_str());
    remove_temp_dir(own_dir);
    return 1;
  }
  FILE *f = fopen(scene.c_str(), "w");
  if (f == nullptr || fprintf(f, "ply_file %s\n", mesh.c_str()) < 0 || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", scene.c_str());
    remove_temp_dir(own_dir);
    return 1;
  }

  long before = status_kib("VmHWM");
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  read_scene(scene.c_str());
  clock_gettime(CLOCK_MONOTONIC, &t1);
  long peak = status_kib("VmHWM");
  double arrays_kib = ((double)scene_num_vertices * sizeof(vec3) +
                       (double)scene_num_triangles * sizeof(triangle)) / 1024.0;
  printf("%s mesh: %d vertices, %d triangles, arrays %.1f MiB\n", binary ? "binary" : "ascii",
         scene_num_vertices, scene_num_triangles, arrays_kib / 1024.0);
  printf("peak RSS before %.1f MiB, after %.1f MiB: load added %.1f MiB = %.2fx the arrays\n",
         before / 1024.0, peak / 1024.0, (peak - before) / 1024.0, (peak - before) / arrays_kib);
  printf("load time %.3f s\n", (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9);
  remove(mesh.c_str());
  remove(scene.c_str());
  remove_temp_dir(own_dir);
  return 0;
}
