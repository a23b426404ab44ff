// The package and system analysis: whether the unpacked package may be applied to this
// appliance, and the preparation of the run that goes with that decision.
#pragma once

// Runs every check in order from the package directory (UpdateContext::szWorkDir) and returns
// 0 when the update may go on, else the result code of the first failing check (6, 7, 8, 9,
// 10, 12, 13, 16 or 22). Clears fMtdDriverBuffer for installed builds up to 350, sets
// kFlagSaveWriteableConfig / kFlagRecoverFisDirectory for the old builds that need them, may
// repair "defaultfs" in /etc/orboinfo.conf and writes the version line to the update log.
int ErrUPDTIAnalyze_WholeSystem();

// 1 when the system partition (the md0 array on RAID units, else /dev/hda1) can take a package
// that needs `neededKb` KiB (plus 10 MiB of headroom), else 0 with the reason in the system
// log.
int UPDTIsSystemPartitionSufficient(long long neededKb);

// 1 when /dev/hda can take a larger system partition (its partition 3 starts after sector
// 1333331), else 0.
int UPDTIsSystemPartitionResizable();

// The KiB of headroom the system partition must keep beyond the package's "extractsize".
inline constexpr long long kSystemPartitionHeadroomKb = 10240;
