/* The download service (fetchvane): its scheduler daemon, told of changes by a signal sent to
 * the process named in "/var/run/scheduler.pid".
 *
 * Operations return 0 on success and -1 on failure with the last error recorded
 * (oblib_error.h). */
#ifndef ORBO_FETCHVANE_H
#define ORBO_FETCHVANE_H

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sends `signo` to the scheduler. 0 also when there is no pid file (no scheduler running), when
 * it names no process above 0, or when that process is gone. -1: 0x0D00 a signal number outside
 * 1 to 64; 0x0900 the pid file cannot be opened; 0x0A00 it is empty, unreadable or its number
 * is out of range; 0x8000 the signal could not be sent. */
ORBO_API int ORBOSchedulerSignal(int signo);

#ifdef __cplusplus
}
#endif

#endif /* ORBO_FETCHVANE_H */
