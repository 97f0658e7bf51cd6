/*
 * intersection_simd.cpp - the triangle loops of the two queries, one ray
 * against 4 (SSE2) or 8 (AVX2) triangles at a time.
 *
 * Each lane makes the float operations of ray_intersects_triangle in the
 * same order (dot products as (x*x' + y*y') + z*z', the same cross product,
 * a true division, no FMA), so every value matches the scalar test to the
 * bit. Each "reject if v < 0" becomes "keep if not(v < 0)", which keeps the
 * scalar rule that a NaN never rejects. Lanes die as soon as a step rejects
 * them, and a block is left as soon as no lane is alive; this changes no
 * result, since a rejected triangle has no further effect.
 *
 * The AVX2 functions carry a target attribute and run only when the CPU has
 * AVX2 (intersection.cpp decides); the file itself is built for the baseline.
 */
#include <immintrin.h>

#include <cmath>

#include "intersection_internal.h"

/*
 * The scalar test rejects as parallel when -1e-6 < (double)denom < 1e-6.
 * 1e-6 is no float, so for a float f, (double)f < 1e-6 exactly when
 * f < L, L the smallest float above 1e-6, and likewise on the negative side.
 * The test goes on only when denom is not parallel and not > 0, which for a
 * float is: not(denom > -L) (true for NaN, as in the scalar test).
 */
static float smallest_float_above_1e_6(void) {
  float f = (float)1e-6;
  if ((double)f <= 1e-6) f = nextafterf(f, 1.0f);
  return f;
}
static const float parallel_limit = smallest_float_above_1e_6();

/* Lanes below count - b hold triangles; the rest of the last block is padding. */
static int valid_lanes(int count, int b, int width) {
  const int left = count - b;
  return left >= width ? (1 << width) - 1 : (1 << left) - 1;
}

/* ==== SSE2, 4 lanes ==== */

static inline __m128 dot4(__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
}

/* ((e) x (p - v)) . n, one edge of the inside test. */
static inline __m128 edge4(__m128 ex, __m128 ey, __m128 ez, __m128 vx, __m128 vy, __m128 vz, __m128 px,
                           __m128 py, __m128 pz, __m128 nx, __m128 ny, __m128 nz) {
  const __m128 wx = _mm_sub_ps(px, vx), wy = _mm_sub_ps(py, vy), wz = _mm_sub_ps(pz, vz);
  const __m128 cx = _mm_sub_ps(_mm_mul_ps(ey, wz), _mm_mul_ps(ez, wy));
  const __m128 cy = _mm_sub_ps(_mm_mul_ps(ez, wx), _mm_mul_ps(ex, wz));
  const __m128 cz = _mm_sub_ps(_mm_mul_ps(ex, wy), _mm_mul_ps(ey, wx));
  return dot4(cx, cy, cz, nx, ny, nz);
}

/* -((o - Va) . n) for lanes b..b+3. */
static inline __m128 neg_c4(const isect_soa *s, int b, __m128 ox, __m128 oy, __m128 oz, __m128 nx, __m128 ny,
                            __m128 nz) {
  const __m128 c = dot4(_mm_sub_ps(ox, _mm_load_ps(s->ax + b)), _mm_sub_ps(oy, _mm_load_ps(s->ay + b)),
                        _mm_sub_ps(oz, _mm_load_ps(s->az + b)), nx, ny, nz);
  return _mm_xor_ps(c, _mm_set1_ps(-0.0f));
}

/*
 * The inside test for lanes b..b+3 at t: the bits of the lanes that pass all
 * three edges, out of 'bits'.
 */
static inline int inside4(const isect_soa *s, int b, int bits, __m128 t, __m128 ox, __m128 oy, __m128 oz,
                          __m128 dx, __m128 dy, __m128 dz, __m128 nx, __m128 ny, __m128 nz) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 px = _mm_add_ps(ox, _mm_mul_ps(t, dx));
  const __m128 py = _mm_add_ps(oy, _mm_mul_ps(t, dy));
  const __m128 pz = _mm_add_ps(oz, _mm_mul_ps(t, dz));

  __m128 v = edge4(_mm_load_ps(s->e0x + b), _mm_load_ps(s->e0y + b), _mm_load_ps(s->e0z + b),
                   _mm_load_ps(s->ax + b), _mm_load_ps(s->ay + b), _mm_load_ps(s->az + b), px, py, pz, nx, ny, nz);
  bits &= _mm_movemask_ps(_mm_cmpnlt_ps(v, zero));
  if (!bits) return 0;
  v = edge4(_mm_load_ps(s->e1x + b), _mm_load_ps(s->e1y + b), _mm_load_ps(s->e1z + b), _mm_load_ps(s->bx + b),
            _mm_load_ps(s->by + b), _mm_load_ps(s->bz + b), px, py, pz, nx, ny, nz);
  bits &= _mm_movemask_ps(_mm_cmpnlt_ps(v, zero));
  if (!bits) return 0;
  v = edge4(_mm_load_ps(s->e2x + b), _mm_load_ps(s->e2y + b), _mm_load_ps(s->e2z + b), _mm_load_ps(s->cx + b),
            _mm_load_ps(s->cy + b), _mm_load_ps(s->cz + b), px, py, pz, nx, ny, nz);
  return bits & _mm_movemask_ps(_mm_cmpnlt_ps(v, zero));
}

int isect_nearest_sse2(const isect_soa *s, const float *neg_c, vec3 ray_origin, vec3 ray_direction,
                       float *t_nearest) {
  const __m128 ox = _mm_set1_ps(ray_origin.x), oy = _mm_set1_ps(ray_origin.y), oz = _mm_set1_ps(ray_origin.z);
  const __m128 dx = _mm_set1_ps(ray_direction.x), dy = _mm_set1_ps(ray_direction.y),
               dz = _mm_set1_ps(ray_direction.z);
  const __m128 neg_limit = _mm_set1_ps(-parallel_limit);
  const __m128 zero = _mm_setzero_ps();
  float t_best = *t_nearest;
  __m128 t_bound = _mm_set1_ps(t_best);
  int best = -1;

  for (int b = 0; b < s->count; b += 4) {
    const __m128 nx = _mm_load_ps(s->nx + b), ny = _mm_load_ps(s->ny + b), nz = _mm_load_ps(s->nz + b);
    const __m128 denom = dot4(dx, dy, dz, nx, ny, nz);
    int bits = _mm_movemask_ps(_mm_cmpngt_ps(denom, neg_limit)) & valid_lanes(s->count, b, 4);
    if (!bits) continue;

    const __m128 nc = neg_c ? _mm_load_ps(neg_c + b) : neg_c4(s, b, ox, oy, oz, nx, ny, nz);
    const __m128 t = _mm_div_ps(nc, denom);
    // Plane not behind the origin, and strictly nearer than the hit kept (false for NaN).
    bits &= _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(t, zero), _mm_cmplt_ps(t, t_bound)));
    if (!bits) continue;

    bits = inside4(s, b, bits, t, ox, oy, oz, dx, dy, dz, nx, ny, nz);
    if (!bits) continue;

    // Lanes in index order: a lane replaces the kept hit only when strictly nearer.
    alignas(16) float tl[4];
    _mm_store_ps(tl, t);
    for (int l = 0; l < 4; l++) {
      if ((bits >> l & 1) && tl[l] < t_best) {
        t_best = tl[l];
        best = b + l;
      }
    }
    t_bound = _mm_set1_ps(t_best);
  }
  *t_nearest = t_best;
  return best;
}

int isect_any_sse2(const isect_soa *s, vec3 ray_origin, vec3 ray_direction) {
  const __m128 ox = _mm_set1_ps(ray_origin.x), oy = _mm_set1_ps(ray_origin.y), oz = _mm_set1_ps(ray_origin.z);
  const __m128 dx = _mm_set1_ps(ray_direction.x), dy = _mm_set1_ps(ray_direction.y),
               dz = _mm_set1_ps(ray_direction.z);
  const __m128 neg_limit = _mm_set1_ps(-parallel_limit);
  const __m128 zero = _mm_setzero_ps();

  for (int b = 0; b < s->count; b += 4) {
    const __m128 nx = _mm_load_ps(s->nx + b), ny = _mm_load_ps(s->ny + b), nz = _mm_load_ps(s->nz + b);
    const __m128 denom = dot4(dx, dy, dz, nx, ny, nz);
    int bits = _mm_movemask_ps(_mm_cmpngt_ps(denom, neg_limit)) & valid_lanes(s->count, b, 4);
    if (!bits) continue;

    const __m128 t = _mm_div_ps(neg_c4(s, b, ox, oy, oz, nx, ny, nz), denom);
    bits &= _mm_movemask_ps(_mm_cmpnlt_ps(t, zero));  // NaN goes on
    if (!bits) continue;

    bits = inside4(s, b, bits, t, ox, oy, oz, dx, dy, dz, nx, ny, nz);
    if (bits) return b + __builtin_ctz(bits);
  }
  return -1;
}

void isect_neg_c_sse2(const isect_soa *s, vec3 ray_origin, float *neg_c) {
  const __m128 ox = _mm_set1_ps(ray_origin.x), oy = _mm_set1_ps(ray_origin.y), oz = _mm_set1_ps(ray_origin.z);
  for (int b = 0; b < s->padded; b += 4)
    _mm_store_ps(neg_c + b, neg_c4(s, b, ox, oy, oz, _mm_load_ps(s->nx + b), _mm_load_ps(s->ny + b),
                                   _mm_load_ps(s->nz + b)));
}

/* ==== AVX2, 8 lanes ==== */

#define AVX2_FN __attribute__((target("avx2")))

AVX2_FN static inline __m256 dot8(__m256 ax, __m256 ay, __m256 az, __m256 bx, __m256 by, __m256 bz) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ax, bx), _mm256_mul_ps(ay, by)), _mm256_mul_ps(az, bz));
}

AVX2_FN static inline __m256 edge8(__m256 ex, __m256 ey, __m256 ez, __m256 vx, __m256 vy, __m256 vz, __m256 px,
                                   __m256 py, __m256 pz, __m256 nx, __m256 ny, __m256 nz) {
  const __m256 wx = _mm256_sub_ps(px, vx), wy = _mm256_sub_ps(py, vy), wz = _mm256_sub_ps(pz, vz);
  const __m256 cx = _mm256_sub_ps(_mm256_mul_ps(ey, wz), _mm256_mul_ps(ez, wy));
  const __m256 cy = _mm256_sub_ps(_mm256_mul_ps(ez, wx), _mm256_mul_ps(ex, wz));
  const __m256 cz = _mm256_sub_ps(_mm256_mul_ps(ex, wy), _mm256_mul_ps(ey, wx));
  return dot8(cx, cy, cz, nx, ny, nz);
}

AVX2_FN static inline __m256 neg_c8(const isect_soa *s, int b, __m256 ox, __m256 oy, __m256 oz, __m256 nx,
                                    __m256 ny, __m256 nz) {
  const __m256 c = dot8(_mm256_sub_ps(ox, _mm256_load_ps(s->ax + b)), _mm256_sub_ps(oy, _mm256_load_ps(s->ay + b)),
                        _mm256_sub_ps(oz, _mm256_load_ps(s->az + b)), nx, ny, nz);
  return _mm256_xor_ps(c, _mm256_set1_ps(-0.0f));
}

AVX2_FN static inline int inside8(const isect_soa *s, int b, int bits, __m256 t, __m256 ox, __m256 oy, __m256 oz,
                                  __m256 dx, __m256 dy, __m256 dz, __m256 nx, __m256 ny, __m256 nz) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 px = _mm256_add_ps(ox, _mm256_mul_ps(t, dx));
  const __m256 py = _mm256_add_ps(oy, _mm256_mul_ps(t, dy));
  const __m256 pz = _mm256_add_ps(oz, _mm256_mul_ps(t, dz));

  __m256 v = edge8(_mm256_load_ps(s->e0x + b), _mm256_load_ps(s->e0y + b), _mm256_load_ps(s->e0z + b),
                   _mm256_load_ps(s->ax + b), _mm256_load_ps(s->ay + b), _mm256_load_ps(s->az + b), px, py, pz,
                   nx, ny, nz);
  bits &= _mm256_movemask_ps(_mm256_cmp_ps(v, zero, _CMP_NLT_UQ));
  if (!bits) return 0;
  v = edge8(_mm256_load_ps(s->e1x + b), _mm256_load_ps(s->e1y + b), _mm256_load_ps(s->e1z + b),
            _mm256_load_ps(s->bx + b), _mm256_load_ps(s->by + b), _mm256_load_ps(s->bz + b), px, py, pz, nx, ny,
            nz);
  bits &= _mm256_movemask_ps(_mm256_cmp_ps(v, zero, _CMP_NLT_UQ));
  if (!bits) return 0;
  v = edge8(_mm256_load_ps(s->e2x + b), _mm256_load_ps(s->e2y + b), _mm256_load_ps(s->e2z + b),
            _mm256_load_ps(s->cx + b), _mm256_load_ps(s->cy + b), _mm256_load_ps(s->cz + b), px, py, pz, nx, ny,
            nz);
  return bits & _mm256_movemask_ps(_mm256_cmp_ps(v, zero, _CMP_NLT_UQ));
}

AVX2_FN int isect_nearest_avx2(const isect_soa *s, const float *neg_c, vec3 ray_origin, vec3 ray_direction,
                               float *t_nearest) {
  const __m256 ox = _mm256_set1_ps(ray_origin.x), oy = _mm256_set1_ps(ray_origin.y),
               oz = _mm256_set1_ps(ray_origin.z);
  const __m256 dx = _mm256_set1_ps(ray_direction.x), dy = _mm256_set1_ps(ray_direction.y),
               dz = _mm256_set1_ps(ray_direction.z);
  const __m256 neg_limit = _mm256_set1_ps(-parallel_limit);
  const __m256 zero = _mm256_setzero_ps();
  float t_best = *t_nearest;
  __m256 t_bound = _mm256_set1_ps(t_best);
  int best = -1;

  for (int b = 0; b < s->count; b += 8) {
    const __m256 nx = _mm256_load_ps(s->nx + b), ny = _mm256_load_ps(s->ny + b), nz = _mm256_load_ps(s->nz + b);
    const __m256 denom = dot8(dx, dy, dz, nx, ny, nz);
    int bits = _mm256_movemask_ps(_mm256_cmp_ps(denom, neg_limit, _CMP_NGT_UQ)) & valid_lanes(s->count, b, 8);
    if (!bits) continue;

    const __m256 nc = neg_c ? _mm256_load_ps(neg_c + b) : neg_c8(s, b, ox, oy, oz, nx, ny, nz);
    const __m256 t = _mm256_div_ps(nc, denom);
    bits &= _mm256_movemask_ps(
        _mm256_and_ps(_mm256_cmp_ps(t, zero, _CMP_GE_OQ), _mm256_cmp_ps(t, t_bound, _CMP_LT_OQ)));
    if (!bits) continue;

    bits = inside8(s, b, bits, t, ox, oy, oz, dx, dy, dz, nx, ny, nz);
    if (!bits) continue;

    alignas(32) float tl[8];
    _mm256_store_ps(tl, t);
    for (int l = 0; l < 8; l++) {
      if ((bits >> l & 1) && tl[l] < t_best) {
        t_best = tl[l];
        best = b + l;
      }
    }
    t_bound = _mm256_set1_ps(t_best);
  }
  *t_nearest = t_best;
  return best;
}

AVX2_FN int isect_any_avx2(const isect_soa *s, vec3 ray_origin, vec3 ray_direction) {
  const __m256 ox = _mm256_set1_ps(ray_origin.x), oy = _mm256_set1_ps(ray_origin.y),
               oz = _mm256_set1_ps(ray_origin.z);
  const __m256 dx = _mm256_set1_ps(ray_direction.x), dy = _mm256_set1_ps(ray_direction.y),
               dz = _mm256_set1_ps(ray_direction.z);
  const __m256 neg_limit = _mm256_set1_ps(-parallel_limit);
  const __m256 zero = _mm256_setzero_ps();

  for (int b = 0; b < s->count; b += 8) {
    const __m256 nx = _mm256_load_ps(s->nx + b), ny = _mm256_load_ps(s->ny + b), nz = _mm256_load_ps(s->nz + b);
    const __m256 denom = dot8(dx, dy, dz, nx, ny, nz);
    int bits = _mm256_movemask_ps(_mm256_cmp_ps(denom, neg_limit, _CMP_NGT_UQ)) & valid_lanes(s->count, b, 8);
    if (!bits) continue;

    const __m256 t = _mm256_div_ps(neg_c8(s, b, ox, oy, oz, nx, ny, nz), denom);
    bits &= _mm256_movemask_ps(_mm256_cmp_ps(t, zero, _CMP_NLT_UQ));
    if (!bits) continue;

    bits = inside8(s, b, bits, t, ox, oy, oz, dx, dy, dz, nx, ny, nz);
    if (bits) return b + __builtin_ctz(bits);
  }
  return -1;
}

AVX2_FN void isect_neg_c_avx2(const isect_soa *s, vec3 ray_origin, float *neg_c) {
  const __m256 ox = _mm256_set1_ps(ray_origin.x), oy = _mm256_set1_ps(ray_origin.y),
               oz = _mm256_set1_ps(ray_origin.z);
  for (int b = 0; b < s->padded; b += 8)
    _mm256_store_ps(neg_c + b, neg_c8(s, b, ox, oy, oz, _mm256_load_ps(s->nx + b), _mm256_load_ps(s->ny + b),
                                      _mm256_load_ps(s->nz + b)));
}
