// The backup set: the partition backups in the updater's own folder (flash/state_dir.h), made
// durable and marked complete before the flash is touched, so that an update cut short by a
// power failure never costs the unit the firmware it was replacing.
//
// After every backup file and the folder itself are synced, the marker "complete" is written
// (through a synced temporary file renamed into place, and the folder synced again). It names,
// one line per partition, the directory entry the backup was taken from, the length of its
// backup file and the file's SHA-256:
//
//     orbo backup set 2
//     FFF00000 00040000 0003A448 262144 9f86d08...0f00a08 RedBoot
//     ...
//     config snapshot
//
// (flash base, length and data length in hexadecimal, the backup's bytes in decimal, its
// digest in lower-case hexadecimal, then the partition name, which may hold spaces). Nothing is
// written to the flash from a backup whose digest is not the sealed one. The line "config snapshot" says that the set holds
// the configuration snapshot (migration/config_snapshot.h), which must then be whole too. A
// set without the marker was never finished, so the flash was never touched after it was
// begun; a set with the marker may be the only copy of the original firmware, and the next run
// keeps it as its rollback source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash/mtd.h"

inline constexpr const char* kBackupSetMarker = "complete";

enum class BackupSet {
    kNone,      // no marker: no set, or an unfinished one
    kComplete,  // the marker and every backup file it names, each of its recorded length
    kDamaged,   // a marker whose set is not whole (a missing or resized file, an unreadable line)
};

// Looks for a complete set in the state folder; with kComplete, *pEntries receives the
// directory entries the set was taken from, in their order. Only a missing marker is kNone: a
// marker that cannot be read is kDamaged.
BackupSet UPDTFindBackupSet(std::vector<PartitionInfo>* pEntries);

// Syncs every backup file of the entries and the folder, then writes the marker durably.
// 0, or -1 (logged).
[[nodiscard]] int UPDTSealBackupSet(const PartitionInfo* pEntries, int nEntries);

// The real path of a partition's backup file ("<state folder>/mtd_NAME", the name from the
// device map), or "" for a partition the device map does not know.
std::string UPDTBackupFile(const char* szPartition);

// True when the backup file of partition `szPartition` holds the bytes the set was sealed with
// (its SHA-256 is the one in the marker). False (logged) otherwise, or without a sealed set.
bool UPDTBackupIntact(const char* szPartition);

// Removes the marker durably (unlink, then the folder synced), so that the set is never taken
// for an interrupted run's again. 0, or -1 (logged).
[[nodiscard]] int UPDTUnsealBackupSet();

// True when `device` (through the platform boundary) holds exactly the bytes of the backup
// file of partition `szPartition` over the backup's length.
bool UPDTMatchesBackup(const char* szDevice, const char* szPartition);
