// fuzz_scene.cpp - fuzz harness for the scene reader, from line
// classification to mesh loading.
//
// Input: scene text, optionally followed by a line "---" and the bytes of a
// PLY file. The PLY bytes become the file "mesh.ply" in the working directory,
// so a line "ply_file mesh.ply" loads them. The text is then read twice:
//   1. written to a file and read with read_scene;
//   2. cut into lines (each through its newline, of any length, NUL bytes
//      included; a last line may lack the newline) and fed line by line to
//      scene_process_line.
// Both must build the same scene, and no triangle may name a vertex the scene
// does not hold.
//
// The mesh loader ends the process on PLY data it cannot read after a valid
// header. That is its specified behaviour, not a fault, and would stop the
// fuzzer, so such a PLY part is checked first with the PLY reader and left out
// (mesh lines then name a missing file). Lines naming a path with '/' after
// "ply_file" are dropped: the working directory is private to this process and
// holds only mesh.ply, so no other file on the machine is opened as a mesh.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "rply.h"
#include "scene.h"

// ---- helpers ----

static void quiet_error(const char *) {}
static int keep_going(p_ply_argument) { return 1; }

// 1 when the mesh loader can read the whole file without ending the process:
// the file is refused before its data (empty mesh) or its data reads.
static int loader_survives(const char *path) {
  p_ply ply = ply_open(path, quiet_error);
  if (!ply) return 1;
  int ok = 1;
  if (ply_read_header(ply)) {
    ply_set_read_cb(ply, "vertex", "x", keep_going, nullptr, 0);
    ply_set_read_cb(ply, "vertex", "y", keep_going, nullptr, 0);
    ply_set_read_cb(ply, "vertex", "z", keep_going, nullptr, 0);
    ply_set_read_cb(ply, "face", "vertex_indices", keep_going, nullptr, 0);
    ok = ply_read(ply);
  }
  ply_close(ply);
  return ok;
}

// The lines of text as the scene reader sees them, each with its newline.
static std::vector<std::string> cut_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// A mesh line that might name a file outside the working directory.
static bool names_path(const std::string &line) {
  size_t k = line.find("ply_file");
  return k != std::string::npos && line.find('/', k) != std::string::npos;
}

struct scene_copy {
  std::vector<vec3> vertices;
  std::vector<triangle> triangles;
  std::vector<sphere> spheres;
  std::vector<light> lights;
};

template <typename T>
static std::vector<T> copy_of(const T *array, int count) {
  if (count < 0) fuzz_fail("negative scene count");
  if (count > 0 && !array) fuzz_fail("scene count without an array");
  return std::vector<T>(array, array + count);
}

static scene_copy take_scene(void) {
  return scene_copy{copy_of(scene_vertices, scene_num_vertices), copy_of(scene_triangles, scene_num_triangles),
                    copy_of(scene_spheres, scene_num_spheres), copy_of(scene_lights, scene_num_lights)};
}

// Bitwise comparison, so NaN normals of degenerate triangles compare equal.
template <typename T>
static bool same(const std::vector<T> &a, const std::vector<T> &b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Triangles refer only to loaded vertices.
static void check_indices(void) {
  for (int i = 0; i < scene_num_triangles; i++)
    for (int c = 0; c < 3; c++)
      if (scene_triangles[i].v[c] < 0 || scene_triangles[i].v[c] >= scene_num_vertices)
        fuzz_fail("triangle corner outside the scene's vertices");
}

// ---- entry point ----

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *scene_path = nullptr;
  if (!scene_path) {
    // The scene file stays outside the working directory, so a mesh line
    // cannot name it.
    if (chdir(fuzz_mkdir("meshes")) != 0) fuzz_fail("cannot enter the mesh directory");
  }

  std::string input(reinterpret_cast<const char *>(data), size);
  std::string text = input;
  size_t sep = input.compare(0, 4, "---\n") == 0 ? 0 : input.find("\n---\n");
  if (sep != std::string::npos) {
    size_t text_end = sep == 0 ? 0 : sep + 1;
    size_t ply_start = text_end + 4;
    text = input.substr(0, text_end);
    const char *mesh = fuzz_write("meshes/mesh.ply", data + ply_start, size - ply_start);
    if (!loader_survives(mesh)) fuzz_remove("meshes/mesh.ply");
  } else {
    fuzz_remove("meshes/mesh.ply");
  }

  std::vector<std::string> lines;
  std::string kept;
  for (const std::string &line : cut_lines(text)) {
    if (names_path(line)) continue;
    lines.push_back(line);
    kept += line;
  }

  scene_path = fuzz_write("scene.txt", reinterpret_cast<const uint8_t *>(kept.data()), kept.size());
  scene_reset();
  read_scene(scene_path);
  check_indices();
  scene_copy from_file = take_scene();

  scene_reset();
  int material = 0;
  for (const std::string &line : lines) scene_process_line(line.data(), line.size(), &material);
  check_indices();
  scene_copy from_lines = take_scene();
  scene_reset();
  fuzz_remove("scene.txt");
  fuzz_remove("meshes/mesh.ply");

  if (!same(from_file.vertices, from_lines.vertices)) fuzz_fail("read_scene and the line path differ in vertices");
  if (!same(from_file.triangles, from_lines.triangles)) fuzz_fail("read_scene and the line path differ in triangles");
  if (!same(from_file.spheres, from_lines.spheres)) fuzz_fail("read_scene and the line path differ in spheres");
  if (!same(from_file.lights, from_lines.lights)) fuzz_fail("read_scene and the line path differ in lights");
  return 0;
}
