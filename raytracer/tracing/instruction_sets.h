/*
 * instruction_sets.h - which kernel the queries take (instruction_sets.cpp):
 * the default instruction set, the names, the one the query path asks for.
 * Internal to the tracing layer, its tests and benchmarks.
 */
#ifndef INTERSECTION_INSTRUCTION_SETS_H
#define INTERSECTION_INSTRUCTION_SETS_H

#include "cpu_facts.h"
#include "kernels.h"

/*
 * intersection_default_isa - the instruction set taken when nothing is forced: the
 * widest instruction set the CPU has, which is also the fastest on the CPUs measured
 * (bench/README.md).
 */
int intersection_default_isa(void);

/* intersection_isa_name - "scalar", "sse2", "avx2" or "avx512". */
const char *intersection_isa_name(int isa);

/*
 * intersection_active_isa - the instruction set the next query would take with the
 * scene as it is now: 0 when the triangle copy is stale or was never built.
 */
int intersection_active_isa(void);

/* intersection_query_kernel - the kernel the queries take now, or null for
 * the scalar loops (scalar forced, or no current copy). */
const intersection_kernel *intersection_query_kernel(void);

#endif /* INTERSECTION_INSTRUCTION_SETS_H */
