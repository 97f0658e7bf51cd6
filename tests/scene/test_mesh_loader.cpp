// PLY mesh loader: what a load keeps, normals, bad face indices, the progress
// lines, the fatal data error, and merging meshes into the scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

#include <fcntl.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "plymodel.h"
#include "scene.h"
#include "v3math.h"
#include "capture.h"
#include "loader_normal.h"
#include "ply_writer.h"
#include "temp_dir.h"

namespace {

using Tri = std::array<int, 3>;
using Vec = std::array<float, 3>;

class MeshLoader : public ::testing::Test {
 protected:
  void SetUp() override { scene_reset(); }
  void TearDown() override {
    scene_reset();
    for (void *p : owned) free(p);
  }
  // Loads f with the loader alone; its arrays are the caller's, freed at the
  // end of the test.
  Output load(const std::string &f) {
    Output o = capture([&] { read_ply_model(f.c_str()); });
    owned.push_back(ply_vertices);
    owned.push_back(ply_triangles);
    return o;
  }
  TempDir tmp;
  std::vector<void *> owned;
};

// The loader's lines for a mesh of v vertices and t triangles; note is the
// line that says why faces gave no triangle, if any.
std::string progress(const std::string &f, int v, int t, const std::string &note = "") {
  return "Reading " + f + "\n" + note + "... " + std::to_string(v) + " vertices, " + std::to_string(t) +
         " triangles\n... Computing triangle normals ... done\n";
}

// The line that says why no face was read, with what the file has instead.
std::string no_triangles(const std::string &why) { return "... No triangles: " + why + "\n"; }
const std::string kNoFaceElement = no_triangles("the file has no element 'face'; its elements: 'vertex'");
const std::string kNoFaces = no_triangles("element 'face' has no instances");
std::string skipped(int faces) {
  return "... Skipped " + std::to_string(faces) + " faces that do not have exactly 3 corners\n";
}

const std::string kSquareData = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";
const std::vector<Vec> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const std::string kXYZ = "property float x\nproperty float y\nproperty float z\n";
const std::string kFaceList = "property list uchar int vertex_indices\n";

std::string header(int nv, const std::string &vprops, int nf, const std::string &fprops) {
  std::string h = "ply\nformat ascii 1.0\ncomment test mesh\nelement vertex " +
                  std::to_string(nv) + "\n" + vprops;
  if (nf >= 0) h += "element face " + std::to_string(nf) + "\n" + fprops;
  return h + "end_header\n";
}

// The square of kSquare as binary little-endian data with two triangles.
std::string binary_square() {
  std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex 4\n" + kXYZ +
                  "element face 2\n" + kFaceList + "end_header\n";
  for (const Vec &v : kSquare)
    for (float c : v) s.append(reinterpret_cast<const char *>(&c), sizeof c);
  for (Tri t : {Tri{0, 1, 2}, Tri{0, 2, 3}}) {
    s.push_back(3);
    for (int i : t) s.append(reinterpret_cast<const char *>(&i), sizeof i);
  }
  return s;
}

struct LoadCase {
  const char *name;
  std::string ply;
  std::vector<Vec> vertices;
  std::vector<Tri> triangles;
  std::string note;  // why faces gave no triangle (progress())
};

TEST_F(MeshLoader, KeepsPositionsAndThreeCornerFacesOnly) {
  const std::vector<LoadCase> cases = {
      {"triangles", header(4, kXYZ, 2, kFaceList) + kSquareData + "3 0 1 2\n3 0 2 3\n", kSquare,
       {{0, 1, 2}, {0, 2, 3}}, ""},
      {"binary", binary_square(), kSquare, {{0, 1, 2}, {0, 2, 3}}, ""},
      {"vertices only", header(4, kXYZ, -1, "") + kSquareData, kSquare, {}, kNoFaceElement},
      {"no faces declared", header(4, kXYZ, 0, kFaceList) + kSquareData, kSquare, {}, kNoFaces},
      {"no vertex element, x y z on another one",
       "ply\nformat ascii 1.0\nelement point 2\n" + kXYZ + "element face 1\n" + kFaceList +
           "end_header\n1 2 3\n4 5 6\n4 0 1 0 1\n",
       {}, {}, skipped(1)},
      // Loading takes no other name for the list; the line names what is there.
      {"other index list name",
       header(4, kXYZ, 1, "property list uchar int vertex_index\n") + kSquareData + "3 0 1 2\n",
       kSquare, {}, no_triangles("element 'face' has no list 'vertex_indices'; its properties: 'vertex_index' (list)")},
      {"other element name",
       "ply\nformat ascii 1.0\nelement vertex 4\n" + kXYZ + "element polygon 1\n" + kFaceList + "element edge 0\n" +
           "property int a\nend_header\n" + kSquareData + "3 0 1 2\n",
       kSquare, {}, no_triangles("the file has no element 'face'; its elements: 'vertex', 'polygon', 'edge'")},
      {"face without properties", header(4, kXYZ, 2, "") + kSquareData, kSquare, {},
       no_triangles("element 'face' has no list 'vertex_indices'; it has no properties")},
      {"names that would drive the terminal",
       header(4, kXYZ, 1, "property uchar \x1b[2J\nproperty list uchar int vertex\xc2\x9bindices\n") + kSquareData +
           "7 3 0 1 2\n",
       kSquare, {},
       no_triangles("element 'face' has no list 'vertex_indices'; its properties: '\\x1b[2J' (scalar), "
                    "'vertex\\xc2\\x9bindices' (list)")},
      {"quads only", header(4, kXYZ, 2, kFaceList) + kSquareData + "4 0 1 2 3\n4 3 2 1 0\n",
       kSquare, {}, skipped(2)},
      {"mixed faces",
       header(4, kXYZ, 6, kFaceList) + kSquareData +
           "4 0 1 2 3\n3 2 1 0\n2 0 1\n5 0 1 2 3 0\n3 3 2 1\n0\n",
       kSquare, {{2, 1, 0}, {3, 2, 1}}, skipped(4)},
      {"index list a scalar",
       header(4, kXYZ, 1, "property uchar flags\nproperty int vertex_indices\n") + kSquareData + "1 3\n", kSquare, {},
       no_triangles("element 'face' has no list 'vertex_indices'; its properties: 'flags' (scalar), "
                    "'vertex_indices' (scalar)")},
      {"extra properties",
       header(2, "property float nx\n" + kXYZ + "property uchar red\nproperty float u\n", 1,
              "property uchar flags\n" + kFaceList + "property int tag\n") +
           "9 1 2 3 255 0.5\n9 4 5 6 0 0.5\n7 3 1 0 1 8\n",
       {{1, 2, 3}, {4, 5, 6}}, {{1, 0, 1}}, ""},
      {"declaration order fills x, y, z",
       header(1, "property float z\nproperty float x\nproperty float y\n", -1, "") + "1 2 3\n",
       {{1, 2, 3}}, {}, kNoFaceElement},
      {"other coordinate types",
       header(2, "property double x\nproperty int y\nproperty uchar z\n", -1, "") +
           "0.1 -7 200\n1e300 2147483647 0\n",
       {{0.1f, -7, 200}, {INFINITY, 2147483648.0f, 0}}, {}, kNoFaceElement},
      {"x a list: its length and items fill x, y, z, nothing beyond the declared vertex",
       header(1, "property list uchar float x\n", -1, "") + "5 1 2 3 4 5\n", {{5, 1, 2}}, {}, kNoFaceElement},
      {"indices truncated toward zero",
       header(3, kXYZ, 1, "property list uchar float vertex_indices\n") +
           "0 0 0\n1 0 0\n0 1 0\n3 -0.9 1.99 2.5\n",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, ""},
  };
  for (const LoadCase &c : cases) {
    SCOPED_TRACE(c.name);
    scene_reset();  // releases the previous case's mesh
    std::string f = tmp.write("m.ply", c.ply);
    Output o = load(f);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, progress(f, (int)c.vertices.size(), (int)c.triangles.size(), c.note));
    ASSERT_EQ(ply_num_vertices, (int)c.vertices.size());
    for (int i = 0; i < ply_num_vertices; i++) {
      EXPECT_EQ(ply_vertices[i].x, c.vertices[i][0]) << i;
      EXPECT_EQ(ply_vertices[i].y, c.vertices[i][1]) << i;
      EXPECT_EQ(ply_vertices[i].z, c.vertices[i][2]) << i;
    }
    ASSERT_EQ(ply_num_triangles, (int)c.triangles.size());
    for (int i = 0; i < ply_num_triangles; i++)
      EXPECT_EQ((Tri{ply_triangles[i].v[0], ply_triangles[i].v[1], ply_triangles[i].v[2]}),
                c.triangles[i]) << i;
  }
}

TEST_F(MeshLoader, NormalFollowsCornerOrderAndIsZeroForZeroArea) {
  const float h = (float)(1.0 / std::sqrt(2.0));
  const struct {
    Tri corners;
    Vec normal;
  } cases[] = {
      {{0, 1, 2}, {0, 0, 1}},   // counter-clockwise seen from +z
      {{0, 2, 1}, {0, 0, -1}},  // the same corners clockwise
      {{1, 0, 4}, {0, h, -h}},  // not axis-aligned, still unit length
      {{0, 1, 3}, {0, 0, 0}},   // collinear corners
      {{1, 0, 3}, {0, 0, 0}},   // collinear, with a cross product of (0, 0, -0)
      {{2, 2, 2}, {0, 0, 0}},   // one point
  };
  Mesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {1, 1, 1}}, {}};
  for (const auto &c : cases) m.faces.push_back({c.corners[0], c.corners[1], c.corners[2]});
  std::string f = tmp.write("n.ply", ply_ascii(m));
  load(f);
  ASSERT_EQ(ply_num_triangles, (int)(sizeof cases / sizeof cases[0]));
  for (int i = 0; i < ply_num_triangles; i++) {
    SCOPED_TRACE(i);
    vec3 n = ply_triangles[i].n;
    const float got[3] = {n.x, n.y, n.z};
    for (int k = 0; k < 3; k++) {
      EXPECT_FLOAT_EQ(got[k], cases[i].normal[k]) << k;
      EXPECT_EQ(std::signbit(got[k]), std::signbit(cases[i].normal[k])) << k;
    }
  }
}

TEST_F(MeshLoader, DropsTrianglesWithIndicesOutsideTheVertices) {
  const struct {
    const char *name;
    std::string faces;
    std::string list;
    std::vector<Tri> kept;
  } cases[] = {
      {"int indices", "3 0 1 2\n3 0 1 3\n3 -1 0 1\n3 2 1 0\n3 0 2147483647 1\n", kFaceList,
       {{0, 1, 2}, {2, 1, 0}}},
      {"unsigned indices beyond int", "3 0 1 4294967295\n3 1 2 0\n3 3000000000 0 1\n",
       "property list uchar uint vertex_indices\n", {{1, 2, 0}}},
      {"float indices", "3 0 1 1e20\n3 nan 0 1\n3 -1.5 0 1\n3 0 1 2\n3 0 1 -inf\n",
       "property list uchar double vertex_indices\n", {{0, 1, 2}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    scene_reset();
    int faces = (int)std::count(c.faces.begin(), c.faces.end(), '\n');
    std::string f =
        tmp.write("bad.ply", header(3, kXYZ, faces, c.list) + "0 0 0\n1 0 0\n0 1 0\n" + c.faces);
    Output o = load(f);
    std::string expected = progress(f, 3, (int)c.kept.size());
    expected.insert(expected.find("... 3 vertices"),
                    "... Dropped " + std::to_string(faces - (int)c.kept.size()) +
                        " triangles with a vertex index outside the 3 vertices read\n");
    EXPECT_EQ(o.err, expected);
    ASSERT_EQ(ply_num_triangles, (int)c.kept.size());
    for (int i = 0; i < ply_num_triangles; i++)
      EXPECT_EQ((Tri{ply_triangles[i].v[0], ply_triangles[i].v[1], ply_triangles[i].v[2]}),
                c.kept[i]);
  }
}

TEST_F(MeshLoader, DumpPrintsTheLastMesh) {
  std::string f = tmp.write("d.ply", ply_ascii({{{0.5f, -1, 2}, {1, 0, 0}, {0, 1e-7f, 3}},
                                                {{0, 1, 2}, {0, 1}, {2, 1, 0}}}));
  std::string scene = tmp.write("s.scn", "ply_file " + f + "\n");
  // Loaded through a scene so that the dump also covers arrays the scene took over.
  capture([&] { read_scene(scene.c_str()); });
  Output o = capture([] { dump(); });
  EXPECT_EQ(o.out,
            "[0] 0.500000, -1.000000, 2.000000\n[1] 1.000000, 0.000000, 0.000000\n"
            "[2] 0.000000, 0.000000, 3.000000\n[0] 0 1 2\n[1] 2 1 0\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(MeshLoader, MergeOffsetsIndicesAndSetsTheMaterial) {
  const Mesh a{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  const Mesh points{{{5, 5, 5}, {6, 6, 6}}, {}};
  const Mesh b{{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {{0, 1, 2}, {4, 4, 4, 4}, {3, 2, 0}}};
  std::string fa = tmp.write("a.ply", ply_ascii(a));
  std::string fp = tmp.write("p.ply", ply_ascii(points));
  std::string fb = tmp.write("b.ply", ply_ascii(b));
  std::string scene = tmp.write("s.scn", "ply_file " + fa + "\nmaterial 1\nply_file " + fp +
                                             "\nply_file " + fb + "\nmaterial 2\nply_file " + fb +
                                             "\n");
  Output o = capture([&] { read_scene(scene.c_str()); });
  EXPECT_EQ(o.out, "Reading scene " + scene + "\n[" + fa + "]\n[" + fp + "]\n[" + fb + "]\n[" +
                       fb + "]\n");
  EXPECT_EQ(o.err, progress(fa, 3, 1) + progress(fp, 2, 0, kNoFaces) + progress(fb, 4, 2, skipped(1)) +
                       progress(fb, 4, 2, skipped(1)));

  std::vector<Vec> vertices;
  for (const Mesh *m : {&a, &points, &b, &b}) vertices.insert(vertices.end(), m->vertices.begin(), m->vertices.end());
  ASSERT_EQ(scene_num_vertices, (int)vertices.size());
  for (int i = 0; i < scene_num_vertices; i++)
    EXPECT_EQ((Vec{scene_vertices[i].x, scene_vertices[i].y, scene_vertices[i].z}), vertices[i]);

  const struct {
    Tri v;
    float nz;
    int material;
  } expected[] = {
      {{0, 1, 2}, 1, 0}, {{5, 6, 7}, 1, 1}, {{8, 7, 5}, -1, 1}, {{9, 10, 11}, 1, 2}, {{12, 11, 9}, -1, 2}};
  ASSERT_EQ(scene_num_triangles, 5);
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    const triangle &t = scene_triangles[i];
    EXPECT_EQ((Tri{t.v[0], t.v[1], t.v[2]}), expected[i].v);
    EXPECT_EQ(t.n.x, 0.0f);
    EXPECT_EQ(t.n.y, 0.0f);
    EXPECT_EQ(t.n.z, expected[i].nz);
    EXPECT_EQ(t.material, expected[i].material);
  }
  // The loader's variables still describe the last mesh, unoffset.
  ASSERT_EQ(ply_num_triangles, 2);
  EXPECT_EQ(ply_triangles[1].v[0], 3);
  EXPECT_EQ(ply_num_vertices, 4);
}

// Every order of meshes with and without faces: each mesh's triangles index
// the scene's vertices from the count of vertices before it, whichever mesh
// brings the first triangles, and the vertices of faceless meshes are kept.
TEST_F(MeshLoader, MergeOffsetsEveryMeshByTheVerticesBeforeIt) {
  const Mesh faces{{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {{0, 1, 2}, {3, 2, 0}}};
  const Mesh points{{{5, 5, 5}, {6, 6, 6}}, {}};
  const Mesh quads{{{7, 0, 0}, {8, 0, 0}, {8, 1, 0}}, {{0, 1, 2, 0}}};
  const Mesh empty{{}, {}};
  const struct {
    const char *name;
    std::vector<const Mesh *> meshes;
  } cases[] = {
      {"faces after a mesh without faces", {&points, &faces}},
      {"faces after two meshes without faces", {&points, &quads, &faces}},
      {"faces after an empty mesh and points", {&empty, &points, &faces, &faces}},
      {"faces, points, faces", {&faces, &points, &faces}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    scene_reset();
    std::string text;
    std::vector<Vec> vertices;
    std::vector<Tri> triangles;
    std::vector<int> materials;
    for (size_t m = 0; m < c.meshes.size(); m++) {
      std::string f = tmp.write("m" + std::to_string(m) + ".ply", ply_ascii(*c.meshes[m]));
      text += "material " + std::to_string(10 + m) + "\nply_file " + f + "\n";
      const int base = (int)vertices.size();
      for (const auto &face : c.meshes[m]->faces)
        if (face.size() == 3) {
          triangles.push_back({base + (int)face[0], base + (int)face[1], base + (int)face[2]});
          materials.push_back(10 + (int)m);
        }
      vertices.insert(vertices.end(), c.meshes[m]->vertices.begin(), c.meshes[m]->vertices.end());
    }
    std::string scene = tmp.write("s.scn", text);
    capture([&] { read_scene(scene.c_str()); });
    ASSERT_EQ(scene_num_vertices, (int)vertices.size());
    for (int i = 0; i < scene_num_vertices; i++)
      EXPECT_EQ((Vec{scene_vertices[i].x, scene_vertices[i].y, scene_vertices[i].z}), vertices[i]) << i;
    ASSERT_EQ(scene_num_triangles, (int)triangles.size());
    for (int i = 0; i < scene_num_triangles; i++) {
      const triangle &t = scene_triangles[i];
      EXPECT_EQ((Tri{t.v[0], t.v[1], t.v[2]}), triangles[i]) << i;
      EXPECT_EQ(t.material, materials[i]) << i;
    }
  }
}

// Every load hands its arrays to the caller, trimmed to their counts (NULL
// when empty): the next load leaves them alone, and the caller frees them (a
// double free, a use after free or a leak shows under the address
// sanitizer).
TEST_F(MeshLoader, LoadedArraysBelongToTheCaller) {
  const struct {
    const char *name;
    Mesh mesh;
  } cases[] = {
      {"triangles and a quad", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {0, 1, 3, 2}, {2, 1, 3}}}},
      {"no triangles", {{{0, 0, 0}, {1, 0, 0}}, {{0, 1, 1, 0}}}},
      {"empty", {{}, {}}},
  };
  std::string other = tmp.write("other.ply", ply_ascii({{{9, 9, 9}, {8, 8, 8}, {7, 7, 7}}, {{2, 1, 0}}}));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string f = tmp.write("take.ply", ply_ascii(c.mesh));
    capture([&] { read_ply_model(f.c_str()); });
    const int nv = ply_num_vertices, nt = ply_num_triangles;
    vec3 *vertices = ply_vertices;
    triangle *triangles = ply_triangles;
    EXPECT_EQ(vertices == nullptr, nv == 0);
    EXPECT_EQ(triangles == nullptr, nt == 0);
    // No room beyond the counts (the allocator may round a block up by less than a record).
    if (vertices != nullptr) {
      EXPECT_EQ(malloc_usable_size(vertices) / sizeof(vec3), (size_t)nv);
    }
    if (triangles != nullptr) {
      EXPECT_EQ(malloc_usable_size(triangles) / sizeof(triangle), (size_t)nt);
    }
    const std::vector<vec3> v_copy(vertices, vertices + nv);
    const std::vector<triangle> t_copy(triangles, triangles + nt);

    capture([&] { read_ply_model(other.c_str()); });  // the next load leaves them alone
    EXPECT_NE(ply_vertices, vertices);
    for (int i = 0; i < nv; i++) EXPECT_EQ(std::memcmp(&vertices[i], &v_copy[i], sizeof(vec3)), 0) << i;
    for (int i = 0; i < nt; i++) EXPECT_EQ(std::memcmp(&triangles[i], &t_copy[i], sizeof(triangle)), 0) << i;
    free(vertices);
    free(triangles);
    free(ply_vertices);
    free(ply_triangles);
  }
}

// The bits of a float, so that NaN and signed zeros compare exactly.
uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The loader's normals are those of loader_normal (v3_normalize(v3_crossprod(
// v3_subtract(P1, P0), v3_subtract(P2, P0))), and (+0, +0, +0) where that
// cross product is zero) to the bit, on coordinates where rounding and overflow show: zero-area
// and near-collinear triangles, tiny (subnormal) and huge (overflowing) edges,
// infinities and NaN, in meshes whose triangle counts are not multiples of the
// lanes the loader may work in.
TEST_F(MeshLoader, NormalsHaveTheBitsOfTheVectorOperations) {
  const float coords[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 1.0f / 3, 3.0f, 1e-20f, 1.17549435e-38f,
                          1e-45f, 3e-39f, 1e19f, 1.7e38f, -3.4e38f, 65504.5f, 1.0000001f,
                          INFINITY, NAN};
  const int ncoords = (int)(sizeof coords / sizeof coords[0]);
  Mesh m;
  uint32_t state = 2463534242u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int i = 0; i < 400; i++) {
    // Mostly ordinary coordinates, so that many triangles have a finite normal.
    auto pick = [&] { return next() % 4 ? (float)(next() % 2001) / 1000.0f - 1.0f : coords[next() % ncoords]; };
    m.vertices.push_back({pick(), pick(), pick()});
  }
  // Fixed awkward triangles first: zero area in several ways, nearly
  // collinear, subnormal and overflowing cross products.
  m.vertices.insert(m.vertices.end(), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1e-7f, 0},
                                       {1e-30f, 0, 0}, {0, 1e-30f, 0}, {1e-20f, 0, 0}, {0, 1e-20f, 0},
                                       {3e38f, 0, 0}, {0, 3e38f, 0}, {-3e38f, 0, 1}, {0, 0, -0.0f}});
  const long f0 = 400;
  for (const auto &t : std::vector<std::array<long, 3>>{{0, 1, 2}, {0, 0, 0}, {1, 0, 11}, {0, 1, 3},
                                                        {0, 4, 5}, {0, 6, 7}, {0, 8, 9}, {10, 8, 9},
                                                        {8, 10, 9}, {3, 1, 0}})
    m.faces.push_back({f0 + t[0], f0 + t[1], f0 + t[2]});
  // Corners (0, 0, 0), (1, 0, s), (0, 1, t) give the exact cross product
  // (-s, -t, 1). For these s and t (found by a search) the quotient -s / l lies
  // within a double rounding step of a point halfway between two floats, so
  // the normal's x changes when the length's sum is formed in another order
  // (the first three) or the quotient is taken as a product with 1 / l.
  const float near_halfway[][2] = {{0x1.780bf4p+0f, 0x1.3eed38p-14f}, {0x1.a9cfdcp+0f, 0x1.057586p-14f},
                                   {0x1.6bde64p+0f, 0x1.77432p-14f},  {0x1.b5935p+0f, 0x1.c1286cp-15f},
                                   {0x1.e1f9a8p+0f, 0x1.8cad24p-14f}, {0x1.1d85d8p+0f, 0x1.a1606ep-14f}};
  for (const auto &st : near_halfway) {
    long base = (long)m.vertices.size();
    m.vertices.insert(m.vertices.end(), {{0, 0, 0}, {1, 0, st[0]}, {0, 1, st[1]}});
    m.faces.push_back({base, base + 1, base + 2});
  }
  for (int i = 0; i < 2000; i++) {
    long a = next() % m.vertices.size(), b = next() % m.vertices.size(),
         c = next() % 8 ? (long)(next() % m.vertices.size()) : a;
    m.faces.push_back({a, b, c});
  }

  for (size_t count : {(size_t)1, (size_t)2, (size_t)3, (size_t)5, (size_t)6, (size_t)7, m.faces.size() - 3, m.faces.size()}) {
    SCOPED_TRACE(count);
    scene_reset();
    Mesh part{m.vertices, {m.faces.begin(), m.faces.begin() + count}};
    std::string f = tmp.write("awkward.ply", ply_binary(part));
    load(f);
    ASSERT_EQ(ply_num_vertices, (int)part.vertices.size());
    ASSERT_EQ(ply_num_triangles, (int)count);
    int zero = 0, nan = 0;
    for (int i = 0; i < ply_num_triangles; i++) {
      const auto &face = part.faces[i];
      vec3 p[3];
      for (int k = 0; k < 3; k++) {
        const Vec &q = part.vertices[face[k]];
        p[k] = v3_create(q[0], q[1], q[2]);
      }
      vec3 want = loader_normal(p[0], p[1], p[2]);
      zero += want.x == 0 && want.y == 0 && want.z == 0;
      nan += std::isnan(want.x);
      vec3 got = ply_triangles[i].n;
      EXPECT_EQ(bits(got.x), bits(want.x)) << i;
      EXPECT_EQ(bits(got.y), bits(want.y)) << i;
      EXPECT_EQ(bits(got.z), bits(want.z)) << i;
    }
    if (count == m.faces.size()) {
      // The mesh does reach the awkward cases.
      EXPECT_GT(zero, 20);
      EXPECT_GT(nan, 20);
    }
  }
}

// One ASCII mesh of 1000 vertices and 200 triangles, cut at several points.
std::string thousand_vertices() {
  std::string s = header(1000, kXYZ, 200, kFaceList);
  for (int i = 0; i < 1000; i++) s += std::to_string(i) + ".25 " + std::to_string(-i) + " 0.5\n";
  for (int i = 0; i < 200; i++) s += "3 " + std::to_string(i) + " " + std::to_string(i + 1) + " 2\n";
  return s;
}

// Data that cannot be read after a valid header ends the program the same
// way wherever the cut falls, also when the header's counts cannot fit in
// what is left (the reader's check against the size) and when the mesh comes
// through a pipe: the reader's message, then the FATAL line, status 255.
TEST_F(MeshLoader, UnreadableDataAfterAValidHeaderEndsWithStatus255) {
  const std::string mesh = thousand_vertices();
  const size_t header_size = header(1000, kXYZ, 200, kFaceList).size();
  const struct {
    const char *name;
    std::string ply;
  } cases[] = {
      {"truncated vertices", header(4, kXYZ, 1, kFaceList) + "0 0 0\n1 0 0\n1 1 0\n0 1"},
      {"truncated faces", header(4, kXYZ, 2, kFaceList) + kSquareData + "3 0 1 2\n3 0"},
      {"malformed number", header(4, kXYZ, 1, kFaceList) + "0 0 0\n1 zero 0\n1 1 0\n0 1 0\n3 0 1 2\n"},
      {"truncated binary", binary_square().substr(0, binary_square().size() - 5)},
      {"cut near the end", mesh.substr(0, mesh.size() - 3)},
      {"cut in the middle", mesh.substr(0, mesh.size() / 2)},
      {"cut to 100 bytes of data", mesh.substr(0, header_size + 100)},
      {"binary cut to 20 bytes of data", binary_square().substr(0, binary_square().find("end_header\n") + 31)},
  };
  for (const auto &c : cases)
    for (bool pipe_input : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (pipe_input ? " (pipe)" : " (file)"));
      ASSERT_LT(c.ply.size(), 60000u);  // fits in a pipe without a writer
      std::string f;
      int fds[2] = {-1, -1};
      if (pipe_input) {
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.ply.data(), c.ply.size()), (ssize_t)c.ply.size());
        close(fds[1]);
        f = "/proc/self/fd/" + std::to_string(fds[0]);
      } else {
        f = tmp.write("t.ply", c.ply);
      }
      std::string scene = tmp.write("s.scn", "sphere 0 0 0 1\nply_file " + f + "\nsphere 1 1 1 1\n");
      Output o = run_child([&] { read_scene(scene.c_str()); });
      if (pipe_input) close(fds[0]);
      EXPECT_EQ(o.status, 255);
      EXPECT_EQ(o.out, "Reading scene " + scene + "\n[" + f + "]\n");
      const std::string fatal = "\nFATAL: Could not open .ply file " + f + "!\n";
      ASSERT_GT(o.err.size(), fatal.size());
      EXPECT_EQ(o.err.substr(0, f.size() + 9), "Reading " + f + "\n");
      EXPECT_EQ(o.err.substr(o.err.size() - fatal.size()), fatal);
      // The reader's own report of the bad value, one line, sits between the two.
      const std::string report = o.err.substr(f.size() + 9, o.err.size() - fatal.size() - f.size() - 9);
      EXPECT_EQ(report.find("ply: " + f + ": "), 0u) << o.err;
      EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << o.err;
    }
}

// Writes a PLY header followed by data_bytes of zeros as a sparse file: the
// header's counts fit in the file, so they reach the loader, without the disk
// holding the data.
void write_sparse(const std::string &path, const std::string &header, long long data_bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  bool ok = write(fd, header.data(), header.size()) == (ssize_t)header.size() &&
            ftruncate(fd, (off_t)header.size() + data_bytes) == 0;
  close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

TEST_F(MeshLoader, CountsBeyondIntAreRefusedWithAnEmptyMesh) {
  const struct {
    const char *vertices, *faces;
    long long data_bytes;  // one byte per ASCII scalar and list length
  } cases[] = {{"3000000000", "0", 9000000000LL}, {"3", "2147483648", 9 + 2147483648LL}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.vertices + std::string(" ") + c.faces);
    scene_reset();
    std::string f = tmp.path(std::string("huge") + c.faces + ".ply");
    std::string scene = tmp.write("s.scn", "ply_file " + f + "\nsphere 0 0 0 1\n");
    write_sparse(f, "ply\nformat ascii 1.0\nelement vertex " + std::string(c.vertices) + "\n" + kXYZ +
                        "element face " + c.faces + "\n" + kFaceList + "end_header\n",
                 c.data_bytes);
    Output o = capture([&] { read_scene(scene.c_str()); });
    EXPECT_EQ(o.err, "Mesh " + f + " not loaded: it declares " + c.vertices + " vertices and " +
                         c.faces + " faces, at most 2147483647 of each can be loaded\n");
    EXPECT_EQ(scene_num_vertices + scene_num_triangles + ply_num_vertices + ply_num_triangles, 0);
    EXPECT_EQ(scene_num_spheres, 1);
  }
}

// Address space of the process so far, in bytes.
rlim_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long kb = 0;
  while (status >> key)
    if (key == "VmSize:" && status >> kb) break;
  return (rlim_t)kb * 1024;
}

TEST_F(MeshLoader, AllocationFailureIsFatal) {
  std::string f = tmp.path("big.ply");
  Output o = run_child([&] {
    // Leave 256 MiB of address space, far less than 2e9 triangles need.
    rlimit limit{address_space_in_use() + (256u << 20), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    write_sparse(f, "ply\nformat ascii 1.0\nelement vertex 0\n" + kXYZ + "element face 2000000000\n" + kFaceList +
                        "end_header\n",
                 2000000000);
    read_ply_model(f.c_str());
  });
  EXPECT_EQ(o.status, 255);
  EXPECT_EQ(o.err, "Reading " + f + "\n\nFATAL: Out of memory loading .ply file " + f + "!\n");
}

// A pipe whose header declares more data than memory holds, and whose writer
// keeps sending: the bytes held while they are checked against the counts
// run out of memory, and the load ends with the FATAL line and status 255, as
// a file whose data cannot be read does; the scene does not go on without
// the mesh.
TEST_F(MeshLoader, PipeBeyondMemoryIsFatal) {
  std::string scene = tmp.path("s.scn");
  Output o = run_child([&] {
    int fds[2];
    if (pipe(fds) != 0) _exit(2);
    const std::string f = "/proc/self/fd/" + std::to_string(fds[0]);
    std::ofstream(scene) << "ply_file " << f << "\nsphere 0 0 0 1\n";
    // The writer starts before the limit, which its stack would count against.
    std::thread writer([fd = fds[1]] {
      const std::string head = "ply\nformat ascii 1.0\nelement vertex 0\n" + kXYZ + "element face 2000000000\n" +
                               kFaceList + "end_header\n";
      const std::string faces(1 << 16, '3');
      if (write(fd, head.data(), head.size()) != (ssize_t)head.size()) return;
      while (write(fd, faces.data(), faces.size()) > 0) {
      }
    });
    writer.detach();
    // Leave 256 MiB of address space, far less than the 2e9 bytes the counts
    // need, until the program ends: the exit (a sanitizer's leak check among
    // it) gets its memory back.
    rlimit limit{address_space_in_use() + (256u << 20), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    atexit([] {
      rlimit none{RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_AS, &none);
    });
    read_scene(scene.c_str());
    printf("the scene was read\n");
  });
  EXPECT_EQ(o.status, 255) << o.err;
  EXPECT_EQ(o.out.find("the scene was read"), std::string::npos) << o.out;
  const std::string f = o.out.substr(o.out.find('[') + 1, o.out.find(']') - o.out.find('[') - 1);
  EXPECT_EQ(o.err.substr(0, 9 + f.size()), "Reading " + f + "\n") << o.err;
  EXPECT_NE(o.err.find("ply: " + f + ": out of memory"), std::string::npos) << o.err;
  const std::string fatal = "\nFATAL: Could not open .ply file " + f + "!\n";
  ASSERT_GE(o.err.size(), fatal.size());
  EXPECT_EQ(o.err.substr(o.err.size() - fatal.size()), fatal) << o.err;
}

}  // namespace
