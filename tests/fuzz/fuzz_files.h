/*
 * fuzz_files.h - scratch files, pipes and failure reports shared by the fuzz
 * harnesses. The readers under test take file names, so each input is written
 * to a file in a directory private to the process, or fed through a pipe that
 * a path names.
 */
#ifndef FUZZ_FILES_H
#define FUZZ_FILES_H

#include <cstddef>
#include <cstdint>

/*
 * fuzz_dir - the process's private scratch directory (absolute path). Created
 * on first use under $TMPDIR (or /tmp); removed with its files at exit.
 */
const char *fuzz_dir(void);

/*
 * fuzz_mkdir - create the directory name inside fuzz_dir (removed at exit).
 * Returns its full path, valid until the next call of a fuzz_ function.
 */
const char *fuzz_mkdir(const char *name);

/*
 * fuzz_write - write size bytes of data to the file name inside fuzz_dir,
 * replacing it. name: relative, may lead through a directory made by
 * fuzz_mkdir, no "..". Returns the file's full path, valid until the next
 * call of a fuzz_ function. Aborts when the file cannot be written.
 */
const char *fuzz_write(const char *name, const uint8_t *data, size_t size);

/*
 * fuzz_memory_file - put size bytes of data into the process's one memory
 * file (a regular file without a directory entry, made on first use), replacing
 * its contents, and return a path that opens it ("/proc/self/fd/N", valid for
 * the life of the process). Cheaper than fuzz_write: nothing is created or
 * removed per input. Aborts when the file cannot be written.
 */
const char *fuzz_memory_file(const uint8_t *data, size_t size);

/*
 * fuzz_pipe_open - start writing size bytes of data into a new pipe from a
 * thread of its own (so the bytes may exceed what a pipe holds) and return a
 * path that opens the pipe's read end ("/proc/self/fd/N"), valid until
 * fuzz_pipe_close. One pipe at a time; data must stay valid until then.
 * SIGPIPE is ignored from the first call on. Aborts when no pipe or thread
 * can be made.
 */
const char *fuzz_pipe_open(const uint8_t *data, size_t size);

/*
 * fuzz_pipe_close - close the read end of the pipe of fuzz_pipe_open, so a
 * writer whose bytes were not all read fails with EPIPE and stops, and wait
 * for the writer to end.
 */
void fuzz_pipe_close(void);

/* fuzz_remove - delete the file name inside fuzz_dir if it exists. */
void fuzz_remove(const char *name);

/*
 * fuzz_fail - a reader broke one of its promises: print "fuzz check failed:
 * <what>" on standard error and abort, so the fuzzer keeps the input.
 */
[[noreturn]] void fuzz_fail(const char *what);

#endif /* FUZZ_FILES_H */
