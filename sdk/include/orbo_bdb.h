/* The record store: one Berkeley DB B-tree file (through the 1.85 dbopen interface) with keyed
 * reads, writes and deletes, a cursor with a remembered mode, the bookkeeping marker records
 * that the account and share caches carry, and string lists packed into one record value.
 *
 * Every operation returns 0 on success and -1 on failure with the last error recorded, unless
 * said otherwise. Output buffers belong to the caller: pass the address of a buffer pointer and
 * the address of its capacity in bytes (a null pointer with capacity 0 makes the operation
 * allocate); a buffer that is too small is enlarged with ORBOCheckAndRealloc, and on return the
 * capacity word holds the length copied. The caller frees the buffer with free(). */
#ifndef ORBO_BDB_H
#define ORBO_BDB_H

#include "orbo_api.h"

#include <time.h>

#include "oblib_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Cursor modes: how the next ORBOBDbCursorGet moves. */
#define ORBO_BDB_CURSOR_AT_KEY 1 /* the given key, or the smallest key above it */
#define ORBO_BDB_CURSOR_FIRST 2
#define ORBO_BDB_CURSOR_LAST 3
#define ORBO_BDB_CURSOR_NEXT 4
#define ORBO_BDB_CURSOR_PREV 5

/* Marker keys and their exact lengths (part of the file format). */
#define ORBO_BDB_SYNC_TIME_KEY "#ORBO@SYNC@TIME" /* 15 bytes, no NUL */
#define ORBO_BDB_SYNC_TIME_KEY_LEN 15
#define ORBO_BDB_DEPRECATED_KEY "#ORBO@DEPRECATED" /* 17 bytes with its NUL */
#define ORBO_BDB_DEPRECATED_KEY_LEN 17
#define ORBO_BDB_EXPIRE_TIME_KEY "#ORBO@EXPIRE@TIME" /* 17 bytes, no NUL */
#define ORBO_BDB_EXPIRE_TIME_KEY_LEN 17

/* A domain list older than this (seconds) is due for refresh. */
#define ORBO_BDB_DOMAIN_EXPIRE_SECONDS 300

struct __db;

typedef struct ORBOBDB {
    struct __db* db; /* the open B-tree file */
    int cursorMode;  /* ORBO_BDB_CURSOR_*; NEXT right after open */
} ORBOBDB;

/* Opens (openFlags O_RDWR) or creates (O_RDWR|O_CREAT) the B-tree file at the appliance path
 * szPath (taken inside the system root, as every appliance path); allowDuplicates 1 keeps
 * several records under one key. A new file is readable by everyone and writable by its owner
 * only. A path that is a symbolic link or not a regular file is refused (0x0900). Returns the
 * handle (free with ORBOBDbClose) or null: 0x0D00, 0x0200, 0xB100 not a B-tree file, 0x0300,
 * 0x2900, 0x0700 missing, 0x0900 other. */
ORBO_API ORBOBDB* ORBOBDbOpen(const char* szPath, int openFlags, int allowDuplicates);
/* Closes the file (writes reach it now) and frees the handle, also when the close fails. */
ORBO_API int ORBOBDbClose(ORBOBDB* pDb);

/* Copies the value stored under the key (0x2000 when there is none). */
ORBO_API int ORBOBDbGet(ORBOBDB* pDb, const void* pKey, int cbKey, char** ppValue, int* pcbValue);
/* Stores the value; a key beginning with "#" is first removed, so a marker exists once. */
ORBO_API int ORBOBDbSet(ORBOBDB* pDb, const void* pKey, int cbKey, const void* pValue, int cbValue);
/* Removes every record under the key (0x2000 when there is none). */
ORBO_API int ORBOBDbDelete(ORBOBDB* pDb, const void* pKey, int cbKey);

/* Sets the cursor mode (1 to 5, else 0x0D00). */
ORBO_API int ORBOBDbCursorSetType(ORBOBDB* pDb, int mode);
/* Moves the cursor as its mode says and copies key and value out; 0xB500 at the end. In mode
 * AT_KEY the key buffer and its capacity word are the input key. skipMarkers 1 passes over keys
 * beginning with "#" (FIRST turns into NEXT, LAST into PREV, AT_KEY into NEXT). */
ORBO_API int ORBOBDbCursorGet(ORBOBDB* pDb, int skipMarkers, char** ppKey, int* pcbKey,
                              char** ppValue, int* pcbValue);

/* The "#ORBO@SYNC@TIME" marker: modification time of the text file the cache mirrors. */
ORBO_API int ORBOBDbConfSyncTimeSet(ORBOBDB* pDb, time_t syncTime);
ORBO_API int ORBOBDbConfSyncTimeGet(ORBOBDB* pDb, int* pSyncTime);
/* 1 when the stored sync time differs from fileTime, 0 when equal, -1 when it cannot be read
 * (0x2000 when missing). */
ORBO_API int ORBOBDbIsNeedToRebuild(ORBOBDB* pDb, time_t fileTime);

/* The "#ORBO@DEPRECATED" marker: 0 current, 1 replaced by a newer file. Get returns the value
 * or -1. */
ORBO_API int ORBOBDbDeprecatedSet(ORBOBDB* pDb, int value);
ORBO_API int ORBOBDbDeprecatedGet(ORBOBDB* pDb);

/* The "#ORBO@EXPIRE@TIME" marker: when a domain list was last copied in (Set stores now). */
ORBO_API int ORBOBDbDomainExpireTimeSet(ORBOBDB* pDb);
ORBO_API int ORBOBDbDomainExpireTimeGet(ORBOBDB* pDb, int* pExpireTime);
/* 1 when the domain list is due for refresh (missing marker, older than 300 seconds, or dated
 * in the future), else 0 (also for a null handle, with 0x0D00). */
ORBO_API int ORBOBDbDomainIsNeedToRebuild(ORBOBDB* pDb);

/* The packed form of a list (cbSize must be its cbAlloc): a new heap block of cbSize bytes
 * (free with free()), or null (0x0D00, 0x0200). */
ORBO_API void* ORBOListDBPack(const OBLIBSzList* pList, int cbSize);
/* A new list from a packed value (free with OBLIBSzListFree), or null: 0x0D00, 0x0200, 0x4000
 * for a value that is not a well-formed packed list. */
ORBO_API OBLIBSzList* ORBOListDBUnpack(const void* pPacked, int cbSize);
/* Stores the list under "#" + the upper-mapped name + NUL. */
ORBO_API int ORBOListDBSet(ORBOBDB* pDb, const char* szName, const OBLIBSzList* pList);

#ifdef __cplusplus
}
#endif

#endif /* ORBO_BDB_H */
