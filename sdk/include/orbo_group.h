/* The group database: local groups in "/etc/group" (its first line the next-gid counter) with
 * their descriptions in "/etc/group_desc", Windows-domain groups from a read-only list, and
 * their three-file cache in the record store under "/tmp/.db.group" (keyed by upper-cased name
 * and by gid).
 *
 * As for users, a change is made in the cache and dumped back to the text files, which stay the
 * authority. Readers hold "/tmp/lock/lock_pw" and "/tmp/lock/lock_gr" shared; writers hold
 * those and "/tmp/lock/lock_smb" exclusively. Operations return 0 (or 1 for found) on success
 * and -1 on failure with the last error recorded, unless said otherwise. */
#ifndef ORBO_GROUP_H
#define ORBO_GROUP_H

#include <grp.h>

#include "orbo_api.h"

#include "oblib_string.h"
#include "orbo_bdb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORBO_GROUP_DB_BASE "/tmp/.db.group"
/* The same for "/etc/group" and "/etc/group_desc"; opening the group database completes it. */
#define ORBO_GROUP_FILES_RECORD "/etc/group.set"
#define ORBO_GROUP_DB_STAGING_BASE "/tmp/.db.group.tmp"

/* Group id range of new groups; ids up to ORBO_GID_PROTECTED are system groups. */
#define ORBO_GID_FIRST 65536
#define ORBO_GID_LAST 196607
#define ORBO_GID_PROTECTED 65535
/* The mail service's group. */
#define ORBO_SMMSP_GROUP "smmsp"
#define ORBO_SMMSP_GID 25
/* Group name rule: at most this many UTF-8 characters. */
#define ORBO_GROUP_NAME_MAX_CHARS 15

/* Group types (also the type mask bits of the walk). */
#define ORBO_GROUP_LOCAL 1
#define ORBO_GROUP_DOMAIN 2

/* ORBOSmmspGroupSet operations. */
#define ORBO_SMMSP_ADD 1
#define ORBO_SMMSP_RENAME 2
#define ORBO_SMMSP_REMOVE 3

typedef struct ORBOGROUPDB {
    ORBOBDB* pGRPName; /* ".name.0844": upper name -> group line */
    ORBOBDB* pGRPGID;  /* ".id.0844": "%06d" gid -> upper name (duplicate keys) */
    ORBOBDB* pGRPDesc; /* ".desc.0844": upper name -> "/etc/group_desc" line */
} ORBOGROUPDB;

/* One group: a fixed head, the member array and the strings, in one heap block (free()). */
typedef struct ORBOGROUP {
    char* szName;
    int gid;
    char** members; /* null-terminated */
    int groupType;  /* ORBO_GROUP_LOCAL or ORBO_GROUP_DOMAIN */
    int cbAlloc;    /* size of the block */
} ORBOGROUP;

/* Fills *ppGroup (reused when large enough, else reallocated) from its parts; members that are
 * empty or exactly "nobody" are dropped; apszMembers may be null (no members). Parts pointing
 * into the block being reused are refused (0x0D00). */
ORBO_API int ORBOGroupAlloc2(ORBOGROUP** ppGroup, const char* szName, int gid,
                             const char* const* apszMembers);
/* 1 when szName is a valid group name, else 0 (0x1600): as a user name, at most 15 characters. */
ORBO_API int ORBOGroupNameIsValid(const char* szName);
/* Fills *pUnix with the system form of pGroup, the layout of the standard group entry: its
 * name, the password "x", its gid (a domain group's -1 as (gid_t)-1) and its member array.
 * Nothing is allocated: the name and the member array are pGroup's own (valid while pGroup is
 * neither freed nor refilled), the password a constant of the library that must not be written.
 * 0, or -1 with 0x0D00 recorded for a null record, name or output. */
ORBO_API int ORBOGroupToUnixGroup(const ORBOGROUP* pGroup, struct group* pUnix);

/* ---- the database as a whole -------------------------------------------------------------- */

/* Opens the three stores under szBase, creating and building them when one is missing. Closes
 * any handle already at *ppDb. Returns 1 built, 0 opened, -1. */
ORBO_API int ORBOGroupDBOpenFile(ORBOGROUPDB** ppDb, const char* szBase);
/* Closes the three stores and frees the handle (null allowed). */
ORBO_API int ORBOGroupDBClose(ORBOGROUPDB* pDb);
/* Fills an open handle from "/etc/group", "/etc/group_desc" (and the domain group list). */
ORBO_API int ORBOGroupDBBuild(ORBOGROUPDB* pDb);
/* Makes an open handle current: 0 nothing to do, 1 reopened (rebuilt or replaced), -1. */
ORBO_API int ORBOGroupDBCheckAndRebuild(ORBOGROUPDB** ppDb);
/* Builds fresh caches under the staging base and renames them over the live ones. */
ORBO_API int ORBOGroupDBRebuild(void);
/* Opens the live cache and checks it: the handle, or null. */
ORBO_API ORBOGROUPDB* GroupDbOpenAndCheck(void);
/* Writes "/etc/group" and "/etc/group_desc" from the cache, in gid order. */
ORBO_API int ORBOGroupDBDump(ORBOGROUPDB* pDb);

/* ---- records ---------------------------------------------------------------------------- */

/* 1 when a group exists under the upper-cased name (cbUpper bytes, without NUL), copying its
 * stored name into szName (cbName bytes) when given; 0 when not (0x1800). */
ORBO_API int ORBOGroupDBCheckExists(ORBOGROUPDB* pDb, const char* szUpper, int cbUpper,
                                    char* szName, int cbName);
/* Creates (szOldUpper null) or replaces a local group. Refused before anything is stored: an
 * invalid or domain name (0x1600), a line end in a member (0x0D00). */
ORBO_API int ORBOGroupDBSet(ORBOGROUPDB* pDb, const char* szOldUpper, int cbOldUpper,
                            const ORBOGROUP* pGroup);
/* Removes a group. 0x1800 missing, 0xB700 a system group (gid up to 65535). */
ORBO_API int ORBOGroupDBDelete(ORBOGROUPDB* pDb, const char* szUpper, int cbUpper);
/* Parses a group line into *ppGroup (as ORBOGroupAlloc2). 0x4000 not 4 fields, 0x1600 no name. */
ORBO_API int ORBOGroupDBUnpack(const char* szLine, ORBOGROUP** ppGroup);
/* The group line of a system-form group (members validated against the accounts) into a caller
 * buffer; returns its length with the NUL, or -1. */
ORBO_API int ORBOGroupDBPackFromUnix(const struct group* pGroup, char** ppBuf, int* pcbBuf);
/* The next group of a walk whose type is in mask (ORBO_GROUP_LOCAL, ORBO_GROUP_DOMAIN); set the
 * name store's cursor to ORBO_BDB_CURSOR_FIRST to start. System groups other than "users" are
 * passed over unless includeSystem. 0, or -1 at the end (no error recorded) or on failure. */
ORBO_API int ORBOGroupDBGetByCursor(ORBOGROUPDB* pDb, ORBOGROUP** ppGroup, int mask,
                                    int includeSystem);
/* The next free group id from 65536 to 196607, or -1 (0x1900 none, 0xB200). */
ORBO_API int ORBOGroupGetFreeGid(ORBOGROUPDB* pDb);

/* ---- operations ------------------------------------------------------------------------- */

/* Reads one group by name. */
ORBO_API int ORBOGroupGet(const char* szName, ORBOGROUP** ppGroup);
/* Creates (szOldName null), updates or renames a group (gid -1: the next free one). 0x1700
 * exists, 0x1800 missing. */
ORBO_API int ORBOGroupSet(const char* szOldName, const ORBOGROUP* pGroup);
/* Appends a group's members ("users": every local account) to *ppList. */
ORBO_API int ORBOGroupListMember(const char* szName, OBLIBSzList** ppList);
/* Adds (1), renames (2) or removes (3) a member of the mail service's group "smmsp". */
ORBO_API int ORBOSmmspGroupSet(const char* szOldName, const char* szNewName, int operation);
/* Replaces the entry "@szOldGroup" of a comma-separated list by "@szNewGroup": 1 changed
 * (*ppOut a new heap string), 0 unchanged (*ppOut is szList itself), -1. */
ORBO_API int ReplaceGrpInString(const char* szList, char** ppOut, const char* szOldGroup,
                                const char* szNewGroup);

#ifdef __cplusplus
}
#endif

#endif /* ORBO_GROUP_H */
