/* RAID status: the state of one Linux software RAID device ("/dev/mdN"), read through the md
 * driver's device requests and the member directories under "/sys/block/mdN/md/", condensed
 * into one record. Messages of these operations go to the system log at debug priority. */
#ifndef ORBO_RAID_H
#define ORBO_RAID_H

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

struct mdu_array_info_s; /* the md driver's array information, <linux/raid/md_u.h> */

/* Overall status of an array. */
enum { ORBO_RAID_NORMAL = 1, ORBO_RAID_DEGRADED = 2, ORBO_RAID_CRASHED = 3 };

/* Array level as reported in the record (0 for an md level this system does not know). */
enum {
    ORBO_RAID_LEVEL_0 = 1,
    ORBO_RAID_LEVEL_1 = 2,
    ORBO_RAID_LEVEL_5 = 3,
    ORBO_RAID_LEVEL_6 = 4,
    ORBO_RAID_LEVEL_LINEAR = 5
};

/* Member states. */
enum {
    ORBO_RAID_DISK_IN_SYNC = 0, /* also any state that says neither faulty, error nor spare */
    ORBO_RAID_DISK_FAULTY = 1,
    ORBO_RAID_DISK_ERROR = 2,
    ORBO_RAID_DISK_SPARE_SLOT = 3, /* a spare that occupies a slot (being rebuilt) */
    ORBO_RAID_DISK_SPARE = 4       /* a spare without a slot */
};

/* Rebuild states (rebuild[0]). */
enum { ORBO_RAID_REBUILD_NONE = 0, ORBO_RAID_REBUILD_PROGRESS = 1, ORBO_RAID_REBUILD_RUNNING = 2 };

/* One member disk; one heap block each, singly linked. */
typedef struct ORBO_RAID_DISK {
    char szDevPath[128]; /* "/dev/<name>" */
    int state;           /* ORBO_RAID_DISK_... */
    struct ORBO_RAID_DISK* pNext;
} ORBO_RAID_DISK;

/* The state of one array; one zero-filled heap block, freed with ORBORaidInfoFree. */
typedef struct ORBO_RAID_INFO {
    int mdNumber;                  /* N of "/dev/mdN" */
    int diskIndex;                 /* -1, or the letter position taken from the first member */
    char devicePath[128];          /* the path the caller passed */
    int level;                     /* ORBO_RAID_LEVEL_..., 0 for another md level */
    int status;                    /* ORBO_RAID_NORMAL, _DEGRADED or _CRASHED */
    int rebuild[3];                /* ORBO_RAID_REBUILD_... and two progress values */
    unsigned long long deviceSize; /* size of the md block device in bytes */
    unsigned long long arraySize;  /* array size reported by the md driver, in bytes */
    int raidDisks;                 /* number of member slots */
    ORBO_RAID_DISK* members;       /* first member, or null */
} ORBO_RAID_INFO;

/* Reads the state of the array `szDevPath` ("/dev/mdN"). Returns 1 with a new record in
 * *ppInfo (the caller frees it with ORBORaidInfoFree); 0 when the device exists but is not an
 * active array (records 0x0600, no record); -1 on failure (0x0D00 null arguments, 0xBE00 a
 * path not of the form "/dev/mdN", 0x0200, 0x0900 the device cannot be opened, 0x8000 a
 * driver request failed, or a member list code). */
ORBO_API int ORBORaidInfoGet(const char* szDevPath, ORBO_RAID_INFO** ppInfo);

/* Frees the member list and the record; null does nothing. */
ORBO_API void ORBORaidInfoFree(ORBO_RAID_INFO* pInfo);

/* The members of `szDevPath` from "/sys/block/mdN/md/dev-*", in reverse directory order.
 * Returns 0 with the list in *ppList (possibly empty; the caller frees it with
 * ORBORaidDiskListFree), or -1 (0x0D00, 0xBE00, 0x8000 the directory listing failed, 0x9900 a
 * member directory without "dev-", 0x0900 / 0x0A00 a state or slot file that cannot be
 * opened / is empty, 0x0200). */
ORBO_API int ORBORaidDiskListGet(const char* szDevPath, ORBO_RAID_DISK** ppList);

/* Frees a member list; null does nothing. */
ORBO_API void ORBORaidDiskListFree(ORBO_RAID_DISK* pList);

/* Decides the overall status from the array information (md level and number of slots) and
 * the members (null: none). Returns 0 with the status in *pStatus, or -1 for a null array or
 * status (0x0D00). */
ORBO_API int ORBORaidDecideStatus(const struct mdu_array_info_s* pArray,
                                  const ORBO_RAID_DISK* pMembers, int* pStatus);

/* Device queries on an md device opened through the platform layer:
 * the rebuild state into rebuild[3] (state 0 when the driver has no sync-status request);
 * the md driver's array information; the size of the block device in bytes.
 * Each returns 0, or -1 (0x0600 when the device is not an active array, else 0x8000). */
ORBO_API int ORBORaidRebuildStatusGet(int fd, int rebuild[3]);
ORBO_API int ORBORaidArrayInfoGet(int fd, struct mdu_array_info_s* pArray);
ORBO_API int ORBORaidDeviceSizeGet(int fd, unsigned long long* pullBytes);

#ifdef __cplusplus
}
#endif

#endif /* ORBO_RAID_H */
