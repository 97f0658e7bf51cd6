// capture.h - what a piece of code prints on standard output and error, in
// this process or in a forked child.
#ifndef CAPTURE_H
#define CAPTURE_H

#include <functional>
#include <string>

// What a piece of code printed, and how a child process ended.
struct Output {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = 0;   // exit status of a child (run_child only)
};

// capture - run fn in this process with descriptors 1 and 2 sent to files;
// returns what it printed (the C streams are flushed before and after).
// Throws std::runtime_error when the redirection cannot be made.
Output capture(const std::function<void()> &fn);

// run_child - run fn in a forked child with its output captured; the child
// ends with status 0 when fn returns. Returns the output and exit status
// (-1 when the child was killed by a signal).
Output run_child(const std::function<void()> &fn);

// run_child_merged - run_child with descriptors 1 and 2 sent to one file, as
// a shell's 2>&1 does: out holds both streams in the order they were
// written, err stays empty.
Output run_child_merged(const std::function<void()> &fn);

#endif
