// The driver's partition geometry during a patch or a rollback. The flash engine gives each
// partition it writes (or restores) its planned (or old) flash base and length with the
// partition-size request, partition by partition in table order. When that new place overlaps
// the current place of another partition that is moving as well, as when a partition grows
// into the first block of the next one before that one has moved, the other partition is
// sent its own request first, so the driver's partition table never holds two overlapping
// partitions. The requests change only the driver's table, never the flash.
#pragma once

#include <cstdint>

#include "flash/mtd.h"
#include "flash/patch_info.h"

struct GeometryTarget {
    uint32_t base;
    uint32_t length;
};

// Starts tracking the driver's table: every partition where the directory entries `pEntries`
// put it.
void UPDTGeometryReset(const PartitionInfo* pEntries, int nEntries);
// Forgets the table (UPDTGeometryKnown answers false until the next reset).
void UPDTGeometryClear();
bool UPDTGeometryKnown();

// Sends the partition-size request that gives plan entry `k` the place targets[k], after the
// requests for the plan entries in its way (each to its own target). targets has one entry per
// plan entry (`nPlan`); an entry whose target equals its current place never moves out of the
// way. Returns 0, or -1 when a request failed (logged by ORBOMTDModifyPartitionSize; the
// caller logs its own line).
int UPDTGeometryMove(int k, const PatchInfo* pPlan, const GeometryTarget* targets, int nPlan);
