/* Scheduled tasks in the system crontab "/etc/crontab": one line per job, found by its command.
 *
 * A job line is "minute<TAB>hours<TAB>*<TAB>*<TAB>weekdays<TAB>root<TAB>command". The command
 * is the rest of the line after the user field, and it is the key: a job is the line whose
 * command is exactly the one given (another job whose command merely contains it is a
 * different job). Comment lines ("#", ";") and environment settings are never jobs. Every
 * change replaces the crontab whole (a failure leaves the old one) and then hangs up the cron
 * daemon (SIGHUP to the process named in "/var/run/crond.pid") so that it rereads its table;
 * a daemon that cannot be signalled is only logged. Nothing here locks the crontab. */
#ifndef ORBO_SCHEDULE_H
#define ORBO_SCHEDULE_H

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room for a command, its terminating NUL included. */
#define ORBO_SCHEDULE_CMD_SIZE 1024
/* The weekday bit set meaning every day (bit 0 Sunday ... bit 6 Saturday). */
#define ORBO_SCHEDULE_EVERY_DAY 127

/* One job's schedule. */
typedef struct ORBOSCHEDULE {
    int wday;         /* days: bit 0 Sunday, bit 1 Monday ... bit 6 Saturday; 127 every day */
    int hourStart;    /* 0 to 23 */
    int hourInterval; /* 0: once a day at hourStart; else the step in hours, at most 23 */
    int hourEnd;      /* 0 to 23, not below hourStart */
    int minute;       /* 0 to 59 */
    int runPerDay;    /* set by ORBOScheduleGet: 1, or (end - start) / interval + 1 */
    char szCmd[ORBO_SCHEDULE_CMD_SIZE]; /* the command line, also the job's key */
} ORBOSCHEDULE, *PORBOSCHEDULE;

/* Reads the schedule of the job whose command is szCmd into *pSchedule (its szCmd set to the
 * command). Returns 1; 0 when no job runs that command (0x2000, record untouched); -1 on
 * failure: 0x0D00 null arguments or a command that is empty, holds a line end or does not fit
 * the record; 0x0900/0x0A00 the crontab cannot be read; 0x4000 the job's line is not in the
 * form above (a time field other than a number, a range "a-b/n", or "*" for every weekday;
 * hours above 23). Weekday 7 is accepted and sets no day; larger numbers are logged and
 * skipped. */
ORBO_API int ORBOScheduleGet(const char* szCmd, PORBOSCHEDULE pSchedule);

/* Writes the job line of *pSchedule: replaces the line of the job with the same command, or
 * appends one at the end of the crontab. Returns 0, or -1: 0x0D00 for a null record, no
 * weekday among bits 0 to 6, hours or minute out of range, end below start, or a command that
 * is empty, begins with a blank, holds a line end or is not terminated within szCmd; the
 * rewrite's code (0x0900 missing crontab, 0x0A00, 0x0B00, 0x2800) otherwise. */
ORBO_API int ORBOScheduleSet(const ORBOSCHEDULE* pSchedule);

/* Removes the line of the job whose command is szCmd. Returns 0 (also when there is no such
 * job), or -1: 0x0D00 for a null, empty or multi-line command; the rewrite's code otherwise. */
ORBO_API int ORBOScheduleRemove(const char* szCmd);

#ifdef __cplusplus
}
#endif

#endif /* ORBO_SCHEDULE_H */
