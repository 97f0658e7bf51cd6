// testcache.cpp - strided write and read passes over an int array.
#include "testcache.h"

// Indices are stepped in long long so that offset + stride cannot overflow
// int for any int size and stride; every index stored or read is below size.

int fillArray(int *array, int size, int stride) {
  long long i = 0;
  for (int offset = 0; offset < stride; offset++) {
    for (i = offset; i < size; i += stride) array[i] = (int)i;
  }
  return (int)i;
}

int sumArray(int *array, int size, int stride) {
  // Unsigned arithmetic wraps modulo 2^32 without signed overflow; the final
  // conversion gives the same two's complement value as a wrapping int sum.
  unsigned int sum = 0;
  for (int offset = 0; offset < stride; offset++) {
    for (long long i = offset; i < size; i += stride) sum += (unsigned int)array[i];
  }
  return (int)sum;
}
