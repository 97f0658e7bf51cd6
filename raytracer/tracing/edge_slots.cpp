/*
 * edge_slots.cpp - the order in which the lanes of a block of the triangle
 * copy test their three edges: the lane's corners are stored rotated so
 * that its first edge slot is the one chosen here. A heuristic of speed
 * only: a lane passes only when all three edges pass, so every order gives
 * the same results.
 */
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "edge_slots.h"

/* The first edge slot of each lane of a block (first_out[l], 0 .. 2: the
 * scene corner the lane's slot 0 starts at), from the lanes' corners
 * c[corner][axis][lane] and normals n[axis][lane] (zero past the m lanes
 * that hold triangles): a ray that passes the block on one side fails
 * every lane at the first edge when the lanes' first edges face that side
 * alike. Of the scene's own order and the orders that put first the edge
 * facing most like one of the first lane's edges, the one whose first
 * edges face most alike is taken (the length of the sum of their unit
 * outward directions in the plane, e x n). A heuristic only: any order
 * gives the same results. Four lanes at a time; lanes without a triangle
 * have zero directions and add nothing. */
void intersection_first_slots(const float c[3][3][INTERSECTION_BLOCK], const float n[3][INTERSECTION_BLOCK], int m,
                              int *first_out) {
  // Unit outward directions, per scene edge, component and lane.
  alignas(16) float out[3][3][INTERSECTION_BLOCK];
  const __m128 zero = _mm_setzero_ps(), infinity = _mm_set1_ps(HUGE_VALF);
  for (int j = 0; j < 3; j++) {
    const int k = (j + 1) % 3;
    for (int l = 0; l < INTERSECTION_BLOCK; l += 4) {
      const __m128 ex = _mm_sub_ps(_mm_loadu_ps(&c[k][0][l]), _mm_loadu_ps(&c[j][0][l]));
      const __m128 ey = _mm_sub_ps(_mm_loadu_ps(&c[k][1][l]), _mm_loadu_ps(&c[j][1][l]));
      const __m128 ez = _mm_sub_ps(_mm_loadu_ps(&c[k][2][l]), _mm_loadu_ps(&c[j][2][l]));
      const __m128 nx = _mm_loadu_ps(&n[0][l]), ny = _mm_loadu_ps(&n[1][l]), nz = _mm_loadu_ps(&n[2][l]);
      const __m128 ox = _mm_sub_ps(_mm_mul_ps(ey, nz), _mm_mul_ps(ez, ny));
      const __m128 oy = _mm_sub_ps(_mm_mul_ps(ez, nx), _mm_mul_ps(ex, nz));
      const __m128 oz = _mm_sub_ps(_mm_mul_ps(ex, ny), _mm_mul_ps(ey, nx));
      const __m128 len2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ox, ox), _mm_mul_ps(oy, oy)), _mm_mul_ps(oz, oz));
      // 1 / |o| where 0 < |o|^2 < infinity, else 0 (and NaN directions to 0).
      const __m128 fine = _mm_and_ps(_mm_cmpgt_ps(len2, zero), _mm_cmplt_ps(len2, infinity));
      const __m128 inv = _mm_and_ps(fine, _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(len2)));
      _mm_store_ps(&out[j][0][l], _mm_and_ps(fine, _mm_mul_ps(ox, inv)));
      _mm_store_ps(&out[j][1][l], _mm_and_ps(fine, _mm_mul_ps(oy, inv)));
      _mm_store_ps(&out[j][2][l], _mm_and_ps(fine, _mm_mul_ps(oz, inv)));
    }
  }
  for (int l = 0; l < INTERSECTION_BLOCK; l++) first_out[l] = 0;
  float best = 0;
  for (int a = 0; a < 3; a++) {
    float sum = 0;
    for (int l = 0; l < m; l++) sum += out[0][a][l];
    best += sum * sum;
  }
  for (int e = 0; m > 0 && e < 3; e++) {
    const float r[3] = {out[e][0][0], out[e][1][0], out[e][2][0]};
    int first[INTERSECTION_BLOCK];
    float sum[3] = {0, 0, 0};
    for (int l = 0; l < m; l++) {
      float top = -HUGE_VALF;
      first[l] = 0;
      for (int j = 0; j < 3; j++) {
        const float score = out[j][0][l] * r[0] + out[j][1][l] * r[1] + out[j][2][l] * r[2];
        if (score > top) {
          top = score;
          first[l] = j;
        }
      }
      for (int a = 0; a < 3; a++) sum[a] += out[first[l]][a][l];
    }
    const float alike = sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2];
    if (alike > best) {
      best = alike;
      memcpy(first_out, first, sizeof(int) * (size_t)m);
    }
  }
}
