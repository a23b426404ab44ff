/* Running programs and the board's identity: process execution, serial numbers, region, the
 * junior test, the factory capability flags, the SMB query and disk partition geometry. */
#ifndef ORBO_BOARD_H
#define ORBO_BOARD_H

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs `szProgram` (also its argument zero) with up to four arguments (trailing ones null),
 * without a shell, and waits. The child gets /dev/null as its standard streams, a new session,
 * "/" as working directory, an empty environment and none of the caller's lock files. Returns
 * the child's exit status (0 to 255; 255 also when the program cannot be started), or -1 when
 * fork or wait failed or the child was killed by a signal (records 0x2A00). For the call the
 * child-exit signal (SIGCHLD) has its default disposition, which the program also starts with;
 * the caller's disposition (ignored, a handler, SA_NOCLDWAIT) is restored afterwards. */
ORBO_API int OBLIBProcExec(const char* szProgram, const char* szArg1, const char* szArg2,
                           const char* szArg3, const char* szArg4);

/* The board serial / the custom serial, cut at the first newline, into `szSerial` (at most
 * cbSize - 1 characters). 0, or -1. */
ORBO_API int ORBOSerialGet(char* szSerial, int cbSize);
ORBO_API int ORBOCustomSerialGet(char* szSerial, int cbSize);
/* 77 ('M') when the fifth character of the board serial is 'M', 0 otherwise, -1 when the serial
 * cannot be read. */
ORBO_API int ORBOSerialRegionGet(void);
/* 1 for a junior (small) board, else 0. */
ORBO_API int ORBOIsJuniorModel(void);
/* Factory capability flags, read once per process. */
ORBO_API int ORBOIsRaidSupported(void);
ORBO_API int ORBOIsGuestSupported(void);
/* 1 when "runsamba" is "yes" (any case) in /etc/orboinfo.conf, else 0. */
ORBO_API int ORBOIsSMBEnabled(void);
/* The size in sectors of partition `partNo` of disk `szDisk` ("hda" or "/dev/hda"), with its
 * start sector and type, as the partition tool lists them; -1 when unknown. */
ORBO_API long long ORBODiskPartitionGet(int partNo, const char* szDisk,
                                        unsigned long long* pullStart, unsigned int* puType);

#ifdef __cplusplus
}
#endif

#endif /* ORBO_BOARD_H */
