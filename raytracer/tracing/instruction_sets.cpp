/*
 * instruction_sets.cpp - which kernel the queries take: the instruction
 * sets this CPU runs, the default (the widest), the one the query path
 * asks for, and the cache size that decides when tiles of rays pay.
 */
#include <unistd.h>

#include <cstdio>

#include "intersection_internal.h"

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

/* The widest instruction set the CPU has: on the CPUs measured it is also
 * the fastest (bench/README.md, "Instruction sets"). */
int intersection_default_isa(void) {
  static const int isa = intersection_cpu_isa();
  return isa;
}

const char *intersection_isa_name(int isa) {
  static const char *const names[INTERSECTION_ISA_COUNT] = {"scalar", "sse2", "avx2", "avx512"};
  return isa >= 0 && isa < INTERSECTION_ISA_COUNT ? names[isa] : "unknown";
}

int intersection_active_isa(void) {
  const intersection_kernel *k = intersection_query_kernel();
  return k ? (int)(k - intersection_kernels) : INTERSECTION_ISA_SCALAR;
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

const intersection_kernel *intersection_query_kernel(void) {
  const int o = intersection_query_path().isa;
  if (o == INTERSECTION_ISA_SCALAR || !intersection_current_copy()) return nullptr;
  const int isa = o > 0 && o < INTERSECTION_ISA_COUNT && intersection_isa_supported(o)
                      ? o
                      : intersection_default_isa();
  return &intersection_kernels[isa];
}
