/*
 * normal_cones.cpp - the cone of the normals of a block of the triangle
 * copy, and why it is safe: a ray direction d with d . axis > |d| reach,
 * as the kernels compute it (faces_away, intersection_kernel.inc), makes
 * the float denominator d . n of every lane of the block exceed the
 * parallel limit, so the kernels skip the block unread. The bound and its
 * rounding are derived beside the code.
 */
#include <cmath>

#include "normal_cones.h"
#include "triangle_copy.h"

/* Bound on the relative rounding error of a float dot product of three
 * terms: 3u / (1 - 3u), u = 2^-24. */
static const double dot_rounding = 3.0 / 16777216.0 / (1.0 - 3.0 / 16777216.0);

void intersection_fill_cone(const vec3 *normal, int m, double *cone) {
  double axis[3] = {0, 0, 0};
  int bounded = 1;
  for (int l = 0; l < m; l++) {
    const vec3 n = normal[l];
    const double len = std::sqrt((double)n.x * n.x + (double)n.y * n.y + (double)n.z * n.z);
    if (len == 0) continue;  // rejected by every finite direction; no bound needed
    if (!(len <= 1e18)) bounded = 0;  // NaN or infinite, or products that may overflow
    for (int a = 0; bounded && a < 3; a++) axis[a] += intersection_component(n, a) / len;
  }
  const double alen = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  for (int a = 0; a < 3; a++) cone[a] = alen > 0 ? axis[a] / alen : a == 2 ? 1.0 : 0.0;  // any axis when none
  double reach = 0;
  for (int l = 0; l < m && bounded; l++) {
    const vec3 n = normal[l];
    const double dx = n.x - cone[0], dy = n.y - cone[1], dz = n.z - cone[2];
    const double len = std::sqrt((double)n.x * n.x + (double)n.y * n.y + (double)n.z * n.z);
    if (len == 0) continue;
    // d . n >= d . axis - |d| |n - axis|, and the float dot product is off
    // by at most dot_rounding |d| |n|.
    const double lane_reach = std::sqrt(dx * dx + dy * dy + dz * dz) + dot_rounding * len;
    if (lane_reach > reach) reach = lane_reach;
  }
  // Room for the double rounding of the bound itself and of the ray's d . axis and |d|.
  // Each lane_reach is computed from floats in double: the difference n - axis,
  // the squares, the sums and the square root, and len, each off by at most
  // 2^-53 of itself, so the exact |n - axis| + dot_rounding |n| is below
  // lane_reach (1 + 2^-49). faces_away forms d . axis (three products, two
  // sums: off by at most 2^-51 |d| |axis|, |axis| < 1 + 2^-50) and |d| reach
  // (off by 2^-51 of it) in double; so d . axis > |d| cone[3] as computed
  // gives, exactly, d . axis > |d| (reach (1 + 1e-12) - 2^-50 reach) +
  // |d| (1e-15 - 2^-50) > |d| reach (1 + 2^-49): the relative 1e-12 covers
  // 2^-49 + 2^-50 of reach, the absolute 1e-15 the 2^-51 |d| |axis| of the
  // product (a block of exact parallels has reach 0 and needs it). Then
  // the float d . n >= d . axis - |d| |n - axis| - dot_rounding |d| |n| > 0,
  // plus at most 3 2^-150 where its products underflow, which the parallel
  // limit 1e-6 leaves far behind.
  cone[3] = bounded ? reach * (1 + 1e-12) + 1e-15 : HUGE_VAL;
}
