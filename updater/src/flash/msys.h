// Boards with an MSys flash device: the driver defines the partitions (no
// partition directory), /dev/mtd0 to /dev/mtd7 in the standard table's order, written with dd
// in 16 KiB blocks; a plan that no longer fits re-formats and re-partitions the medium.
#pragma once

#include <cstdint>
#include <vector>

#include "flash/mtd.h"

struct FlashState;

inline constexpr uint32_t kMsysBlockSize = orbo::mtd::kMsysBlockSize;
inline constexpr int kMsysUnits = static_cast<int>(orbo::mtd::kMsysUnits);
inline constexpr int kMsysPartitions = orbo::mtd::kMsysPartitionCount;

// Asks the driver for its eight partitions and turns them into directory entries (names from
// the plan, flash base = the lengths before it). 8, or -1 (logged).
[[nodiscard]] int UPDTMSysGetPartitionInfo(PartitionInfo* pEntries);

// True when the medium's partitions have the lengths of `entries` (paired by position).
bool UPDTMSysHasSizesOf(const std::vector<PartitionInfo>& entries);

// Fills the plan from the MSys entries (paired by position) and the package; gEraseBlockSize
// becomes 16384. 0, or -1 when the images need 968 blocks or more.
[[nodiscard]] int UPDTMSysInitPatchInfo(const PartitionInfo* pEntries, int nEntries);

// Formats the medium into 967 units and partitions it with eight sizes in 16 KiB blocks
// (`count` must be 8). 0, or -1 (logged).
[[nodiscard]] int UPDTMSysFormat(const uint32_t* pulBlocks, int count);

// Re-partitions when the plan has a negative balance (setting state.repartitioned), then
// writes every planned partition - every partition after a re-partition, from its backup when
// the package has no image for it. 0, or -1 (logged) at the first failure.
[[nodiscard]] int UPDTMSysDoPatch(FlashState& state);

// Restores every partition of state.directory from its backup, re-partitioning to the old
// sizes first when the patch re-partitioned. 0, or -1 (logged) at the first failure.
[[nodiscard]] int UPDTMSysRollBack(FlashState& state);
