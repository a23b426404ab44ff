/* The user database: local accounts in "/etc/passwd", "/etc/shadow", "/etc/orbouser.conf" and
 * the SMB password file, Windows-domain accounts from a read-only list, and their five-file
 * cache in the record store under "/tmp/.db.user" (keyed by upper-cased name and by uid).
 *
 * A change is made in the cache and then dumped back to the four text files, which stay the
 * authority: the cache is rebuilt whenever a text file changed behind it. Callers hold
 * "/tmp/lock/lock_pw" (OBLIB_LOCK_PW): shared to open, check and read, exclusive for set,
 * delete and the dump. Operations return 0 (or a count, or 1 for found) on success and -1 on
 * failure with the last error recorded, unless said otherwise. */
#ifndef ORBO_USER_H
#define ORBO_USER_H

#include "orbo_api.h"

#include "oblib_string.h"
#include "orbo_bdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The live cache's base path and the staging base a rebuild works under. */
#define ORBO_USER_DB_BASE "/tmp/.db.user"
/* Present only while a dump replaces the account files (passwd, shadow, orbouser.conf,
 * smbpasswd) as one change, or after a dump killed between its renames; opening the user
 * database completes such a dump. */
#define ORBO_USER_FILES_RECORD "/etc/passwd.set"
#define ORBO_USER_DB_STAGING_BASE "/tmp/.db.user.tmp"

/* User id range of new accounts; ids up to ORBO_UID_PROTECTED (one more with guest support)
 * cannot be deleted; enumerations hide ids below ORBO_UID_FIRST. */
#define ORBO_UID_FIRST 1024
#define ORBO_UID_LAST 3072
#define ORBO_UID_PROTECTED 1024
#define ORBO_UID_GUEST 1025
/* Privilege bits of "admin". */
#define ORBO_PRIVILEGE_ADMIN 31
/* User name rule: at most this many UTF-8 characters. */
#define ORBO_USER_NAME_MAX_CHARS 64

/* User types. */
#define ORBO_USER_LOCAL 1
#define ORBO_USER_DOMAIN 2

/* ORBOUserEnum mask bits. */
#define ORBO_USER_ENUM_LOCAL 1
#define ORBO_USER_ENUM_DOMAIN 2
#define ORBO_USER_ENUM_SHARE_DOMAIN 4

typedef struct ORBOUSERDB {
    ORBOBDB* pPWDName;    /* ".name.0844": upper name -> "/etc/passwd" line */
    ORBOBDB* pPWDUID;     /* ".uid.0844": "%06d" uid -> upper name (duplicate keys) */
    ORBOBDB* pPWDSMB;     /* ".smb.0844": upper name -> SMB password line */
    ORBOBDB* pPWDOrboser; /* ".misc.0844": upper name -> "/etc/orbouser.conf" line */
    ORBOBDB* pPWDShadow;  /* ".shadow.0844": upper name -> "/etc/shadow" line */
} ORBOUSERDB;

/* One account: a fixed head and the strings it points to, in one heap block (free()). */
typedef struct ORBOUSER {
    char* szName;   /* as stored (the case in which it was created) */
    char* szPasswd; /* read: the shadow hash; write: a new plain password or the unchanged hash */
    int uid;
    int gid;
    char* szGecos; /* plain (decoded) */
    char* szHome;
    char* szShell;
    int expire;   /* days since 1970-01-01; 0 or less: none; -1 for domain accounts */
    char* szMail; /* may be null */
    int userType; /* ORBO_USER_LOCAL or ORBO_USER_DOMAIN */
    int privilege;
    int cbAlloc; /* size of the block */
} ORBOUSER;

/* The group database handle (its operations come with the group database). */
struct ORBOGROUPDB;

/* Fills *ppUser (reused when it is large enough, else reallocated) from its parts; null
 * strings read as "". Parts that point into the block being reused are refused (0x0D00). */
ORBO_API int ORBOUserAlloc(ORBOUSER** ppUser, const char* szName, const char* szPasswd, int uid, int gid,
                  const char* szGecos, const char* szHome, const char* szShell, int expire,
                  const char* szMail, int userType, int privilege);

/* 1 when szName is a valid user name, else 0 (0x1A00 recorded): not empty, at most 64 UTF-8
 * characters, not beginning with "-" or a space, not ending with a space, every ASCII
 * character a letter, digit, space, "-", "." or "_". */
ORBO_API int ORBOUserNameIsValid(const char* szName);

/* ---- the database as a whole -------------------------------------------------------------- */

/* Opens the five stores under szBase (an appliance path), creating and building them when one
 * is missing; a cache file that is a link, not a regular file, owned by another user or not a
 * B-tree is replaced. Closes any handle already at *ppDb. Returns 1 built, 0 opened, -1. */
ORBO_API int ORBOUserDBOpenFile(ORBOUSERDB** ppDb, const char* szBase);
/* Closes the five stores and frees the handle (null allowed). */
ORBO_API int ORBOUserDBClose(ORBOUSERDB* pDb);
/* Fills an open handle from the text files. */
ORBO_API int ORBOUserDBBuild(ORBOUSERDB* pDb);
/* Makes an open handle current: 0 nothing to do, 1 reopened (rebuilt or replaced), -1. */
ORBO_API int ORBOUserDBCheckAndRebuild(ORBOUSERDB** ppDb);
/* Builds fresh caches under the staging base and renames them over the live ones. */
ORBO_API int ORBOUserDBRebuild(void);
/* Opens the live cache and checks it: the handle, or null. */
ORBO_API ORBOUSERDB* UserDbOpenAndCheck(void);
/* Writes the four text files from the cache, in uid order (each file is replaced whole). */
ORBO_API int ORBOUserDBDump(ORBOUSERDB* pDb);
/* 1 when the appliance is a Windows-domain member ("security" of smb.conf's "global" section
 * is "domain" or "ads") with its SMB service on, 0 when not, -1 when smb.conf lacks a key. */
ORBO_API int ORBOUserDomainIsEnabled(void);

/* ---- records ---------------------------------------------------------------------------- */

/* 1 when an account exists under the upper-cased name (cbUpper bytes, without NUL), copying
 * its stored name into szName (cbName bytes; cut to fit) when given; 0 when not. */
ORBO_API int ORBOUserDBCheckExists(ORBOUSERDB* pDb, const char* szUpper, int cbUpper, char* szName,
                          int cbName);
/* Reads one account into *ppUser (allocated or reused as by ORBOUserAlloc). 0x1D00 missing,
 * 0x4000 malformed record. */
ORBO_API int ORBOUserDBGet(ORBOUSERDB* pDb, const char* szUpper, ORBOUSER** ppUser);
/* Creates (szOldUpper null) or replaces an account in the five stores; the text files change
 * at the next dump. Refused before anything is stored: an invalid or domain name (0x1A00),
 * a line end in any field or a ":" in home, shell or mail (0x0D00). 0x1C00 exists, 0x1D00
 * missing old account. */
ORBO_API int ORBOUserDBSet(ORBOUSERDB* pDb, const char* szOldUpper, int cbOldUpper, ORBOUSER* pUser);
/* Removes an account from the five stores. 0x1D00 missing, 0xB800 protected. */
ORBO_API int ORBOUserDBDelete(ORBOUSERDB* pDb, const char* szUpper);
/* The passwd line of an account into a caller buffer; returns its length with the NUL. */
ORBO_API int ORBOUserDBPack(const ORBOUSER* pUser, char** ppBuf, int* pcbBuf);
/* Splits a passwd line (7 fields) or a shadow line (9 fields) in place at ":". Returns the
 * field count, or -1 (0x0D00, 0x4000 another count). */
ORBO_API int ORBOUserDBUnpackPasswd(char* szLine, char* apszField[7]);
ORBO_API int ORBOUserDBUnpackShadow(char* szLine, char* apszField[9]);

/* ---- queries ---------------------------------------------------------------------------- */

/* The next free user id from 1024 to 3072, or -1 (0x1F00 none, 0xB200). */
ORBO_API int ORBOUserGetFreeUid(ORBOUSERDB* pDb);
/* Appends account names of the types in mask (ORBO_USER_ENUM_*) to *ppList; returns how many.
 * Hides local accounts below uid 1024, uid 0, and the guest uid without guest support. The
 * share-list bit (4) adds the domain accounts named in the shares' user lists. */
ORBO_API int ORBOUserEnum(OBLIBSzList** ppList, int mask);
/* Reads the first account stored under uid (0x1D00 none). */
ORBO_API int ORBOUserGetByUid(int uid, ORBOUSER** ppUser);
/* The comma-joined stored names of those of apszName (null-terminated) that exist, into a
 * caller buffer. Group entries ("@name") are looked up in pGroupDb: without it they fail with
 * 0x4000. */
ORBO_API int ORBOUserGetValidUserList(const char* const* apszName, char** ppOut, int* pcbOut,
                             struct ORBOGROUPDB* pGroupDb, ORBOUSERDB* pUserDb);
/* The same for a comma-separated list of names. */
ORBO_API int ORBOUserGetValidUserList2(const char* szNames, char** ppOut, int* pcbOut,
                              struct ORBOGROUPDB* pGroupDb, ORBOUSERDB* pUserDb);


/* ---- operations (each takes its locks, opens and checks the database, and closes it) ------ */

/* The FTP service's list of accounts kept inside their home folder, one name per line. */
#define ORBO_FTP_CHROOT_FILE "/usr/orbo/etc/ftpchroot.conf"
/* Size of the LM and NT buffers of ORBOUserGetSmbPasswd: 32 hexadecimal digits and a NUL. */
#define ORBO_SMB_HEX_SIZE 33

/* One local account of ORBOLocalUserInfoEnum (a singly linked list of heap nodes). */
typedef struct ORBOLOCALUSERINFO {
    int uid;
    int gid;
    char* szName; /* heap copy */
    struct ORBOLOCALUSERINFO* pNext;
} ORBOLOCALUSERINFO;

/* Reads one account by name (password lock shared). 0x1D00 missing. */
ORBO_API int ORBOUserGet(const char* szName, ORBOUSER** ppUser);
/* The account's LM and NT hashes (32 hexadecimal digits each) into two buffers of exactly
 * ORBO_SMB_HEX_SIZE bytes (another size: 0x0D00). 0x1D00 no SMB record, 0x4000 malformed. */
ORBO_API int ORBOUserGetSmbPasswd(const char* szName, char* szLm, int cbLm, char* szNt, int cbNt);
/* Lists the local accounts that ORBOUserEnum shows (in cache order) into *ppHead, a new list the
 * caller frees with ORBOLocalUserInfoFree. Returns the node count, or -1 (nothing handed back;
 * 0x9800 the walk failed, 0x0200). */
ORBO_API int ORBOLocalUserInfoEnum(ORBOLOCALUSERINFO** ppHead);
/* Frees a whole list, names included (null allowed). */
ORBO_API void ORBOLocalUserInfoFree(ORBOLOCALUSERINFO* pHead);
/* Creates (szOldName null) or updates or renames one account: ORBOUserSetMulti of one. */
ORBO_API int ORBOUserSet(const char* szOldName, ORBOUSER* pUser);
/* Creates (old name null) or updates or renames each account of a batch, under the password,
 * group and share locks, then carries renames into groups, share lists, the FTP chroot list and
 * the home folders, and keeps the AppleTalk guest setting and the network-backup credentials in
 * step. uid -1: the next free uid (new) or the old one; gid -1: 100. A failing account is
 * skipped (its code recorded). 0 when at least one account was stored and the follow-up steps
 * succeeded, else -1; count 0 returns 0. The records are not changed. */
ORBO_API int ORBOUserSetMulti(const char* const* apszOldName, ORBOUSER* const* apUser, int count);
/* Stores precomputed hashes (shadow hash, LM and NT hex strings) for existing accounts; an
 * account without a shadow or SMB record is skipped. Strings holding ":" or a line end are
 * refused (0x0D00) before anything is stored. 0, or -1 (also when no account changed). */
ORBO_API int ORBOUserSetPasswd(ORBOUSER* const* apUser, const char* const* apszHash,
                               const char* const* apszLm, const char* const* apszNt, int count);
/* How many accounts ORBOUserEnum lists for mask (ORBO_USER_ENUM_LOCAL and/or _DOMAIN), or -1. */
ORBO_API int ORBOUserTotalNum(int mask);
/* "maxaccounts" of "/etc.defaults/orboinfo.conf" less the accounts (never below 0; 0 when the
 * key is empty), or -1 when the key is missing or counting fails. */
ORBO_API int ORBOUserGetAvailableNum(void);

/* Carries renames (upper-cased old name -> new name) into the group member lists and dumps the
 * group database when one changed. Callers hold the password, group and share locks. */
ORBO_API int ORBOUserModifyGroup(const OBLIBSzHash* pRename);
/* The same for the shares' "invalid users", "write list" and "read list". */
ORBO_API int ORBOUserModifySmbConf(const OBLIBSzHash* pRename);
/* Renames the entries of a comma-separated list: 1 changed (*ppOut a new heap string, its size
 * in *pcbOut), 0 unchanged (*ppOut is szList itself), -1. Group entries ("@...") never match. */
ORBO_API int ORBOUserModifyListConfig(const char* szList, char** ppOut, int* pcbOut,
                                      const OBLIBSzHash* pRename);

/* Appends the names of the FTP chroot list to *ppList; returns the list's item count (a missing
 * file adds nothing), or -1. */
ORBO_API int ORBOFTPEnumChrootUser(OBLIBSzList** ppList);
/* Adds the listed names not yet on the FTP chroot list (ignoring case); creates the file. A name
 * holding a line end is refused (0x0D00). 0 or -1 (0x0900, 0x0B00, 0x2700, 0x2800). */
ORBO_API int ORBOFTPAddChrootUser(const OBLIBSzList* pList);
/* Removes the listed names (ignoring case); a missing file is success. 0 or -1. */
ORBO_API int ORBOFTPDeleteChrootUser(const OBLIBSzList* pList);

#ifdef __cplusplus
}
#endif

#endif /* ORBO_USER_H */
