// The partition backups and the rollback from them. The backups are files "mtd_<name>" in the
// updater's own folder (flash/state_dir.h), one per partition of the directory (whether the
// plan writes it or not), made with dd and sealed (flash/backup_set.h) before the flash is
// touched, and removed at the end of a run that reached the patch step. Progress: 'P' 25 + 5k
// after the k-th backup.
#pragma once

#include "flash/mtd.h"

struct FlashState;

// Saves every partition of the directory `pEntries` (all nEntries, whether the plan writes it
// or not) into the state folder with dd, then seals the set. 0, or -1 (logged).
[[nodiscard]] int UPDTBackupOldPartition(const PartitionInfo* pEntries, int nEntries);

// Restores every plan entry marked for writing from its backup: its old place (from
// state.directory, the directory as read at the start), unlock, erase, dd of the backup, and its
// old directory entry. A backup whose digest is not the sealed one is never written: the
// partition is left untouched and the rollback fails. The first failure ends the rollback (-1,
// logged); the partitions after it are left as they are.
[[nodiscard]] int UPDTRollBack(FlashState& state);
