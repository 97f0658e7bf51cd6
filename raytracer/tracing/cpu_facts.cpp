/*
 * cpu_facts.cpp - what the tracing layer asks of the machine: the
 * instruction sets this CPU runs (from cpuid, asked once) and the size of
 * one core's second-level cache, which decides when tiles of rays pay
 * (ray_tiles.cpp).
 */
#include <unistd.h>

#include <cstdio>

#include "cpu_facts.h"

int intersection_isa_supported(int isa) {
  static const int has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  static const int has_avx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
  switch (isa) {
    case INTERSECTION_ISA_SCALAR:
    case INTERSECTION_ISA_SSE2: return 1;
    case INTERSECTION_ISA_AVX2: return has_avx2;
    case INTERSECTION_ISA_AVX512: return has_avx512;
    default: return 0;
  }
}

int intersection_cpu_isa(void) {
  int isa = INTERSECTION_ISA_SSE2;
  while (isa + 1 < INTERSECTION_ISA_COUNT && intersection_isa_supported(isa + 1)) isa++;
  return isa;
}

long long intersection_cache_bytes(void) {
  static const long long bytes = [] {
    // The kernel's cache description first: in virtual machines sysconf's
    // figure (from cpuid) can be the host's rather than the guest's.
    long long b = 0;
    for (int index = 0; b <= 0 && index < 8; index++) {
      char path[64];
      int level = 0;
      snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/level", index);
      FILE *f = fopen(path, "r");
      if (!f) break;
      if (fscanf(f, "%d", &level) != 1) level = 0;
      fclose(f);
      if (level != 2) continue;
      snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/size", index);
      f = fopen(path, "r");
      if (!f) continue;
      long long v = 0;
      char unit = 0;
      if (fscanf(f, "%lld%c", &v, &unit) >= 1 && v > 0) b = unit == 'M' ? v << 20 : unit == 'K' ? v << 10 : v;
      fclose(f);
    }
#ifdef _SC_LEVEL2_CACHE_SIZE
    if (b <= 0) b = sysconf(_SC_LEVEL2_CACHE_SIZE);
#endif
    return b > 0 ? b : 1ll << 20;
  }();
  return bytes;
}
