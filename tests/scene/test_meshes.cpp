// The bundled meshes of scenes/meshes: ASCII and binary copies agree, and
// every face normal points out of the solid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "plymodel.h"

namespace {

// A mesh copied out of the loader's globals, so the ASCII load is still at hand after the binary
// load has replaced ply_vertices and ply_triangles.
struct Loaded {
  std::vector<vec3> vertices;
  std::vector<triangle> triangles;
};

Loaded load(const std::string &name) {
  read_ply_model((std::string(MESH_DIR) + "/" + name).c_str());
  Loaded m;
  m.vertices.assign(ply_vertices, ply_vertices + ply_num_vertices);
  m.triangles.assign(ply_triangles, ply_triangles + ply_num_triangles);
  free(ply_vertices);  // the load's arrays are the caller's; this one keeps copies
  free(ply_triangles);
  return m;
}

TEST(BundledMeshes, FaceOutwardsInBothFormats) {
  using Outward = std::function<vec3(vec3)>;
  struct Case {
    const char *name;
    int triangles;
    // Any length will do, since the check normalizes it.
    Outward outward;  // direction out of the solid at a surface point
  } cases[] = {
      {"icosphere", 1280, [](vec3 p) { return v3_create(p.x + 1.3f, p.y + 0.7f, p.z - 0.6f); }},
      {"torus", 1280,
       [](vec3 p) {
         // The nearest point of the ring's centre circle (radius 0.55, at z = 0.2) is subtracted
         // from p: (0.8, 0, 0.2) has h = 0.8 and gives (0.25, 0, 0).
         float h = std::sqrt(p.x * p.x + p.y * p.y);
         return v3_create(p.x - 0.55f * p.x / h, p.y - 0.55f * p.y / h, p.z - 0.2f);
       }},
      {"ground", 72, [](vec3) { return v3_create(0, 0, 1); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded ascii = load(std::string(c.name) + ".ply");
    Loaded binary = load(std::string(c.name) + "_binary.ply");
    // The sizes must match before the loops below index both meshes with one counter.
    ASSERT_EQ((int)ascii.triangles.size(), c.triangles);
    ASSERT_EQ(binary.triangles.size(), ascii.triangles.size());
    ASSERT_EQ(binary.vertices.size(), ascii.vertices.size());
    for (size_t k = 0; k < ascii.vertices.size(); k++) {
      EXPECT_NEAR(binary.vertices[k].x, ascii.vertices[k].x, 1e-5);
      EXPECT_NEAR(binary.vertices[k].y, ascii.vertices[k].y, 1e-5);
      EXPECT_NEAR(binary.vertices[k].z, ascii.vertices[k].z, 1e-5);
    }
    for (size_t k = 0; k < ascii.triangles.size(); k++) {
      const triangle &t = ascii.triangles[k];
      // Corner order counts too, as it decides which way a normal points.
      for (int c3 = 0; c3 < 3; c3++) ASSERT_EQ(t.v[c3], binary.triangles[k].v[c3]);
      vec3 centroid = v3_multiply(
          v3_add(v3_add(ascii.vertices[t.v[0]], ascii.vertices[t.v[1]]), ascii.vertices[t.v[2]]), 1.0f / 3.0f);
      // The normals are unit length, so 0.5 allows up to 60 degrees between a flat face and the
      // ideal surface; a reversed normal gives a negative product, and a zero-area triangle's zero
      // normal gives 0, so both fail.
      EXPECT_GT(v3_dotprod(t.n, v3_normalize(c.outward(centroid))), 0.5f) << "triangle " << k;
    }
  }
}

}  // namespace
