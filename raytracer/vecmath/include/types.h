/*
 * types.h - the records shared by the ray tracer's modules.
 */
#ifndef TYPES_H
#define TYPES_H

#include "v3math.h"

/* One 8-bit colour component of the framebuffer. */
typedef unsigned char byte;

/* A triangle of the scene. */
typedef struct triangle {
  int v[3];     /* 0-based corner indices into scene_vertices (or ply_vertices) */
  vec3 n;       /* unit face normal (P1 - P0) x (P2 - P0) of the corners in stored order */
  int material; /* material number of the scene line that created it */
} triangle;

typedef struct sphere {
  vec3 center;
  float radius; /* world units; only its square is used */
  int material;
} sphere;

/* A point light: position and one scalar intensity (no colour). */
typedef struct light {
  vec3 position;
  float intensity;
} light;

/* Description of a ray hit. */
typedef struct intersection_point {
  float t;       /* ray parameter, in multiples of the ray's direction vector */
  vec3 p;        /* hit point */
  vec3 n;        /* surface normal */
  vec3 i;        /* unit vector from the hit back towards the ray origin */
  int material;  /* copied from the primitive hit */
  int ray_level; /* depth of the ray that produced the hit (set by ray_color) */
} intersection_point;

#endif /* TYPES_H */
