// The run's record.
#include "context.h"

#include <cstdio>
#include <cstring>

// The single run record, shared by every updater source; its member initializers give the start
// state.
UpdateContext gUpdateContext;

// Assigning a value-initialized record restores every start value, e.g. fMtdDriverBuffer back to 1
// and migrationFlags to 0.
void UPDTResetContext() { gUpdateContext = UpdateContext{}; }

void UPDTUseBoardTables(const BoardClassTables& tables) {
    UpdateContext& ctx = gUpdateContext;
    // Both tables are zeroed first, so a smaller board table keeps no entries from an earlier
    // call.
    std::memset(ctx.patchInfo, 0, sizeof ctx.patchInfo);
    std::memset(ctx.deviceMap, 0, sizeof ctx.deviceMap);
    for (int i = 0; i < tables.partitionCount && i < kMaxPatchEntries; ++i) {
        ctx.patchInfo[i] = tables.partitions[i];
    }
    // Stops one slot short of the array, keeping a zero entry that ends the device map.
    for (int i = 0; i < kMaxDeviceMapEntries - 1 && tables.devices[i].name != nullptr; ++i) {
        ctx.deviceMap[i] = tables.devices[i];
    }
    std::snprintf(ctx.gszDevMtdPartition, sizeof ctx.gszDevMtdPartition, "%s",
                  tables.directoryDevice);
    ctx.partitionCount = tables.partitionCount;
}
