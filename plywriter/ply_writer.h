// ply_writer.h - writes triangle meshes as PLY files: the one PLY writer of
// the tools in scripts/ (make_meshes, fit_mesh), the tests and the benchmarks.
//
// Every file has the same layout: the element "vertex" with float x, y, z
// and the element "face" with the list "vertex_indices" (uchar count, int
// items), in ASCII or binary of either byte order. Meshes are streamed, so a
// caller can write millions of triangles without holding them.
#ifndef PLY_WRITER_H
#define PLY_WRITER_H

#include <array>
#include <cstdio>
#include <string>
#include <vector>

enum ply_writer_format { PLY_WRITER_ASCII, PLY_WRITER_BINARY_LE, PLY_WRITER_BINARY_BE };

// One mesh being written. ok turns false at the first failed write and stays so.
struct ply_writer {
  FILE *file;
  ply_writer_format format;
  const char *float_format;  // printf conversion of one ASCII coordinate
  bool ok;
};

// ply_writer_begin - write the header of a mesh of num_vertices vertices and
// num_faces faces to file (which the caller opened and closes).
//   comment:      one "comment" line after the format line; null for none.
//   float_format: the printf conversion of an ASCII coordinate ("%.9g" keeps
//                 every float exactly); unused in binary files.
ply_writer ply_writer_begin(FILE *file, ply_writer_format format, long num_vertices, long num_faces,
                            const char *comment = nullptr, const char *float_format = "%.9g");

// ply_writer_vertex - the next vertex, (x, y, z).
void ply_writer_vertex(ply_writer *w, float x, float y, float z);

// ply_writer_face - the next face, count corners (0 to 255) given as 0-based
// vertex indices; written as they are (in binary truncated to 32 bits), so
// indices outside the vertices can be written on purpose.
void ply_writer_face(ply_writer *w, const long *corners, int count);

// A whole mesh in memory: vertex positions and faces (lists of corner indices).
struct Mesh {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::vector<long>> faces;
};

// ply_bytes - the mesh as a PLY file's bytes.
std::string ply_bytes(const Mesh &mesh, ply_writer_format format, const char *comment = nullptr,
                      const char *float_format = "%.9g");

// ply_ascii - the mesh as an ASCII PLY file with exact coordinates.
std::string ply_ascii(const Mesh &mesh);

// ply_binary - the mesh as a binary little-endian PLY file, so that every
// float keeps its bits (infinities, NaN and subnormals included).
std::string ply_binary(const Mesh &mesh);

#endif
