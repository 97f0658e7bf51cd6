// The camera arithmetic on its own. This binary links no GL test doubles:
// the camera parameters, the eye and the target need no window.
#include <gtest/gtest.h>

#include <cmath>

#include "app_globals.h"
#include "camera_math.h"
#include "scene.h"

namespace {

using CameraMath = CameraTest;

// The eye and target that camera_record stores, for every stored viewpoint
// and for parameters at the drag limits, to the bit. The expected bits follow
// from angles rounded to float and sines and cosines in double, each product
// stored as a float: float-only maths, or angles kept in double, move some of
// these eyes by an ulp.
TEST_F(CameraMath, RecordedEyeAndTargetToTheBit) {
  struct Case {
    const char *what;
    int viewpoint;  // index into viewpoints, or -1: the parameters below
    float azimuth, rot_z, distance;
  } cases[] = {
      {"viewpoint 1", 0, -40.0f, 25.0f, 6.5f},       {"viewpoint 2", 1, -27.5f, -30.5f, 2.0f},
      {"viewpoint 3", 2, -73.8f, 37.0f, 3.8f},       {"viewpoint 4", 3, 46.2f, 0.0f, 6.2f},
      {"viewpoint 5", 4, -35.0f, -187.2f, 2.8f},     {"viewpoint 6", 5, -80.3f, 27.0f, 1.1f},
      {"top limit, nearest", -1, -89.99f, 0.0f, 0.5f}, {"bottom limit, farthest", -1, 89.99f, 525.0f, 100.0f},
      {"in the xy plane, turned back", -1, 0.0f, -720.25f, 6.5f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    scene_camera_position = scene_camera_lookat = v3_create(9, 9, 9);
    if (c.viewpoint >= 0) {
      camera_select_viewpoint(c.viewpoint);
      EXPECT_EQ(camAzimuth, c.azimuth);
      EXPECT_EQ(camRotZ, c.rot_z);
      EXPECT_EQ(camDistance, c.distance);
    } else {
      camAzimuth = c.azimuth;
      camRotZ = c.rot_z;
      camDistance = c.distance;
    }
    camera_record();
    const vec3 e = scene_camera_position;

    const float beta = (float)(c.azimuth / 180.0 * 3.141592653589793);
    const float gamma = (float)(c.rot_z / 180.0 * 3.141592653589793);
    const float t = (float)(c.distance * std::cos((double)beta));
    EXPECT_EQ(e.x, (float)(t * std::cos((double)gamma)));
    EXPECT_EQ(e.y, (float)(t * std::sin((double)gamma)));
    EXPECT_EQ(e.z, (float)(-c.distance * std::sin((double)beta)));
    EXPECT_EQ(scene_camera_lookat.x, 0.0f);
    EXPECT_EQ(scene_camera_lookat.y, 0.0f);
    EXPECT_EQ(scene_camera_lookat.z, 0.5f);
    const vec3 again = camera_eye();
    EXPECT_TRUE(again.x == e.x && again.y == e.y && again.z == e.z);

    // The geometry: on the sphere of its distance, above the xy plane exactly
    // when the azimuth is negative, at its turn about z.
    double r = std::sqrt((double)e.x * e.x + (double)e.y * e.y + (double)e.z * e.z);
    EXPECT_NEAR(r, c.distance, 1e-5 * c.distance);
    EXPECT_NEAR(e.z, -c.distance * std::sin(c.azimuth * M_PI / 180.0), 1e-5);
    EXPECT_NEAR(std::atan2(e.y, e.x), std::remainder(c.rot_z * M_PI / 180.0, 2 * M_PI), 1e-5);
  }
}

}  // namespace
