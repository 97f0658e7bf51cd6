/*
 * standard_streams.h - what the window programs do first, so closed streams
 * and readers that have gone stop neither of them.
 */
#ifndef STANDARD_STREAMS_H
#define STANDARD_STREAMS_H

/*
 * open_closed_standard_streams - opens /dev/null on each of the descriptors
 * 0 to 2 that is closed (0 for reading, 1 and 2 for writing). Call it first
 * in main, before glutInit: the X connection would otherwise take the lowest
 * free descriptor, and the program's messages on standard output or error
 * would go into the X stream and stop the window.
 */
void open_closed_standard_streams(void);

/*
 * survive_lost_readers - ignores SIGPIPE, so a reader of standard output or
 * error that has gone (raytracer s.scn | head) does not end the program: the
 * write fails with EPIPE, the message is lost, and the program goes on.
 */
void survive_lost_readers(void);

#endif /* STANDARD_STREAMS_H */
