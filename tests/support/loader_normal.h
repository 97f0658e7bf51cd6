// loader_normal.h - the normal the mesh loader gives a triangle, for the
// tests and benchmarks that build triangles without a file. Header only;
// needs the vector math layer's headers.
#ifndef LOADER_NORMAL_H
#define LOADER_NORMAL_H

#include "types.h"
#include "v3math.h"

// loader_normal - the face normal of corners p0, p1, p2 in that order, bit
// for bit as read_ply_model computes it: v3_normalize(v3_crossprod(
// v3_subtract(p1, p0), v3_subtract(p2, p0))), facing the viewer who sees the
// corners counter-clockwise; a cross product of zeros (a zero-area
// triangle) gives (0, 0, 0). tests/scene/test_mesh_loader.cpp holds the
// loader to it.
inline vec3 loader_normal(vec3 p0, vec3 p1, vec3 p2) {
  const vec3 c = v3_crossprod(v3_subtract(p1, p0), v3_subtract(p2, p0));
  if (c.x == 0 && c.y == 0 && c.z == 0) return v3_create(0, 0, 0);
  return v3_normalize(c);
}

#endif
