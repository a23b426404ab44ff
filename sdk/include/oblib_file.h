/* Key/value settings files (KEY=value lines) and the cross-process file locks.
 *
 * Paths are appliance paths: absolute ones are taken inside the system root. Every rewrite goes
 * through a temporary file and a rename, so a reader sees the old file or the new one, never a
 * half-written one. */
#ifndef OBLIB_FILE_H
#define OBLIB_FILE_H

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The lock table's bits (the order of the table is the order in which locks are taken). */
#define OBLIB_LOCK_ORBOINFO 0x800
#define OBLIB_LOCK_PW 0x10
#define OBLIB_LOCK_GR 0x20
#define OBLIB_LOCK_RC 0x80
#define OBLIB_LOCK_HOST 0x100
#define OBLIB_LOCK_SMB 0x40
#define OBLIB_LOCK_EXPORTS 0x200
#define OBLIB_LOCK_NW 0x400
#define OBLIB_LOCK_APPLE 0x1000
#define OBLIB_LOCK_SNMP 0x2000
#define OBLIB_LOCK_WIN 0x4000
#define OBLIB_LOCK_TAPEBKP 0x8000
#define OBLIB_LOCK_CONNECT 0x10000
#define OBLIB_LOCK_USBIDMAP 0x20000
#define OBLIB_LOCK_DUSERUID 0x40000
#define OBLIB_LOCK_DUSERGID 0x80000
#define OBLIB_LOCK_FSTAB 0x100000
#define OBLIB_LOCK_HOTSWAP 0x200000

/* The operation in a lock request's low four bits (flock encoding). */
#define OBLIB_LOCK_SH 1
#define OBLIB_LOCK_EX 2
#define OBLIB_LOCK_NB 4

/* Flag of OBLIBFileGetKeyValue: the last matching line decides. */
#define OBLIB_KEY_LAST_MATCH 1

/* Reads the value of `key` into `value` (size `cbValue`). Returns the bytes the value needs
 * with its terminating zero (at least 1) when found; 0 when the key is missing or has no value
 * (records 0x2000); -1 on failure (0x0D00, 0x0900, 0x0100 buffer too small, 0x0B00 read
 * error). A null buffer with size 0 asks for the size only. */
ORBO_API int OBLIBFileGetKeyValue(const char* szFile, const char* szKey, char* szValue, int cbValue,
                                  int flags);

/* Replaces the first line of `key` (keeping that line's own key text) and drops later ones, or
 * appends the line; creates the file when it is missing. `szFormat` holds two "%s" (key, value);
 * null means "%s=%s\n". Takes no lock. Returns 1, or -1 (0x0D00, 0x0900, 0x2700, 0x0B00,
 * 0x2800). A key holding "=" or a line end, or a value holding a line end, is refused with
 * 0x0D00: it could not be read back as written. */
ORBO_API int OBLIBFileSetKeyValue(const char* szFile, const char* szKey, const char* szValue,
                                  const char* szFormat);

/* Removes every line of `key`. Returns the number of lines removed, 0 when none (records
 * 0x2000, file untouched), -1 on failure. */
ORBO_API int OBLIBFileRemoveKey(const char* szFile, const char* szKey);

/* 1 when the key's value equals `szExpected` ignoring ASCII case (a missing key compares as
 * ""), else 0. */
ORBO_API int OBLIBFileKeyValueIs(const char* szFile, const char* szKey, const char* szExpected);

/* Sets one key of "/etc/orboinfo.conf" as KEY="value" under the settings lock. 0 or -1. */
ORBO_API int ORBOINFOSetKeyValue(const char* szKey, const char* szValue);

/* Takes the locks whose bits are in `request`, with the operation in its low four bits, trying
 * every 50 ms for `timeout` seconds. Returns 0 when all are held, else -1 (0x0400, 0x0D00, or
 * the lock directory check's code); a failed request holds nothing it did not hold before. */
ORBO_API int OBLIBFileLock(int request, int timeout);
/* Releases the locks in `mask` (nested holds are counted down). 0, or -1 (0x0500). */
ORBO_API int OBLIBFileUnlock(int mask);
/* Closes every lock file without unlocking (for a freshly forked child). 0, or -1. */
ORBO_API int OBLIBFileUnlockAll(void);
/* Makes sure "/tmp/lock/" and every lock file exist. The folder must be a folder of root (or of
 * the calling user) that group and others cannot write to; anything else found there (a link,
 * a file, a folder of another owner or writable by others) is moved aside to
 * "/tmp/lock.aside.XXXXXX" (logged) and a new folder made, mode 0755. Missing lock files are
 * created 0644 without following a link at their name. 0, or -1 (0x0C00, 0x0900). */
ORBO_API int OBLIBFileLockCheckDir(void);

#ifdef __cplusplus
}
#endif

#endif /* OBLIB_FILE_H */
