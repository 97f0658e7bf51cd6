/*
 * instruction_sets.cpp - which kernel the queries take: the default
 * instruction set (the widest this CPU runs, cpu_facts.cpp), its name, and
 * the one the query path asks for.
 */
#include "cpu_facts.h"
#include "instruction_sets.h"
#include "kernels.h"
#include "queries.h"
#include "triangle_copy.h"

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

const intersection_kernel *intersection_query_kernel(void) {
  const int o = intersection_query_path().isa;
  if (o == INTERSECTION_ISA_SCALAR || !intersection_current_copy()) return nullptr;
  const int isa = o > 0 && o < INTERSECTION_ISA_COUNT && intersection_isa_supported(o)
                      ? o
                      : intersection_default_isa();
  return &intersection_kernels[isa];
}
