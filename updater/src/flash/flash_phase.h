// The flash phase of an update run: from the flash-type test to the removal of the partition
// backups. On MSys flash it is UPDTMSysUpdate; on RedBoot flash it is the directory repair
// (when the analysis asked for it), the directory read, the plan, the backup, the patch, the
// rollback on failure, the archive move, the clean-shutdown marker and the backup removal.
#pragma once

// Runs the flash phase with the context's board tables, flags and work directory; the
// process is in the work directory. Moves `phase` on ('P', 'C', 'R') as the phase goes and
// returns the run's result code (0 when the update completed).
int RunFlashPhase(char& phase);

// Releases what the flash phase still holds (the partition directory buffer). Called once by
// the closing steps of every run, also when the flash phase never ran.
void ReleaseFlashPhase();
