/*
 * origin_table.cpp - the origin table of the camera's eye: -(ray_origin -
 * Va) . n per lane of the triangle copy for one origin, which every query
 * from exactly that origin reads instead of computing it, and when making
 * it pays.
 *
 * The table is written only by intersection_prepare_origin(_on), while no
 * query runs, on the caller's workers; the queries only read it. It is
 * kept while the copy is current and the eye did not move, and given back
 * with the copy (intersection_origin_table_release).
 */
#include <chrono>
#include <cstring>

#include "block_tree.h"
#include "instruction_sets.h"
#include "intersection.h"
#include "kernels.h"
#include "origin_table.h"
#include "parallel.h"
#include "queries.h"
#include "triangle_copy.h"

/* -(ray_origin - Va) . n per lane for one origin (the camera's eye): the
 * eye's table, soa.padded floats, given back with the copy. */
static float *eye_table = nullptr;
static int eye_table_valid = 0;
static vec3 eye_table_origin;

static int same_bits(vec3 a, vec3 b) { return memcmp(&a, &b, sizeof a) == 0; }

void intersection_prepare_origin(vec3 ray_origin) { intersection_prepare_origin_on(ray_origin, 1); }

void intersection_prepare_origin_on(vec3 ray_origin, int workers) {
  const intersection_soa *soa = intersection_current_copy();
  if (!soa) {
    eye_table_valid = 0;
    return;
  }
  if (eye_table_valid && same_bits(ray_origin, eye_table_origin)) return;  // the eye did not move
  eye_table_valid = 0;
  if (!eye_table)
    eye_table = (float *)intersection_allocate(sizeof(float) * (size_t)(soa->padded > 0 ? soa->padded : 1));
  if (!eye_table) return;  // no room: the queries compute the entries themselves
  const auto t0 = std::chrono::steady_clock::now();
  // Every instruction set computes the same bits; the default (widest) one is taken.
  const intersection_kernel *kernel = &intersection_kernels[intersection_default_isa()];
  intersection_parallel_for(soa->padded / INTERSECTION_BLOCK, 4096, workers,
                            [kernel, soa, ray_origin](int first, int end) {
                              kernel->fill_origin_table(soa, ray_origin, eye_table, first * INTERSECTION_BLOCK,
                                                        end * INTERSECTION_BLOCK);
                            });
  eye_table_origin = ray_origin;
  eye_table_valid = 1;
  intersection_prepare_statistics.origin_tables++;
  intersection_prepare_statistics.table_seconds = intersection_seconds_since(t0);
}

void intersection_origin_table_release(void) {
  eye_table_valid = 0;
  intersection_release(eye_table);
  eye_table = nullptr;
}

int intersection_origin_table_pays(void) {
  return !intersection_use_tiles() || !intersection_query_path().tree || !intersection_current_tree();
}

const float *intersection_origin_table_for(vec3 ray_origin) {
  return eye_table_valid && intersection_current_copy() && same_bits(ray_origin, eye_table_origin) ? eye_table
                                                                                                    : nullptr;
}
