/*
 * intersection_simd.cpp - the kernel of intersection_kernel.inc built for
 * three instruction sets: SSE2 (4 lanes), AVX2 (8 lanes) and AVX-512F (16
 * lanes, compares into mask registers). Each namespace below defines the
 * thin lane wrappers the kernel source uses, then includes it; the kernels
 * go into intersection_kernels, indexed by instruction set.
 *
 * The AVX2 and AVX-512 functions carry target attributes; the file itself is
 * built for the x86-64 baseline, and an instruction set is called only when
 * the CPU has it (intersection_isa_supported, cpu_facts.cpp).
 */
#include <immintrin.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cpu_facts.h"
#include "kernels.h"
#include "triangle_copy.h"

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

/* ==== SSE2, 4 lanes: the x86-64 baseline, no attribute needed ==== */
namespace sse2 {
#define KFN static inline __attribute__((always_inline))
#define KEXPORT static
typedef __m128 vf;
enum { W = 4 };
KFN vf v_load(const float *p) { return _mm_load_ps(p); }
KFN void v_store(float *p, vf a) { _mm_store_ps(p, a); }
KFN vf v_set1(float f) { return _mm_set1_ps(f); }
KFN vf v_zero() { return _mm_setzero_ps(); }
KFN vf v_add(vf a, vf b) { return _mm_add_ps(a, b); }
KFN vf v_sub(vf a, vf b) { return _mm_sub_ps(a, b); }
KFN vf v_mul(vf a, vf b) { return _mm_mul_ps(a, b); }
KFN vf v_div(vf a, vf b) { return _mm_div_ps(a, b); }
KFN vf v_neg(vf a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
KFN unsigned m_ngt(unsigned k, vf a, vf b) { return k & (unsigned)_mm_movemask_ps(_mm_cmpngt_ps(a, b)); }
KFN unsigned m_nlt(unsigned k, vf a, vf b) { return k & (unsigned)_mm_movemask_ps(_mm_cmpnlt_ps(a, b)); }
KFN unsigned m_ge(unsigned k, vf a, vf b) { return k & (unsigned)_mm_movemask_ps(_mm_cmpge_ps(a, b)); }
KFN unsigned m_lt(unsigned k, vf a, vf b) { return k & (unsigned)_mm_movemask_ps(_mm_cmplt_ps(a, b)); }
KFN unsigned m_le(unsigned k, vf a, vf b) { return k & (unsigned)_mm_movemask_ps(_mm_cmple_ps(a, b)); }
KFN vf v_pick(const unsigned char *slot, vf a0, vf a1, vf a2) {
  int bytes;
  memcpy(&bytes, slot, sizeof bytes);
  const __m128i zero = _mm_setzero_si128();
  const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
  const vf is1 = _mm_castsi128_ps(_mm_cmpeq_epi32(lanes, _mm_set1_epi32(1)));
  const vf is2 = _mm_castsi128_ps(_mm_cmpeq_epi32(lanes, _mm_set1_epi32(2)));
  const vf r = _mm_or_ps(_mm_and_ps(is1, a1), _mm_andnot_ps(is1, a0));
  return _mm_or_ps(_mm_and_ps(is2, a2), _mm_andnot_ps(is2, r));
}
#include "intersection_kernel.inc"
#undef KFN
#undef KEXPORT
}  // namespace sse2

/* ==== AVX2, 8 lanes ==== */
namespace avx2 {
#define KFN static inline __attribute__((always_inline, target("avx2")))
#define KEXPORT static __attribute__((target("avx2")))
typedef __m256 vf;
enum { W = 8 };
KFN vf v_load(const float *p) { return _mm256_load_ps(p); }
KFN void v_store(float *p, vf a) { _mm256_store_ps(p, a); }
KFN vf v_set1(float f) { return _mm256_set1_ps(f); }
KFN vf v_zero() { return _mm256_setzero_ps(); }
KFN vf v_add(vf a, vf b) { return _mm256_add_ps(a, b); }
KFN vf v_sub(vf a, vf b) { return _mm256_sub_ps(a, b); }
KFN vf v_mul(vf a, vf b) { return _mm256_mul_ps(a, b); }
KFN vf v_div(vf a, vf b) { return _mm256_div_ps(a, b); }
KFN vf v_neg(vf a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
KFN unsigned m_ngt(unsigned k, vf a, vf b) {
  return k & (unsigned)_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_NGT_UQ));
}
KFN unsigned m_nlt(unsigned k, vf a, vf b) {
  return k & (unsigned)_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_NLT_UQ));
}
KFN unsigned m_ge(unsigned k, vf a, vf b) {
  return k & (unsigned)_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_GE_OQ));
}
KFN unsigned m_lt(unsigned k, vf a, vf b) {
  return k & (unsigned)_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_LT_OQ));
}
KFN unsigned m_le(unsigned k, vf a, vf b) {
  return k & (unsigned)_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_LE_OQ));
}
KFN vf v_pick(const unsigned char *slot, vf a0, vf a1, vf a2) {
  const __m256i lanes = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)slot));
  const vf is1 = _mm256_castsi256_ps(_mm256_cmpeq_epi32(lanes, _mm256_set1_epi32(1)));
  const vf is2 = _mm256_castsi256_ps(_mm256_cmpeq_epi32(lanes, _mm256_set1_epi32(2)));
  return _mm256_blendv_ps(_mm256_blendv_ps(a0, a1, is1), a2, is2);
}
#include "intersection_kernel.inc"
#undef KFN
#undef KEXPORT
}  // namespace avx2

/* ==== AVX-512F, 16 lanes: compares write mask registers, masked by k ==== */
namespace avx512 {
#define KFN static inline __attribute__((always_inline, target("avx512f")))
#define KEXPORT static __attribute__((target("avx512f")))
typedef __m512 vf;
enum { W = 16 };
KFN vf v_load(const float *p) { return _mm512_load_ps(p); }
KFN void v_store(float *p, vf a) { _mm512_store_ps(p, a); }
KFN vf v_set1(float f) { return _mm512_set1_ps(f); }
KFN vf v_zero() { return _mm512_setzero_ps(); }
KFN vf v_add(vf a, vf b) { return _mm512_add_ps(a, b); }
KFN vf v_sub(vf a, vf b) { return _mm512_sub_ps(a, b); }
KFN vf v_mul(vf a, vf b) { return _mm512_mul_ps(a, b); }
KFN vf v_div(vf a, vf b) { return _mm512_div_ps(a, b); }
/* AVX-512F has no float xor (that is AVX-512DQ): flip the sign bit as integers. */
KFN vf v_neg(vf a) {
  return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a), _mm512_set1_epi32((int)0x80000000u)));
}
KFN unsigned m_ngt(unsigned k, vf a, vf b) { return _mm512_mask_cmp_ps_mask((__mmask16)k, a, b, _CMP_NGT_UQ); }
KFN unsigned m_nlt(unsigned k, vf a, vf b) { return _mm512_mask_cmp_ps_mask((__mmask16)k, a, b, _CMP_NLT_UQ); }
KFN unsigned m_ge(unsigned k, vf a, vf b) { return _mm512_mask_cmp_ps_mask((__mmask16)k, a, b, _CMP_GE_OQ); }
KFN unsigned m_lt(unsigned k, vf a, vf b) { return _mm512_mask_cmp_ps_mask((__mmask16)k, a, b, _CMP_LT_OQ); }
KFN unsigned m_le(unsigned k, vf a, vf b) { return _mm512_mask_cmp_ps_mask((__mmask16)k, a, b, _CMP_LE_OQ); }
KFN vf v_pick(const unsigned char *slot, vf a0, vf a1, vf a2) {
  // The zero-masked form: GCC 12 warns of the plain one's undefined source.
  const __m512i lanes = _mm512_maskz_cvtepu8_epi32((__mmask16)0xffff, _mm_loadu_si128((const __m128i *)slot));
  const __mmask16 is1 = _mm512_cmpeq_epi32_mask(lanes, _mm512_set1_epi32(1));
  const __mmask16 is2 = _mm512_cmpeq_epi32_mask(lanes, _mm512_set1_epi32(2));
  return _mm512_mask_blend_ps(is2, _mm512_mask_blend_ps(is1, a0, a1), a2);
}
#include "intersection_kernel.inc"
#undef KFN
#undef KEXPORT
}  // namespace avx512

const intersection_kernel intersection_kernels[INTERSECTION_ISA_COUNT] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, sse2::kernel, avx2::kernel, avx512::kernel};

