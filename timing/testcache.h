/*
 * testcache.h - the two array passes of the cache stride test.
 *
 * Both passes walk the array in stride order: the array is seen as rows of
 * `stride` elements and walked column by column, offsets 0 to stride - 1 in
 * ascending order, each column from its offset in steps of `stride` while the
 * index is below `size`. Every index in [0, size) is visited exactly once
 * when stride > 0, also when size is not a multiple of stride; a stride of 0
 * or less visits nothing.
 */
#ifndef TESTCACHE_H
#define TESTCACHE_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * fillArray - store at every visited index the index itself (element i := i).
 *   array: at least `size` ints.
 * Returns the index at which the last column stopped: the first index of that
 * column at or beyond size, or stride - 1 when that column is empty, or 0
 * when stride <= 0.
 */
int fillArray(int *array, int size, int stride);

/*
 * sumArray - read every visited element and add it up.
 *   array: at least `size` ints.
 * Returns the sum modulo 2^32 (two's complement wrap-around); 0 when
 * stride <= 0.
 */
int sumArray(int *array, int size, int stride);

#ifdef __cplusplus
}
#endif

#endif
