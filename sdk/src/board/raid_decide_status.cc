// ORBORaidDecideStatus: normal, degraded or crashed, from the md level, the number of slots and
// the members' states.
#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <sys/ioctl.h>

#include "base/error.h"
#include "orbo_raid.h"

extern "C" int ORBORaidDecideStatus(const struct mdu_array_info_s* pArray,
                                    const ORBO_RAID_DISK* pMembers, int* pStatus) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (pArray == nullptr || pStatus == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        int members = 0;
        int inSync = 0;
        int inError = 0;
        // A null pMembers counts as an empty list. One pass counts all members, the in-sync ones
        // and those in error.
        for (const ORBO_RAID_DISK* d = pMembers; d != nullptr; d = d->pNext) {
            ++members;
            if (d->state == ORBO_RAID_DISK_IN_SYNC) ++inSync;
            if (d->state == ORBO_RAID_DISK_ERROR) ++inError;
        }
        const int slots = pArray->raid_disks;
        int tolerance = 0;  // missing members the level survives
        // Levels not listed here, such as 0, survive no missing member. For level 1 the tolerance
        // is slots - 1, so 2 slots give a tolerance of 1.
        switch (pArray->level) {
            case 5:
                tolerance = 1;
                break;
            case 6:
                tolerance = 2;
                break;
            case 1:
                tolerance = slots - 1;
                break;
            default:
                break;
        }
        // The array is crashed unless it has at least one member and none in ERROR. The missing
        // count covers slots without an in-sync member, so spares and faulty members count as
        // missing, not as errors. Example: level 5 with 4 slots and 3 in sync gives missing 1,
        // which is within tolerance 1, so degraded. With 2 in sync, missing is 2 and the array is
        // crashed.
        int status = ORBO_RAID_CRASHED;
        if (members > 0 && inError == 0) {
            const int missing = slots - inSync;
            if (missing <= 0)
                status = ORBO_RAID_NORMAL;
            else if (missing <= tolerance)
                status = ORBO_RAID_DEGRADED;
        }
        *pStatus = status;
        // 0 means a status was stored, crashed included; -1 comes only from null arguments.
        return 0;
    });
}
