/*
 * ray_tiles.cpp - when the rays of one origin go through the queries in
 * tiles (intersection_nearest_tile): when the part of the triangle copy a
 * query reads is larger than the threshold, one core's second-level cache
 * unless the query path forces another (intersection_cache_bytes gives the
 * reason for that cache).
 */
#include "cpu_facts.h"
#include "instruction_sets.h"
#include "intersection.h"
#include "queries.h"
#include "triangle_copy.h"

int intersection_use_tiles(void) {
  if (!intersection_query_kernel() || intersection_current_copy()->count == 0) return 0;
  const long long bytes = intersection_copy_bytes_read();
  const long long forced = intersection_query_path().tile_threshold;
  const long long threshold = forced >= 0 ? forced : intersection_cache_bytes();
  return bytes > threshold;
}
