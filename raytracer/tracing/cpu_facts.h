/*
 * cpu_facts.h - what the tracing layer asks of the machine (cpu_facts.cpp):
 * the instruction sets the CPU runs and the size of a core's own cache.
 * Internal to the layer, its tests and benchmarks.
 */
#ifndef INTERSECTION_CPU_FACTS_H
#define INTERSECTION_CPU_FACTS_H

/* Instruction sets of the triangle loops: the literal scalar tests or a SIMD kernel. */
enum {
  INTERSECTION_ISA_SCALAR = 0,
  INTERSECTION_ISA_SSE2 = 1,   /* 4 lanes, x86-64 baseline */
  INTERSECTION_ISA_AVX2 = 2,   /* 8 lanes, only when the CPU has AVX2 */
  INTERSECTION_ISA_AVX512 = 3, /* 16 lanes (AVX-512F), only when the CPU has it */
  INTERSECTION_ISA_COUNT = 4
};

/* intersection_isa_supported - 1 when this CPU runs the instruction set (scalar and SSE2 always). */
int intersection_isa_supported(int isa);

/* intersection_cpu_isa - the widest instruction set this CPU runs. */
int intersection_cpu_isa(void);

/* intersection_cache_bytes - size of one core's second-level cache in
 * bytes, from /sys (else sysconf); 1 MiB when neither tells. The default
 * tile threshold (intersection_path): why not the shared last-level cache?
 * A copy that fits there but not in a core's own cache is read from it
 * once per ray by every worker, and all cores together run out of its
 * bandwidth (bench/README.md, "Ray tiles"). */
long long intersection_cache_bytes(void);

#endif /* INTERSECTION_CPU_FACTS_H */
