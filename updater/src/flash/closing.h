// The steps around the flash rewrite that both flash kinds share: the directory listing in the
// system log, the completion lines, the archive move, the clean-shutdown marker and the removal
// of the partition backups. Their failures are logged and never change the result.
#pragma once

#include "flash/mtd.h"

// "number of partitions = [N]" and one line per entry (name, flash base, length, data length).
void UPDTLogDirectory(const PartitionInfo* pEntries, int nEntries);

// "Congratulation!! The update has been completed!!" to the system log and the update log.
void UPDTLogCompleted();

// Puts "hda1.tgz" of the work directory on the volume as "OrboUpgrade.tar.gz" when present: a
// copy (the package folder is never changed), written beside its place and renamed into it.
void UPDTMoveArchive();

// Marks a clean shutdown: without /initrd the system partition (md0 with RAID, else hda1) is
// mounted on /tmpRoot and /tmpRoot/.NormalShutdown touched; otherwise /.NormalShutdown.
void UPDTMarkCleanShutdown();

// Removes the updater's own folder with the partition backups (flash/state_dir.h).
void UPDTRemoveBackups();
