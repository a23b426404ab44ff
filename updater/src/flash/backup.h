// The partition backups and the rollback from them. The backups are files "mtd_<name>" in the
// folder "b@ckup" of the work directory, one per partition of the directory (whether the plan
// writes it or not), made with dd before the flash is touched and removed at the end of a run
// that reached the patch step. Progress: 'P' 25 + 5k after the k-th backup.
#pragma once

#include "flash/mtd.h"

struct FlashState;

// Saves every partition of the directory `pEntries` (all nEntries, whether the plan writes it
// or not) into the backup folder with dd, after making the folder afresh. 0, or -1 (logged).
[[nodiscard]] int UPDTBackupOldPartition(const PartitionInfo* pEntries, int nEntries);

// Restores every plan entry marked for writing from its backup: its old place (from
// state.directory, the directory as read at the start), unlock, erase, dd of the backup, and its
// old directory entry. The first failure ends the rollback (-1, logged); the partitions after
// it are left as they are.
[[nodiscard]] int UPDTRollBack(FlashState& state);
