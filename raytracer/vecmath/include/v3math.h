/*
 * v3math.h - arithmetic on three-component single-precision vectors.
 *
 * Every operation takes its operands by value and returns a new value; none
 * keeps state, allocates or reports errors. Results follow IEEE 754 (NaN and
 * infinities pass through).
 */
#ifndef V3MATH_H
#define V3MATH_H

#ifdef __cplusplus
extern "C" {
#endif

/* A point, direction, normal or colour (x red, y green, z blue, nominally [0, 1]). */
typedef struct vec3 {
  float x, y, z;
} vec3;

/* v3_create - the vector (x, y, z). */
vec3 v3_create(float x, float y, float z);
/* v3_negate - (-a.x, -a.y, -a.z). */
vec3 v3_negate(vec3 a);
/* v3_crossprod - the right-handed cross product a x b. */
vec3 v3_crossprod(vec3 a, vec3 b);
/* v3_subtract - a - b, component by component. */
vec3 v3_subtract(vec3 a, vec3 b);
/* v3_add - a + b, component by component. */
vec3 v3_add(vec3 a, vec3 b);
/* v3_normalize - a divided by its length (length taken in double); zero gives NaN. */
vec3 v3_normalize(vec3 a);
/* v3_dotprod - (a.x*b.x + a.y*b.y) + a.z*b.z. */
float v3_dotprod(vec3 a, vec3 b);
/* v3_multiply - (s*a.x, s*a.y, s*a.z). */
vec3 v3_multiply(vec3 a, float s);
/* v3_length - sqrt((a.x^2 + a.y^2) + a.z^2). */
float v3_length(vec3 a);
/* v3_component - a.x for i = 0, a.y for i = 1, a.z for any other i. */
float v3_component(vec3 a, int i);
/* v3_set_component - a copy of a with x (i = 0), y (i = 1) or z (any other i) replaced by v. */
vec3 v3_set_component(vec3 a, int i, float v);

#ifdef __cplusplus
}
#endif

#endif /* V3MATH_H */
