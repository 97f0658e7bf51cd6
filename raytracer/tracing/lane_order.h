/*
 * lane_order.h - the order of the triangle copy's lanes (lane_order.cpp):
 * the sort keys of place and normal direction, and the radix sort that
 * orders them. Internal to the tracing layer, its tests and benchmarks.
 */
#ifndef INTERSECTION_LANE_ORDER_H
#define INTERSECTION_LANE_ORDER_H

#include <cstddef>
#include <cstdint>

/*
 * intersection_radix_sort - sort the 64-bit words from[0 .. count - 1] by
 * their bits shift .. shift + key_bits - 1, stably, on at most 'workers'
 * threads, with to[0 .. count - 1] as the second buffer and 'counts'
 * (workers << 11 ints) for the digit counts. Returns the buffer that holds
 * the sorted words (from or to). The permutation is that of one thread's
 * stable sort, whatever the worker count: the lane order's sort.
 */
uint64_t *intersection_radix_sort(uint64_t *from, uint64_t *to, int count, int shift, int key_bits, int *counts,
                                  int workers);

/* intersection_copy_order - order[0 .. count - 1]: the scene indices of
 * the scene's first 'count' triangles in lane order, on at most 'workers'
 * threads. scratch holds 2 count words, histograms histogram_ints ints
 * (too few for the digit counts of a small scene: those take memory of
 * their own). Returns 0 when that memory cannot be had. */
int intersection_copy_order(int count, int *order, uint64_t *scratch, int *histograms, size_t histogram_ints,
                            int workers);

#endif /* INTERSECTION_LANE_ORDER_H */
