// The patch plan: the boot loader's current partition directory and the package's images
// turned into one PatchInfo per partition of the board (where it lies, how big its new image
// is, how many spare erase blocks it has, whether it is written), the rebalancing of erase
// blocks between partitions when an image outgrows its partition, and the lookups by
// partition name. The plan lives in UpdateContext.
#pragma once

#include <cstdint>

#include "flash/mtd.h"
#include "flash/partition_tables.h"
#include "flash/patch_info.h"

// Fills every entry of the plan (the context's partition count) from the directory entries
// `pEntries` (nEntries of them) and the package directory (the process's working directory is
// the package directory, `szWorkDir`), and sets gEraseBlockSize from the directory device.
// 0, or -1 (one system-log line; nothing on the flash is changed).
[[nodiscard]] int UPDTInitPatchInfo(const PartitionInfo* pEntries, int nEntries);

// Gives every entry with a negative balance blocks from the non-fixed partition with the most
// spare blocks, then shifts the non-fixed partitions that follow a changed one and marks them
// for writing. 0, or -1 when no partition can give a block ("negative balance").
[[nodiscard]] int ErrUPDTAdjustPartitionSize(PatchInfo* pPlan, int nEntries);

// The index in `pEntries` of the entry named `szName` (letter case ignored), or -1 (logged).
int GetIdxByName(const char* szName, const PartitionInfo* pEntries, int nEntries);

// The same without a log line for a missing name.
int UPDTFindEntryByName(const char* szName, const PartitionInfo* pEntries, int nEntries);

// The device of a partition from the context's device map (letter case ignored), or null
// (logged). The string is the map's own.
const char* SzUPDTGetDeviceByName(const char* szName);

// The context's device map entry of a partition (letter case ignored), or null. Shell commands
// take partition names from here, never from the directory.
const DeviceMapEntry* UPDTFindDeviceMapEntry(const char* szName);

// 1 for the fixed partitions "orbocfg", "vendor", "RedBoot Config" and "FIS Directory" (letter
// case ignored), else 0. They never give blocks and never move.
int UPDTIsFixedPartition(const char* szName);

// 1 when some entry's balance is below 0, else 0.
int UPDTHasNegativeBalance(const PatchInfo* pPlan, int nEntries);

// Fills one plan entry from its directory entry `e` and the package: place and size from `e`,
// the image's size when the package has the file (then it is written), else the data length
// of `e`; the balance in blocks of `blockSize`. Logs a missing image and the entry's PATCHINFO
// line (`label` "part" or "partition") for `caller`. Returns the blocks the data needs.
uint64_t UPDTPlanEntry(PatchInfo& p, const PartitionInfo& e, uint32_t blockSize,
                       const char* caller, const char* label);

// The erase blocks `bytes` need, rounded up (`blockSize` > 0).
uint64_t UPDTBlocksFor(uint64_t bytes, uint32_t blockSize);
