/* The share database: the shared folders of the SMB server's configuration file
 * "/usr/orbo/etc/smb.conf", cached in the record store "/tmp/.db.orboshare.0844" (keyed by
 * upper-cased share name; the reserved sections "global", "home" and "printers" are kept
 * verbatim as list records under "#" and their upper-cased name).
 *
 * Changes go into the cache and are then dumped back into smb.conf, which stays the authority:
 * the cache is rebuilt whenever smb.conf changed behind it. Readers hold "/tmp/lock/lock_smb"
 * shared, writers exclusively. Operations return 0 on success and -1 on failure with the last
 * error recorded, unless said otherwise. */
#ifndef ORBO_SHARE_H
#define ORBO_SHARE_H

#include "orbo_api.h"

#include "oblib_string.h"
#include "orbo_bdb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORBO_SHARE_DB_PATH "/tmp/.db.orboshare.0844"
#define ORBO_SHARE_DB_STAGING "/tmp/.db.orboshare.tmp"
#define ORBO_SMB_CONF "/usr/orbo/etc/smb.conf"

/* Default access (fType). */
#define ORBO_SHARE_READ_ONLY 1  /* guest ok = yes, writeable = no */
#define ORBO_SHARE_READ_WRITE 2 /* guest ok = yes, writeable = yes */
#define ORBO_SHARE_NO_ACCESS 4  /* guest ok = no, writeable = no */

/* Share kinds (enumeration bits). */
#define ORBO_SHARE_KIND_LOCAL 1
#define ORBO_SHARE_KIND_USB 2  /* "usbshare" and digits, or "usbbackup" */
#define ORBO_SHARE_KIND_SATA 4 /* "satashare" or "satabackup" */

/* Share name rule: at most this many UTF-8 characters. */
#define ORBO_SHARE_NAME_MAX_CHARS 32

/* One share: a fixed head and its texts, in one heap block (free()). */
typedef struct ORBOSHARE {
    char* szName;
    char* szComment;
    char* szPath;
    char* szInvalidUsers; /* comma-separated names ("@group" for a group) */
    char* szWriteList;
    char* szReadList;
    int fType; /* ORBO_SHARE_READ_ONLY, _READ_WRITE or _NO_ACCESS */
    int browseable;
    int ftpWriteOnly;
    int cbAlloc; /* size of the block */
} ORBOSHARE;

/* Fills *ppShare (reused when large enough) from its parts (null lists read as ""). Refused:
 * an invalid name (0x1200), a path not beginning with "/" (0x9900), a missing name or path or
 * a negative number (0x0D00), a line end in any text (0x0D00). */
ORBO_API int ORBOShareAlloc(ORBOSHARE** ppShare, const char* szName, const char* szComment,
                            const char* szPath, const char* szInvalidUsers,
                            const char* szWriteList, const char* szReadList, int fType,
                            int browseable, int ftpWriteOnly);
/* 1 when szName is a valid share name, else 0 (0x1200). */
ORBO_API int ORBOShareNameIsValid(const char* szName);
/* The kinds bit of a share name (ORBO_SHARE_KIND_*). */
ORBO_API int ORBOShareKindOf(const char* szName);

/* Opens the cache at szPath (an appliance path), creating and building it from smb.conf when
 * it is missing or not a cache file. Closes any handle at *ppDb. 1 built, 0 opened, -1. */
ORBO_API int ORBOShareDBOpen(ORBOBDB** ppDb, const char* szPath);
/* Fills an open cache from smb.conf. */
ORBO_API int ORBOShareDBBuild(ORBOBDB* pDb);
/* Makes an open cache current: 0 it was, 1 rebuilt or reopened, -1. */
ORBO_API int ORBOShareDBCheckAndRebuild(ORBOBDB** ppDb);
/* Opens the live cache and checks it: the handle (ORBOBDbClose it), or null. */
ORBO_API ORBOBDB* ShareDbOpenAndCheck(void);
/* Writes smb.conf from the cache (replaced whole). */
ORBO_API int ORBOShareDBDump(ORBOBDB* pDb);
/* Reads one share of an open cache. 0x1400 missing. */
ORBO_API int ORBOShareDBGet(ORBOBDB* pDb, const char* szName, ORBOSHARE** ppShare);
/* Stores a share (szOldName: the share it replaces, deleted first; null: a new share, 0x1300
 * when one of that name exists). */
ORBO_API int ORBOShareDBSet(ORBOBDB* pDb, const char* szOldName, const ORBOSHARE* pShare);
/* Removes a share. */
ORBO_API int ORBOShareDBDelete(ORBOBDB* pDb, const char* szName);

/* Reads one share by name (under the SMB lock, shared). 0x1400 missing. */
ORBO_API int ORBOShareGet(const char* szName, ORBOSHARE** ppShare);
/* Appends the names of the shares of the given kinds (1 to 7) to *ppList; returns how many. */
ORBO_API int ORBOShareEnum(OBLIBSzList** ppList, int kinds);

#ifdef __cplusplus
}
#endif

#endif /* ORBO_SHARE_H */
