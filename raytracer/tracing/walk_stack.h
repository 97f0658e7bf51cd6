/*
 * walk_stack.h - the stack of a front-to-back walk of a binary tree in heap
 * order (node i's children 2i and 2i + 1), shared by the block tree's and
 * the sphere tree's single-ray walks.
 */
#ifndef WALK_STACK_H
#define WALK_STACK_H

/* A node to visit and the t at which the ray enters it. */
typedef struct walk_entry {
  int node;
  double t;
} walk_entry;

/* Deeper than any tree of int-indexed nodes can be, with both children of
 * every level on the stack. */
enum { walk_stack_depth = 64 };

/* Push the children l and l + 1 of a node that the ray enters (hit_l,
 * hit_r, at tl, tr), the nearer on top; the left one on top on equal t. */
static inline void walk_push_children(walk_entry *stack, int *top, int l, int hit_l, double tl, int hit_r,
                                      double tr) {
  if (hit_l && hit_r) {
    if (tl <= tr) {
      stack[(*top)++] = {l + 1, tr};
      stack[(*top)++] = {l, tl};
    } else {
      stack[(*top)++] = {l, tl};
      stack[(*top)++] = {l + 1, tr};
    }
  } else if (hit_l) {
    stack[(*top)++] = {l, tl};
  } else if (hit_r) {
    stack[(*top)++] = {l + 1, tr};
  }
}

#endif /* WALK_STACK_H */
