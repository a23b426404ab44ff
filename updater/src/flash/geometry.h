// The driver's partition geometry during a patch or a rollback. The flash engine gives each
// partition it writes (or restores) its planned (or old) flash base and length with the
// partition-size request, partition by partition in table order. When that new place overlaps
// the current place of another partition that is moving as well, as when a partition grows
// into the first block of the next one before that one has moved, the other partition is
// sent its own request first, so the driver's partition table never holds two overlapping
// partitions. The requests change only the driver's table, never the flash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash/mtd.h"
#include "flash/patch_info.h"

struct GeometryTarget {
    uint32_t base;
    uint32_t length;
};

// The driver's table as the flash engine knows it: set from a directory, then changed by every
// request that succeeded. Owned by the flash phase's state.
class GeometryTable {
public:
    // Starts tracking: every partition where the directory entries `pEntries` put it.
    void Reset(const PartitionInfo* pEntries, int nEntries);
    // Forgets the table (Known answers false until the next Reset).
    void Clear() { places_.clear(); }
    bool Known() const { return !places_.empty(); }

    // Sends the partition-size request that gives plan entry `k` the place targets[k], after
    // the requests for the plan entries in its way (each to its own target). targets has one
    // entry per plan entry (`nPlan`); an entry whose target equals its current place never
    // moves out of the way. Returns 0, or -1 when a request failed (logged by
    // ORBOMTDModifyPartitionSize; the caller logs its own line).
    [[nodiscard]] int Move(int k, const PatchInfo* pPlan, const GeometryTarget* targets, int nPlan);

private:
    struct Place {
        std::string name;
        uint64_t base;
        uint64_t length;
    };
    Place* Find(const char* name);
    int MoveAfterOthers(int k, const PatchInfo* pPlan, const GeometryTarget* targets, int nPlan,
                        std::vector<bool>& busy);

    std::vector<Place> places_;
};
