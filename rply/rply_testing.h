/*
 * rply_testing.h - test-only knob of the PLY reader. Not part of the RPly
 * interface; programs never call it.
 */
#ifndef RPLY_TESTING_H
#define RPLY_TESTING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * ply_testing_set_refill_limit - the most bytes one refill of the read buffer
 * asks the file for, for every handle from then on (header and data); 0, the
 * start value, for no limit (a refill fills the whole buffer). A limit of a
 * few bytes makes the end of the buffered data fall inside nearly every
 * header line, number, instance and list, so tests and fuzz harnesses check
 * the refill paths on small files. Not thread-safe: a module-level setting.
 */
void ply_testing_set_refill_limit(size_t bytes);

#ifdef __cplusplus
}
#endif

#endif /* RPLY_TESTING_H */
