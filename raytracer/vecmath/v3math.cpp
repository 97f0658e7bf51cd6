// v3math.cpp - vector operations; see v3math.h.
#include "v3math.h"

#include <cmath>

extern "C" {

vec3 v3_create(float x, float y, float z) {
  vec3 r;
  r.x = x;
  r.y = y;
  r.z = z;
  return r;
}

vec3 v3_negate(vec3 a) { return v3_create(-a.x, -a.y, -a.z); }

// Swapping a and b flips the sign: x cross y gives (0, 0, 1), y cross x gives (0, 0, -1). Parallel
// operands give zero, which v3_normalize cannot turn into a direction.
vec3 v3_crossprod(vec3 a, vec3 b) {
  return v3_create(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

vec3 v3_subtract(vec3 a, vec3 b) { return v3_create(a.x - b.x, a.y - b.y, a.z - b.z); }

vec3 v3_add(vec3 a, vec3 b) { return v3_create(a.x + b.x, a.y + b.y, a.z + b.z); }

vec3 v3_normalize(vec3 a) {
  // The length is formed and divided in double; each quotient is rounded to float.
  double l = sqrt((double)a.x * a.x + (double)a.y * a.y + (double)a.z * a.z);
  return v3_create((float)(a.x / l), (float)(a.y / l), (float)(a.z / l));
}

float v3_dotprod(vec3 a, vec3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

vec3 v3_multiply(vec3 a, float s) { return v3_create(s * a.x, s * a.y, s * a.z); }

// Squares are formed in float here, unlike in v3_normalize: a component of 1e20 can overflow to an
// infinite length.
float v3_length(vec3 a) { return sqrtf((a.x * a.x + a.y * a.y) + a.z * a.z); }

float v3_component(vec3 a, int i) {
  if (i == 0) return a.x;
  if (i == 1) return a.y;
  return a.z;
}

vec3 v3_set_component(vec3 a, int i, float v) {
  // a is a by-value parameter, so these assignments leave the caller's vector unchanged.
  if (i == 0)
    a.x = v;
  else if (i == 1)
    a.y = v;
  else
    a.z = v;
  return a;
}

}  // extern "C"
