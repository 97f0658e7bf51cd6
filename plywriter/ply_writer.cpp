// ply_writer.cpp - see ply_writer.h.
#include "ply_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Streams a mesh to a FILE as PLY text or binary and can collect the same bytes in a string. A
// caller writes the header first, then all vertices, then all faces, in the numbers announced,
// which are not checked. Failures are gathered in the writer's ok flag: later vertex and face
// calls then do nothing, so one test at the end is enough. ply_bytes drives that sequence over a
// memory stream and turns a failure into an exception.
static const char *const format_names[] = {"ascii", "binary_little_endian", "binary_big_endian"};

// Writes the four bytes of bits in the file's byte order.
static void put32(ply_writer *w, uint32_t bits) {
  // Shifts make the result independent of the machine's own byte order: 0x11223344 is written as
  // 11 22 33 44 in big-endian and as 44 33 22 11 in little-endian files.
  unsigned char b[4];
  for (int k = 0; k < 4; k++) {
    int shift = w->format == PLY_WRITER_BINARY_BE ? 8 * (3 - k) : 8 * k;
    b[k] = (unsigned char)(bits >> shift);
  }
  if (std::fwrite(b, 1, 4, w->file) != 4) w->ok = false;
}

ply_writer ply_writer_begin(FILE *file, ply_writer_format format, long num_vertices, long num_faces,
                            const char *comment, const char *float_format) {
  // A null file gives a writer with ok already false. float_format is kept as a pointer, so the
  // string must outlive the writer.
  ply_writer w = {file, format, float_format, file != nullptr};
  if (!w.ok) return w;
  // The format value is the index, so format_names must keep the order of the enum.
  if (std::fprintf(file, "ply\nformat %s 1.0\n", format_names[format]) < 0) w.ok = false;
  if (comment != nullptr && std::fprintf(file, "comment %s\n", comment) < 0) w.ok = false;
  if (std::fprintf(file,
                   "element vertex %ld\nproperty float x\nproperty float y\nproperty float z\n"
                   "element face %ld\nproperty list uchar int vertex_indices\nend_header\n",
                   num_vertices, num_faces) < 0)
    w.ok = false;
  return w;
}

void ply_writer_vertex(ply_writer *w, float x, float y, float z) {
  if (!w->ok) return;
  if (w->format == PLY_WRITER_ASCII) {
    const float v[3] = {x, y, z};
    for (int k = 0; k < 3; k++) {
      if (k > 0 && std::fputc(' ', w->file) == EOF) w->ok = false;
      if (std::fprintf(w->file, w->float_format, (double)v[k]) < 0) w->ok = false;
    }
    if (std::fputc('\n', w->file) == EOF) w->ok = false;
    return;
  }
  for (float c : {x, y, z}) {
    // Copying the bits instead of converting the value keeps NaN payloads and the sign of zero.
    uint32_t bits;
    std::memcpy(&bits, &c, 4);
    put32(w, bits);
  }
}

void ply_writer_face(ply_writer *w, const long *corners, int count) {
  if (!w->ok) return;
  if (w->format == PLY_WRITER_ASCII) {
    if (std::fprintf(w->file, "%d", count) < 0) w->ok = false;
    for (int k = 0; k < count; k++)
      if (std::fprintf(w->file, " %ld", corners[k]) < 0) w->ok = false;
    if (std::fputc('\n', w->file) == EOF) w->ok = false;
    return;
  }
  // The list length is a single byte, hence the limit of 255 corners.
  if (std::fputc((unsigned char)count, w->file) == EOF) w->ok = false;
  // An index of -1 is written as four bytes ff.
  for (int k = 0; k < count; k++) put32(w, (uint32_t)corners[k]);
}

std::string ply_bytes(const Mesh &mesh, ply_writer_format format, const char *comment,
                      const char *float_format) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  if (f == nullptr) throw std::runtime_error("open_memstream failed");
  ply_writer w = ply_writer_begin(f, format, (long)mesh.vertices.size(), (long)mesh.faces.size(), comment,
                                  float_format);
  for (const auto &v : mesh.vertices) ply_writer_vertex(&w, v[0], v[1], v[2]);
  for (const auto &face : mesh.faces) ply_writer_face(&w, face.data(), (int)face.size());
  // Closing flushes the stream, and only then are buf and size final; a failure here counts as a
  // failed write.
  bool closed = std::fclose(f) == 0;
  bool ok = w.ok && closed;
  // Built with the size, since binary data may contain zero bytes.
  std::string bytes = ok ? std::string(buf, size) : std::string();
  // The stream's buffer belongs to the caller and is freed before the throw, so a failed write
  // does not leak it.
  std::free(buf);
  if (!ok) throw std::runtime_error("cannot write a PLY mesh in memory");
  return bytes;
}

std::string ply_ascii(const Mesh &mesh) { return ply_bytes(mesh, PLY_WRITER_ASCII); }

std::string ply_binary(const Mesh &mesh) { return ply_bytes(mesh, PLY_WRITER_BINARY_LE); }
